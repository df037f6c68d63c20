// Key binds: names, modifiers, the host registration, presses on an input thread of their own and
// the tick that runs them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "hooks/key_binds.h"
#include "sdk/program.h"
#include "support/engine_fixture.h"

namespace {

// Gives each test a running engine and a host program with no key registrations left in it. A
// press goes through dispatch_keydown on another thread and is only queued there; the bound script
// callback runs later, when the test calls engine->tick().
class KeyBinds : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
    // The host program outlives an engine and keeps calling what was registered with it, so
    // registrations left by an earlier test would still fire here.
    VorlinProgram::get_program().clear_keydown_events();
    start_engine();
    // pressKey(code, ctrl): a key press on an input thread of its own, finished when it returns.
    JSValue global = JS_GetGlobalObject(engine->context);
    JS_SetPropertyStr(engine->context, global, "pressKey",
                      JS_NewCFunction(engine->context, js_press_key, "pressKey", 2));
    // JS_SetPropertyStr took over the function value, so only the reference from
    // JS_GetGlobalObject is left to free.
    JS_FreeValue(engine->context, global);
  }
  void TearDown() override {
    engine.reset();
    VorlinProgram::get_program().clear_keydown_events();
  }

  // The join makes a press complete before the next one starts, so presses are queued in the order
  // the test makes them. It also keeps the parameters alive for the lambda, which captures them by
  // reference.
  static void press(std::uint8_t key, KeyModifiers held = {}) {
    std::thread input([&] { VorlinProgram::get_program().dispatch_keydown(key, held); });
    input.join();
  }
  // Runs in the middle of a script callback and blocks it until the input thread has finished. A
  // dispatch that waited for something the ticking thread holds would therefore hang here. The
  // declared length of 2 makes QuickJS fill missing arguments with undefined, so argv[0] can be
  // read without a look at the count.
  static JSValue js_press_key(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    std::int32_t key = 0;
    JS_ToInt32(ctx, &key, argv[0]);
    press(static_cast<std::uint8_t>(key));
    return JS_UNDEFINED;
  }

  // Turns a result or a thrown error into one comparable string: true gives "true", a TypeError
  // gives "TypeError: " and its message. The text is pasted inside String(...), so it must be a
  // single expression, not a statement.
  std::string outcome(const std::string& expression) {
    return eval("(() => { try { return String(" + expression +
                "); } catch (e) { return e.name + ': ' + e.message; } })()");
  }
};

// Names are matched without regard to case, and 0 means no such key. Function keys count from
// 0x70, so F5 is 0x70 + 4 = 0x74; their number may have a leading zero, blank or plus and trailing
// text, but must lie in 1 to 12, and a huge one gives 0 instead of wrapping. Keypad keys take one
// digit: NUM7 is 0x60 + 7 = 0x67.
TEST(KeyNames, EveryNameOfTheTableAndTheRulesForLettersDigitsFunctionAndKeypadKeys) {
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {
      {"A", 0x41},
      {"a", 0x41},
      {"Z", 0x5A},
      {"z", 0x5A},
      {"0", 0x30},
      {"9", 0x39},
      {"f", 0x46},
      {"F", 0x46},
      {"F1", 0x70},
      {"f5", 0x74},
      {"F5", 0x74},
      {"F05", 0x74},
      {"F12", 0x7B},
      {"F12x", 0x7B},
      {"F 7", 0x76},
      {"F+3", 0x72},
      {"F0", 0},
      {"F13", 0},
      {"F-5", 0},
      {"Fx", 0},
      {"F99999999999999999999", 0},
      {"ESCAPE", 0x1B},
      {"esc", 0x1B},
      {"Space", 0x20},
      {"ENTER", 0x0D},
      {"return", 0x0D},
      {"TAB", 0x09},
      {"BackSpace", 0x08},
      {"DELETE", 0x2E},
      {"del", 0x2E},
      {"INSERT", 0x2D},
      {"Ins", 0x2D},
      {"HOME", 0x24},
      {"end", 0x23},
      {"PageUp", 0x21},
      {"PAGEDOWN", 0x22},
      {"up", 0x26},
      {"DOWN", 0x28},
      {"Left", 0x25},
      {"RIGHT", 0x27},
      {"NumLock", 0x90},
      {"CAPSLOCK", 0x14},
      {"scrolllock", 0x91},
      {"PAUSE", 0x13},
      {"PrintScreen", 0x2C},
      {"NUM0", 0x60},
      {"num7", 0x67},
      {"Num9", 0x69},
      {"NUM10", 0},
      {"NUM", 0},
      {"NUMA", 0},
      {"", 0},
      {"AB", 0},
      {"ESCAPES", 0},
      {"PAGE UP", 0},
      {"\xC3\xA9", 0},
      {"-", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(JSScript::key_code_from_name(c.name), c.code) << '"' << c.name << '"';
}

// Fixes the order of the checks as well as their messages: argument count, key, callback,
// modifiers. An exception from the key's toString is replaced by a TypeError, while one from a
// modifier getter reaches the script unchanged.
TEST_F(KeyBinds, ArgumentErrors) {
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"RegisterKeyBind('F5')",
       "TypeError: RegisterKeyBind requires at least 2 arguments: key, callback [, modifiers]"},
      {"RegisterKeyBind({ toString() { throw 1; } }, () => {})", "TypeError: First argument must be a key name string"},
      {"RegisterKeyBind('F13', () => {})", "TypeError: Invalid key name"},
      {"RegisterKeyBind('NUM10', () => {})", "TypeError: Invalid key name"},
      {"RegisterKeyBind('F5', 'f')", "TypeError: Second argument must be a callback function"},
      // The key is tested before the callback.
      {"RegisterKeyBind('nokey', 'f')", "TypeError: Invalid key name"},
      {"RegisterKeyBind('F5', () => {}, { get ctrl() { throw new RangeError('mine'); } })", "RangeError: mine"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.call), c.outcome) << c.call;
  // Neither safe mode nor the breaker refuses a key bind.
  engine->breakers.safe_mode = true;
  {
    // The inner block lets go of the lock before the next call enters the engine on this same
    // thread.
    JSScript::MutexLock lock(engine->breakers.lock);
    engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].open = true;
  }
  EXPECT_EQ(outcome("RegisterKeyBind('F5', () => {})"), "true");
}

