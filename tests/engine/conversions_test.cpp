// Argument conversions of the global functions when the execution budget's interrupt stops them:
// the interrupt travels up to the tick, uncaught by the script and undropped by the function.
#include <gtest/gtest.h>

#include <string_view>

#include "runtime/script_values.h"
#include "services/http_client.h"
#include "support/engine_fixture.h"

using testsupport::EngineFixture;

namespace {

// Checks that an execution budget interrupt raised while a global function converts an argument
// ends the whole timer callback, and that ordinary conversion errors still give their documented
// results. The first test feeds spinning values to many functions through a timer, and the second
// puts such a call in a loop that catches everything. The last two cover throwing conversions and
// the helpers that tell the two kinds of exception apart. An interrupt turned into a TypeError
// could be caught by the script, which would then keep running.
class Conversions : public EngineFixture {
 protected:
  void SetUp() override {
    start_engine();
    // H() is an argument whose every conversion spins until the budget stops it; LOOP is a body
    // that spins the same way, for getters and proxy traps.
    define_spinning_value();
  }
};

// The inner quotes are part of the value, so it can be spliced into a script as a string literal.
constexpr const char* kUrl = "'http://127.0.0.1:9/never'";

// A build without an HTTP client refuses the network functions before it converts anything.
bool network_unavailable(std::string_view call) {
  // The prefixes also cover fetchSync and downloadFileSync. Such calls would fail before reaching
  // the conversion under test, so the loops skip them.
  return JSScript::http_unavailable_reason() != nullptr && (call.starts_with("fetch") || call.starts_with("download"));
}

}  // namespace

TEST_F(Conversions, TheInterruptInsideAnArgumentConversionEndsTheCallback) {
  const std::string url = kUrl;
  const std::string loop = "for (;;) {}";
  // The spinning value appears in each position that is converted: plain arguments, option fields,
  // header values, getters and a proxy's ownKeys trap. A function that checks only its first
  // conversion would fail on a later row.
  const std::string calls[] = {
      "print(H())",
      "print('a', H(), 'b')",
      "setTimeout(() => {}, H())",
      "setInterval(() => {}, H())",
      "clearTimeout(H())",
      "clearInterval(H())",
      "__withExecBudget(H(), () => 1)",
      "readFile(H())",
      "writeFile(H(), 'content')",
      "writeFile('never-written.txt', H())",
      "fetch(H())",
      "fetch(" + url + ", { method: H() })",
      "fetch(" + url + ", { get method() { " + loop + " } })",
      "fetch(" + url + ", { get headers() { " + loop + " } })",
      "fetch(" + url + ", { headers: { Accept: H() } })",
      "fetch(" + url + ", { headers: { get Accept() { " + loop + " } } })",
      "fetch(" + url + ", { headers: new Proxy({}, { ownKeys() { " + loop + " } }) })",
      "fetch(" + url + ", { body: H() })",
      "fetchSync(H())",
      "fetchSync(" + url + ", { method: H() })",
      "fetchSync(" + url + ", { headers: { Accept: H() } })",
      "downloadFile(H(), 'never-written.bin')",
      "downloadFile(" + url + ", H())",
      "downloadFile(" + url + ", 'never-written.bin', { timeoutMs: H() })",
      "downloadFile(" + url + ", 'never-written.bin', { get timeoutMs() { " + loop + " } })",
      "downloadFile(" + url + ", 'never-written.bin', { headers: { Accept: H() } })",
      "downloadFileSync(H(), 'never-written.bin')",
      "downloadFileSync(" + url + ", 'never-written.bin', { timeoutMs: H() })",
      "new TextDecoder().decode(H())",
      "FindFirstOf(H())",
      "FindAllOf(H())",
      "StaticFindObject(H())",
      "LoadObject(H())",
      "FindAllActorsWithInterface(H())",
      "ScanBlueprintWidgetsByInterface(H())",
      "ScanBlueprintWidgetsByInterface('/Script/Engine.Interface', H())",
      // An error whose conversion is interrupted: the engine would give its message instead.
      "print(Object.assign(new Error('message'), { toString() { for (;;) {} } }))",
  };
  for (const auto& call : calls) {
    if (network_unavailable(call)) continue;
    SCOPED_TRACE(call);
    // Neither the script's catch nor the code after the call may run.
    EXPECT_EQ(interrupted_in_timer(call), "caught 0, after 0");
    EXPECT_TRUE(capture.contains("Budget interrupt [TimerCallback]: InternalError: interrupted")) << capture.text();
  }
  // These are the names passed to the write and download calls above, so either file existing
  // would mean that a function carried on after the interrupt.
  EXPECT_FALSE(std::filesystem::exists("never-written.txt"));
  EXPECT_FALSE(std::filesystem::exists("never-written.bin"));
  // Nothing was queued for the workers.
  JSScript::MutexLock lock(engine->fetch_worker.mutex);
  EXPECT_TRUE(engine->fetch_worker.pending.empty());
}

