// Deep recursion ends in a RangeError the script can catch, wherever script code runs and whatever
// stack the host's thread has, never in a hardware stack overflow.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <functional>

#include "platform/stack.h"
#include "runtime/limits.h"
#include "support/engine_fixture.h"
#include "support/manual_clock.h"

using testsupport::EngineFixture;
using testsupport::write_mod;

namespace {

// Recursions that end only at the engine's stack limit; each prints what it caught.
constexpr const char* kPlainRecursion =
    "try { (function f() { f(); })(); } catch (e) { print('plain', e.name, e.message); }";
// Every frame allocates (strings, objects, arrays), so that the allocator runs at the deepest point.
constexpr const char* kAllocatingRecursion =
    "try { (function f(n) { const s = 'frame ' + n; const o = { s, list: [n, s] }; return f(n + 1) + "
    "o.list.length; })(0); } catch (e) { print('allocating', e.name); }";
// A global function and the host's logger run right at the limit.
constexpr const char* kNativeAtTheLimit =
    "let printed = false; function g() { try { g(); } catch (e) { if (!printed) { print('native', e.name); "
    "printed = true; } } } g();";

const char* const kRecursions[] = {kPlainRecursion, kAllocatingRecursion, kNativeAtTheLimit};

const std::string kPlainLine = "1 [Ostrel.JavaScript] plain RangeError Maximum call stack size exceeded\n";
const std::vector<std::string> kCaughtLines = {kPlainLine, "1 [Ostrel.JavaScript] allocating RangeError\n",
                                               "1 [Ostrel.JavaScript] native RangeError\n"};

class Stack : public EngineFixture {
 protected:
  std::string all_recursions() {
    std::string source;
    for (const char* r : kRecursions) source += std::string(r) + "\n";
    return source;
  }
};

// Runs body on a new thread with a stack of the given size, and waits for it.
void on_thread_with_stack(std::size_t size, const std::function<void()>& body) {
#if defined(_WIN32)
  auto run = [](void* b) -> DWORD {
    (*static_cast<const std::function<void()>*>(b))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, size, run, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  auto run = [](void* b) -> void* {
    (*static_cast<const std::function<void()>*>(b))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
#endif
}

}  // namespace

TEST_F(Stack, DeepRecursionIsARangeErrorWhereverScriptsRun) {
  write_mod(mods.path(), "deep", all_recursions());
  start_engine();
  // A mod's top-level code.
  EXPECT_TRUE(engine->load_scripts());
  // An evaluation through the host's entry point.
  EXPECT_TRUE(engine->execute_string(all_recursions(), "<eval>"));
  // A timer and a promise reaction in a tick, with the budget's clock held still: the deep
  // recursions take longer than a tick affords in some builds, and this is about the stack.
  testsupport::ManualClock clock;
  eval("setTimeout(() => { " + all_recursions() + " }, 0); Promise.resolve().then(() => { " + all_recursions() + " })");
  engine->tick();
  std::vector<std::string> caught;
  for (const auto& l : logged())
    if (l.find("RangeError") != std::string::npos) caught.push_back(l);
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), kCaughtLines.begin(), kCaughtLines.end());
  EXPECT_EQ(caught, expected);
  EXPECT_TRUE(simhost::stability_records().empty()) << "no fault";
}

TEST_F(Stack, AHostThreadWithASmallStack) {
  // Host threads on Windows often have 1 MiB of stack; the engine allows 8.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's instrumentation takes more stack per native frame than the "
                  "256 KiB the engine keeps free near its limit: a 1 MiB thread is not a host thread here";
#endif
  std::vector<std::string> lines;
  on_thread_with_stack(1024 * 1024, [&] {
    JSScript::JSMod small;
    ASSERT_TRUE(small.init());
    capture.clear();
    EXPECT_TRUE(small.execute_string(all_recursions(), "<eval>"));
    for (const auto& l : logged())
      if (l.find("RangeError") != std::string::npos) lines.push_back(l);
    small.stop();
  });
  EXPECT_EQ(lines, kCaughtLines);
  EXPECT_TRUE(simhost::stability_records().empty()) << "no fault";
}

namespace {

// Goes down the native stack until less than the allocator's reserve is left, then asks the
// engine for a block large enough to come from the system allocator.
JSValue allocate_deep(JSContext* ctx, int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  JSValue value;
  if (platform::stack_left() > JSScript::kAllocatorStackReserveBytes / 2) {
    value = allocate_deep(ctx, depth + 1);
  } else {
    static const std::string text(8192, 'x');
    value = JS_NewStringLen(ctx, text.data(), text.size());
  }
  frame[1] = frame[0];  // the frame is still in use after the call: no tail call
  return value;
}

JSValue allocate_with_little_stack(JSContext* ctx, JSValueConst, int, JSValueConst*) { return allocate_deep(ctx, 0); }

}  // namespace

TEST_F(Stack, TheAllocatorIsNotEnteredWithTooLittleStackLeft) {
  start_engine();
  JSValue global = JS_GetGlobalObject(engine->context);
  JS_SetPropertyStr(engine->context, global, "allocateWithLittleStack",
                    JS_NewCFunction(engine->context, allocate_with_little_stack, "allocateWithLittleStack", 0));
  JS_FreeValue(engine->context, global);
  // Refused: the engine reports it as out of memory (with so little stack, even the error object
  // may not be made, and null is thrown).
  EXPECT_EQ(eval("try { allocateWithLittleStack(); 'allocated' } catch (e) { 'refused' }"), "refused");
  EXPECT_EQ(eval("'x'.repeat(8192).length"), "8192");  // with stack enough, it allocates again
}
