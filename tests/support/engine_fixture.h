#pragma once
// Drives the engine object directly, on the test's own thread, with a capture of every log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/js_mod.h"
#include "platform/text.h"
#include "runtime/breaker.h"
#include "sdk/program.h"
#include "simhost/host/devices.h"
#include "simhost/host/stability_log.h"
#include "temp_dir.h"

namespace testsupport {

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() : devices_({&capture}) {
    simhost::clear_stability_records();
    VorlinProgram::get_program().set_directories(mods.path().wstring(), mods.path().wstring());
  }

  // A new engine, initialised on this thread.
  JSScript::JSMod& start_engine() {
    engine = std::make_unique<JSScript::JSMod>();
    EXPECT_TRUE(engine->init());
    capture.clear();
    return *engine;
  }

  // Evaluates source as a global script and gives the result as text; an exception gives
  // "throws <its string form>".
  std::string eval(const std::string& source) {
    JSContext* ctx = engine->context;
    JSValue value = JS_Eval(ctx, source.c_str(), source.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    std::string prefix;
    if (JS_IsException(value)) {
      value = JS_GetException(ctx);
      prefix = "throws ";
    }
    const char* text = JS_ToCString(ctx, value);
    std::string out = prefix + (text ? text : "<unconvertible>");
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, value);
    return out;
  }

  // The captured lines, UTF-8, each with its level: "3 [Ostrel.JavaScript] ...".
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& l : capture.lines()) out.push_back(std::to_string(l.level) + " " + platform::to_narrow(l.text));
    return out;
  }

  // Defines H(), a value whose every conversion spins until the budget stops it, and the counters
  // that interrupted_in_timer reports.
  void define_spinning_value() {
    eval(
        "globalThis.H = () => ({ valueOf() { for (;;) {} }, toString() { for (;;) {} } });"
        "globalThis.caught = 0; globalThis.after = 0;");
  }

  // Runs call in a timer callback under the tick's budget, inside the script's own try/catch:
  // "caught 0, after 0" says that what stopped it could be neither caught nor survived.
  std::string interrupted_in_timer(const std::string& call) {
    {
      // Each interrupted callback counts against the Timer breaker; every call starts afresh.
      JSScript::MutexLock lock(engine->breakers.lock);
      engine->breakers.subsystems[JSScript::FaultSubsystem::Timer] = {};
    }
    engine->breakers.safe_mode = false;
    eval("caught = 0; after = 0;");
    capture.clear();
    eval("setTimeout(() => { try { " + call + "; } catch (e) { caught++; } after++; }, 0)");
    engine->tick();
    return eval("'caught ' + caught + ', after ' + after");
  }

  TempDir mods;
  simhost::CaptureDevice capture;
  simhost::ScopedDefaultDevices devices_;  // outlives the engine, which logs while it stops
  std::unique_ptr<JSScript::JSMod> engine;
};

}  // namespace testsupport
