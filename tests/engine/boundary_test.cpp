// The boundary where native functions return to scripts: C++ exceptions become the documented log
// line and script outcome.
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/script_boundary.h"
#include "support/engine_fixture.h"

using JSScript::Boundary;
using JSScript::BoundaryFallback;
using JSScript::script_boundary;
using testsupport::EngineFixture;

namespace {

// What each test function's body does: argv[0] is 1 for a standard exception, 2 for any other.
JSValue body(JSContext* ctx, JSValueConst* argv) {
  // Starts at 0, so an argument that cannot be converted would take the path that returns "fine".
  std::int32_t what = 0;
  JS_ToInt32(ctx, &what, argv[0]);
  if (what == 1) throw std::runtime_error("disk on fire");
  // An int does not derive from std::exception, so only the boundary's handling of unknown
  // exceptions can catch it.
  if (what == 2) throw 42;
  return JS_NewString(ctx, "fine");
}

// Sets only the name, so the default texts apply: a standard exception is logged and rethrown to
// the script as an InternalError, while an unknown one is thrown without a log line.
JSValue with_defaults(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "doThing"}, [&] { return body(ctx, argv); });
}

// With both error texts null the script gets the fallback value null instead of an exception. The
// log line keeps its default, so "disk on fire" is still logged.
constexpr Boundary kQuiet{
    .name = "readThing", .error = nullptr, .unknown_error = nullptr, .fallback = BoundaryFallback::null_value};
JSValue with_fallback(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
  return script_boundary(ctx, kQuiet, [&] { return body(ctx, argv); });
}

// The reverse of the defaults for logging: a standard exception writes no line and an unknown one
// does. In the error text the first {} takes the name and the second the exception's message,
// giving "GetThing: disk on fire".
constexpr Boundary kOwnTexts{.name = "GetThing",
                             .log_line = nullptr,
                             .unknown_log_line = L"{} broke\n",
                             .error = "{}: {}",
                             .unknown_error = "{}: unknown exception"};
JSValue with_own_texts(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
  return script_boundary(ctx, kOwnTexts, [&] { return body(ctx, argv); });
}

// Marks the pending exception uncatchable, as the budget's interrupt is, then throws.
JSValue interrupted_then_throws(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  // The return type must be spelled out: the lambda has no return statement, so it would otherwise
  // be deduced as void.
  return script_boundary(ctx, {.name = "doThing"}, [&]() -> JSValue {
    JS_ThrowInternalError(ctx, "interrupted");
    // Takes the error out of the context so that it can be marked. JS_Throw then takes ownership
    // of it, so it is not freed here.
    JSValue e = JS_GetException(ctx);
    JS_SetUncatchableError(ctx, e);
    JS_Throw(ctx, e);
    throw std::runtime_error("after the interrupt");
  });
}

class Boundaries : public EngineFixture {
 protected:
  void SetUp() override {
    start_engine();
    JSContext* ctx = engine->context;
    JSValue global = JS_GetGlobalObject(ctx);
    // JS_SetPropertyStr takes over each new function value, so only the global object needs
    // freeing.
    JS_SetPropertyStr(ctx, global, "withDefaults", JS_NewCFunction(ctx, with_defaults, "withDefaults", 1));
    JS_SetPropertyStr(ctx, global, "withFallback", JS_NewCFunction(ctx, with_fallback, "withFallback", 1));
    JS_SetPropertyStr(ctx, global, "withOwnTexts", JS_NewCFunction(ctx, with_own_texts, "withOwnTexts", 1));
    JS_SetPropertyStr(ctx, global, "interruptedThenThrows",
                      JS_NewCFunction(ctx, interrupted_then_throws, "interruptedThenThrows", 0));
    JS_FreeValue(ctx, global);
  }
  std::string outcome(const std::string& call) {
    // Clearing first means that logged() afterwards holds only the lines of this one call.
    capture.clear();
    return eval("try { String(" + call + ") } catch (e) { e.name + ': ' + e.message }");
  }
};

}  // namespace

TEST_F(Boundaries, ExceptionsBecomeTheDocumentedLineAndOutcome) {
  struct Case {
    const char* call;
    const char* result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"withDefaults(0)", "fine", {}},
      {"withDefaults(1)",
       "InternalError: doThing failed due to exception",
       {"4 [Ostrel.JavaScript] doThing exception: disk on fire\n"}},
      {"withDefaults(2)", "InternalError: doThing failed due to unknown exception", {}},
      {"withFallback(1)", "null", {"4 [Ostrel.JavaScript] readThing exception: disk on fire\n"}},
      {"withFallback(2)", "null", {}},
      {"withOwnTexts(1)", "InternalError: GetThing: disk on fire", {}},
      {"withOwnTexts(2)", "InternalError: GetThing: unknown exception", {"4 [Ostrel.JavaScript] GetThing broke\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(outcome(c.call), c.result);
    // Compares the whole log, so an empty list also proves that nothing was written.
    EXPECT_EQ(logged(), c.lines);
  }
}

TEST_F(Boundaries, AnUncatchableExceptionAlreadyPendingIsNeverReplaced) {
  // Evaluated directly to keep the raw exception. The length, 54, must match the script text
  // exactly.
  JSValue result = JS_Eval(engine->context, "try { interruptedThenThrows() } catch (e) { 'caught' }", 54, "<test>",
                           JS_EVAL_TYPE_GLOBAL);
  // Had the script's catch run, the result would be the string 'caught' and not an exception.
  ASSERT_TRUE(JS_IsException(result));
  JSValue error = JS_GetException(engine->context);
  EXPECT_TRUE(JS_IsUncatchableError(error));
  JS_FreeValue(engine->context, error);
  // The C++ exception is still logged, although it does not replace the pending one.
  EXPECT_EQ(logged(), std::vector<std::string>{"4 [Ostrel.JavaScript] doThing exception: after the interrupt\n"});
}