// Truthy values such as 1, 'yes' or a Boolean object count as off. The array has a fixed order of
// ctrl 0x11, shift 0x10, alt 0x12, whatever order the script writes them in, and the ones that are
// on move to the front: shift with alt gives {0x10, 0x12}.
TEST_F(KeyBinds, OnlyTheBooleanTrueTurnsAModifierOnAndTheHostGetsTheArrayOnlyWithOne) {
  struct Case {
    const char* modifiers;
    bool with_modifiers;
    KeyModifiers array;
    const char* logged;
  };
  const Case cases[] = {
      {"", false, {}, "(ctrl=false, shift=false, alt=false)"},
      {", { ctrl: 1 }", false, {}, "(ctrl=false, shift=false, alt=false)"},
      {", { ctrl: 'yes', shift: {}, alt: [true] }", false, {}, "(ctrl=false, shift=false, alt=false)"},
      {", null", false, {}, "(ctrl=false, shift=false, alt=false)"},
      {", true", false, {}, "(ctrl=false, shift=false, alt=false)"},
      {", { ctrl: true }", true, {0x11}, "(ctrl=true, shift=false, alt=false)"},
      {", { shift: true, alt: true }", true, {0x10, 0x12}, "(ctrl=false, shift=true, alt=true)"},
      {", { alt: true, shift: true, ctrl: true }", true, {0x11, 0x10, 0x12}, "(ctrl=true, shift=true, alt=true)"},
      {", { ctrl: new Boolean(true) }", false, {}, "(ctrl=false, shift=false, alt=false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifiers);
    // Several cases expect the same log line, so one left from the case before would let a missing
    // line pass.
    capture.clear();
    EXPECT_EQ(outcome(std::string("RegisterKeyBind('k', () => {}") + c.modifiers + ")"), "true");
    const auto registrations = VorlinProgram::get_program().keydown_registrations();
    ASSERT_FALSE(registrations.empty());
    // Registrations pile up over the loop, all for the same key, so the last one belongs to this
    // case.
    const auto& r = registrations.back();
    EXPECT_EQ(r.key, 0x4B);
    EXPECT_EQ(r.with_modifiers, c.with_modifiers);
    EXPECT_EQ(r.modifiers, c.array);
    EXPECT_EQ(r.flags, 3);
    EXPECT_EQ(r.user, nullptr);
    EXPECT_TRUE(capture.contains(std::string("[Ostrel.JavaScript] Registered key bind for key 0x4B ") + c.logged));
  }
}

TEST_F(KeyBinds, PressesRunInTheNextTickInOrderAndPressesDuringTheDrainWaitForTheOneAfter) {
  eval(R"(
    globalThis.ran = [];
    RegisterKeyBind('A', () => ran.push('a'));
    RegisterKeyBind('B', () => ran.push('b'));
    RegisterKeyBind('C', () => { ran.push('c'); pressKey(0x41); });
    RegisterKeyBind('A', () => ran.push('a2'), { ctrl: true });
  )");
  press(0x41);
  press(0x42);
  press(0x41);
  // With ctrl held only the ctrl binding of A fires: the run below ends in a2 with no further a,
  // so modifiers have to match exactly.
  press(0x41, {0x11});
  EXPECT_EQ(eval("ran.join()"), "");  // the input thread only queues
  EXPECT_TRUE(
      capture.contains("[Ostrel.JavaScript] [DIAG] KeyBind QUEUED for key 0x41 (input thread -> pending queue)"));
  engine->tick();
  EXPECT_EQ(eval("ran.join()"), "a,b,a,a2");
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] [DIAG] tick_inner_keybinds: DEQUEUED 4 keybind(s) for execution"));
  EXPECT_TRUE(capture.contains("[Ostrel.JavaScript] [DIAG] Executing keybind callback for key 0x42...\n"));
  // The duration differs from run to run, so only its form with one decimal is matched.
  EXPECT_TRUE(std::regex_search(capture.text(),
                                std::regex(R"(\[DIAG\] Keybind callback for key 0x42 finished in [0-9]+\.[0-9]ms)")));

  eval("ran = []");
  press(0x43);
  engine->tick();
  // The callback for C pressed A while the queue was being drained. Had that press joined the same
  // drain, the result would already be "c,a", and a callback pressing its own key could keep a
  // tick from ending.
  EXPECT_EQ(eval("ran.join()"), "c");
  engine->tick();
  EXPECT_EQ(eval("ran.join()"), "c,a");
}

