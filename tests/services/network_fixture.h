#pragma once
// The engine driven by ticks until script promises settle, with a deadline on every wait.
#include <chrono>
#include <string>
#include <thread>

#include "support/engine_fixture.h"

namespace testsupport {

class NetworkFixture : public EngineFixture {
 protected:
  void SetUp() override {
    start_engine();
    eval("globalThis.out = {}");
    define_describe();
  }

  // Ticks until the script condition is true; false when the deadline passes first.
  bool run_until(const std::string& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      engine->tick();
      if (eval(condition) == "true") return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Ticks for a while (for things that must not happen).
  void tick_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      engine->tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Runs a promise-returning expression; its outcome lands in out[key] as "resolved: <value>" or
  // "rejected: <name>: <message>".
  void start(const std::string& key, const std::string& expression) {
    eval("(async () => (" + expression + "))().then(v => { out['" + key + "'] = 'resolved: ' + describe(v); }, " +
         "e => { out['" + key + "'] = 'rejected: ' + (e && e.message !== undefined ? e.message : String(e)); })");
  }
  // Waits for out[key] and returns it ("<pending>" when the deadline passed).
  std::string outcome(const std::string& key, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    if (!run_until("out['" + key + "'] !== undefined", deadline)) return "<pending>";
    return eval("out['" + key + "']");
  }
  void define_describe() {
    eval(R"(globalThis.describe = v => {
      if (v === undefined) return 'undefined';
      if (v instanceof Uint8Array) return 'bytes[' + new TextDecoder().decode(v) + ']';
      if (typeof v !== 'object' || v === null) return String(v);
      const parts = [];
      for (const k of Object.keys(v)) {
        const x = v[k];
        if (typeof x === 'function') continue;
        parts.push(k + '=' + (typeof x === 'object' && x !== null && !(x instanceof Uint8Array) ? '{' + describe(x) + '}' : describe(x)));
      }
      return parts.join(' ');
    })");
  }
};

}  // namespace testsupport