TEST_F(Conversions, ALoopThatCatchesEverythingStillEndsWithTheTick) {
  // A script that would catch a TypeError made of the interrupt, forever.
  eval(
      "setTimeout(() => { for (;;) { try { setTimeout(() => {}, { valueOf() { for (;;) {} } }); } catch (e) {} } }, "
      "0)");
  // The tick must return. If the interrupt became a TypeError, the catch would swallow it and the
  // loop would start another spinning conversion.
  engine->tick();
  EXPECT_TRUE(capture.contains("Budget interrupt [TimerCallback]")) << capture.text();
  // The interrupt ends only that callback; the engine still evaluates scripts afterwards.
  EXPECT_EQ(eval("'alive'"), "alive");
}

TEST_F(Conversions, OrdinaryConversionErrorsStillGiveTheDocumentedOutcome) {
  struct Case {
    const char* call;
    const char* result;
  };
  // These conversions fail with ordinary exceptions, which are replaced by the function's own
  // TypeError. clearTimeout is different: it drops the error and returns undefined.
  const Case cases[] = {
      {"setTimeout(() => {}, { valueOf() { throw new Error('no'); } })",
       "TypeError: Second argument must be a number (delay in ms)"},
      {"setInterval(() => {}, Symbol('s'))", "TypeError: Second argument must be a number (interval in ms)"},
      {"clearTimeout({ valueOf() { throw 1; } })", "undefined"},
      {"__withExecBudget({ valueOf() { throw 1; } }, () => 1)",
       "TypeError: First argument must be a number (budgetMs)"},
      {"fetchSync({ toString() { throw 1; } })", "TypeError: fetchSync: url must be a string"},
      {"downloadFileSync('http://x', { toString() { throw 1; } })",
       "TypeError: downloadFileSync: path must be a string"},
      {"new TextDecoder().decode(Symbol('s'))",
       "TypeError: TextDecoder.decode expects a Uint8Array, ArrayBuffer, or string"},
  };
  for (const auto& c : cases) {
    if (network_unavailable(c.call)) continue;
    SCOPED_TRACE(c.call);
    // String() turns a plain result into text too, so the undefined from clearTimeout can be
    // compared like the error messages.
    EXPECT_EQ(eval(std::string("try { String(") + c.call + ") } catch (e) { e.name + ': ' + e.message }"), c.result);
  }
}

// The helpers themselves, with an uncatchable exception made by hand.
TEST_F(Conversions, HelpersTellUncatchableExceptionsApart) {
  JSContext* ctx = engine->context;
  EXPECT_FALSE(JSScript::pending_exception_is_uncatchable(ctx));
  EXPECT_TRUE(JSScript::drop_catchable_exception(ctx));  // nothing pending

  // JS_GetException also clears the pending exception, so each use leaves the context empty for
  // the next step. The text and the error are both owned here and must be freed.
  auto take_pending = [&] {
    JSValue error = JS_GetException(ctx);
    const char* text = JS_ToCString(ctx, error);
    std::string out = text ? text : "";
    JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, error);
    return out;
  };
  JS_ThrowTypeError(ctx, "ordinary");
  EXPECT_FALSE(JSScript::pending_exception_is_uncatchable(ctx));
  // The catchable "ordinary" error is replaced, so the next check reads "documented".
  EXPECT_TRUE(JS_IsException(JSScript::conversion_failure(ctx, "documented")));
  EXPECT_EQ(take_pending(), "TypeError: documented");

  JS_ThrowInternalError(ctx, "interrupted");
  // The error has to be taken out to be marked; throwing it again hands its ownership back to the
  // context.
  JSValue interrupt = JS_GetException(ctx);
  JS_SetUncatchableError(ctx, interrupt);
  JS_Throw(ctx, interrupt);
  EXPECT_TRUE(JSScript::pending_exception_is_uncatchable(ctx));
  // False tells the caller that the exception is still pending and must be passed on.
  EXPECT_FALSE(JSScript::drop_catchable_exception(ctx));
  EXPECT_TRUE(JSScript::pending_exception_is_uncatchable(ctx)) << "left pending";
  // Returns an exception result as before, but this time leaves the pending interrupt in place.
  EXPECT_TRUE(JS_IsException(JSScript::conversion_failure(ctx, "documented")));
  EXPECT_TRUE(JSScript::pending_exception_is_uncatchable(ctx)) << "not replaced by the TypeError";
  // Unlike drop_catchable_exception, this removes an uncatchable exception too, so none is left
  // pending when the test ends.
  JSScript::drop_pending_exception(ctx);
  EXPECT_FALSE(JS_HasException(ctx));
}