// The callback spins for 40 ms. Were that time charged to the tick, either the callback or the
// timer due in the same tick would be interrupted, and done or timer would stay false.
TEST_F(KeyBinds, ACallbackRunsWithoutTheBudgetAndTheTickGetsAFreshOneAfterwards) {
  eval(R"(
    globalThis.done = false; globalThis.timer = false;
    RegisterKeyBind('F5', () => { const end = Date.now() + 40; while (Date.now() < end) {} done = true; });
    setTimeout(() => { timer = true; }, 0);
  )");
  press(0x74);
  engine->tick();
  EXPECT_EQ(eval("done + ' ' + timer"), "true true");
  EXPECT_FALSE(capture.contains("Exception"));
}

// The tick's job pump closes the Hook count at the end of every tick it ends well: the breaker
// opens when failures come in a row within one tick.
TEST_F(KeyBinds, FailuresCountAgainstTheHookBreakerWhichDoesNotStopKeyBinds) {
  eval(R"(
    globalThis.calls = 0; globalThis.fail = true;
    RegisterKeyBind('F6', () => { calls++; if (fail) throw new Error('key ' + calls); });
  )");
  // Five is the threshold named in the log line below, so one press fewer would leave the breaker
  // closed.
  for (int i = 0; i < 5; ++i) press(0x75);
  engine->tick();
  EXPECT_TRUE(capture.contains("Exception [KeyBindCallback]: Error: key 1"));
  EXPECT_TRUE(capture.contains("Exception [KeyBindCallback]: Error: key 5"));
  EXPECT_TRUE(capture.contains("SAFE MODE ENABLED: Subsystem Hook reached failure threshold (5)"));
  // Open, the breaker lets key binds run on.
  eval("fail = false");
  press(0x75);
  engine->tick();
  // Five failing calls and the one made with the breaker open.
  EXPECT_EQ(eval("calls"), "6");
}

// Calls 1 to 4 fail, call 5 succeeds and calls 6 to 9 fail. That is eight failures in one tick,
// but never more than four in a row, one short of the threshold of 5.
TEST_F(KeyBinds, ASuccessInARowOfFailuresStartsTheCountAgain) {
  eval(R"(
    globalThis.calls = 0;
    RegisterKeyBind('F7', () => { if (++calls !== 5) throw new Error('no'); });
  )");
  for (int i = 0; i < 9; ++i) press(0x76);
  engine->tick();
  EXPECT_EQ(eval("calls"), "9");
  EXPECT_FALSE(capture.contains("SAFE MODE"));
  // The lock is a local of the test body, so it is released before TearDown destroys the engine
  // that owns it.
  JSScript::MutexLock lock(engine->breakers.lock);
  EXPECT_FALSE(engine->breakers.subsystems[JSScript::FaultSubsystem::Hook].open);
}

// The host keeps the F8 registration over the stop, but the binding behind it goes with the old
// engine. The restarted engine knows only F9, so of the two later presses one is queued and run.
TEST_F(KeyBinds, APressAfterTheStopFindsNoBindingEvenWhenANewEngineRuns) {
  eval("globalThis.ran = 0; RegisterKeyBind('F8', () => ran++)");
  press(0x77);  // queued, never run
  engine->stop();
  capture.clear();
  EXPECT_EQ(VorlinProgram::get_program().dispatch_keydown(0x77, {}), 1);  // the host still calls it
  EXPECT_FALSE(capture.contains("QUEUED"));

  ASSERT_TRUE(engine->init());
  eval("globalThis.ran = 0; RegisterKeyBind('F9', () => ran++)");
  press(0x77);
  press(0x78);
  engine->tick();
  EXPECT_EQ(eval("ran"), "1");
  EXPECT_EQ(capture.count("KeyBind QUEUED"), 1u);
}

}  // namespace
