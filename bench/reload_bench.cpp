// Reloading the plug-in again and again, as a modder's loop does at every save: 200 reloads in a
// row by the simulated host (uninstall_mod, the library unloaded, loaded again, start_mod, Unreal
// ready) of a mod that registers timers, hooks, a bind hook, watches, a map-load callback, a key
// bind and a delegate, with a few updates, game frames and a key press between reloads. Printed:
// the process's resident memory after reload 20 (the warm-up) and after the last, the growth per
// reload after the warm-up (goal: at most 2 MiB over the 180 reloads after it), and how long a
// reload takes, alone and until the mod runs again. Linux only, as all benchmarks but one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "simhost/host/sim_host.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace {

constexpr int kReloads = 200;
constexpr int kWarmUp = 20;
constexpr long kGoalKib = 2048;  // over the reloads after the warm-up
constexpr std::uint8_t kF6 = 0x75;

// Every kind a modder's script typically registers; the key hurts and heals the character, so its
// hook and its delegate run in every cycle.
constexpr const char* kMod = R"js(
let frames = 0;
setInterval(() => {}, 10);
setTimeout(() => {}, 60000);
RegisterHook('/Script/DemoGame.DemoCharacter:ReceiveTick', () => { frames++; });
RegisterHook('/Script/DemoGame.DemoCharacter:TakeDamage', () => print('reload bench: hook'));
RegisterBindHook('/Script/DemoGame.DemoFixture:OnFrameNumber', () => {});
RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:OnFrameString', () => {});
NotifyOnNewObject('DemoCharacter', () => {});
RegisterLoadMapPostHook(() => {});
const hero = FindFirstOf('DemoCharacter');
BindDelegateCallback(hero, 'OnHealthChanged', () => print('reload bench: delegate'));
RegisterKeyBind('F6', () => {
  print('reload bench: key');
  CallFunction(hero, 'TakeDamage', 1);
  CallFunction(hero, 'Heal', 1);
});
print('reload bench: loaded');
)js";

double since_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Summary {
  double mean = 0, median = 0, max = 0;
};
Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  s.median = values[values.size() / 2];
  s.max = values.back();
  return s;
}

}  // namespace

int main() {
  const int reloads = kReloads;
  testsupport::TempDir mods;
  testsupport::write_mod(mods.path(), "bench", kMod);
  simhost::HostOptions options;
  options.plugin = OSTREL_PLUGIN_PATH;
  options.mods_directory = mods.path();
  simhost::SimHost host(options);
  if (!host.load()) {
    std::printf("the plug-in could not be loaded: %s\n", host.error().c_str());
    return 1;
  }
  host.update();
  host.unreal_ready();

  // A few updates and game frames, a key press and its tick; false when the mod did not run all
  // of it exactly once.
  auto play = [&] {
    for (int i = 0; i < 5; ++i) {
      host.update();
      host.frame();
    }
    host.press_key(kF6);
    host.update();
    simhost::CaptureDevice& log = host.capture();
    // The game's trap and regeneration may hurt and heal the character in a cycle too.
    return log.count("reload bench: loaded") == 1 && log.count("reload bench: key") == 1 &&
           log.count("reload bench: hook") >= 1 && log.count("reload bench: delegate") >= 2;
  };
  if (!play()) {
    std::printf("the mod did not run:\n%s", host.capture().text().c_str());
    return 1;
  }

  std::vector<double> reload_ms;
  std::vector<double> running_ms;
  long warm_kib = 0;
  for (int n = 1; n <= reloads; ++n) {
    // The host's capture keeps every log line: only this cycle's are kept.
    host.capture().clear();
    const auto start = std::chrono::steady_clock::now();
    if (!host.reload("reload " + std::to_string(n))) {
      std::printf("reload %d failed: %s\n", n, host.error().c_str());
      return 1;
    }
    reload_ms.push_back(since_ms(start));
    host.update();  // the engine starts
    host.update();  // the mod loads
    running_ms.push_back(since_ms(start));
    if (!play()) {
      std::printf("after reload %d the mod did not run as before:\n%s", n, host.capture().text().c_str());
      return 1;
    }
    if (n == kWarmUp) warm_kib = testsupport::resident_kib();
  }
  const long end_kib = testsupport::resident_kib();

  const long growth_kib = end_kib - warm_kib;
  const int measured = reloads - kWarmUp;
  const Summary reload = summarise(reload_ms);
  const Summary running = summarise(running_ms);
  std::printf(
      "reload bench: %d reloads of the plug-in, a mod of timers, hooks, a bind hook, watches, a map-load "
      "callback, a key bind and a delegate\n",
      reloads);
  std::printf("  reload (unload and load again):      mean %.2f ms, median %.2f ms, max %.2f ms\n", reload.mean,
              reload.median, reload.max);
  std::printf("  until the mod runs again (+2 updates): mean %.2f ms, median %.2f ms, max %.2f ms\n", running.mean,
              running.median, running.max);
  std::printf("  resident memory after reload %d: %ld KiB; after reload %d: %ld KiB\n", kWarmUp, warm_kib, reloads,
              end_kib);
  std::printf("  growth after the warm-up: %ld KiB over %d reloads, %.1f KiB per reload (goal: at most %ld KiB: %s)\n",
              growth_kib, measured, static_cast<double>(growth_kib) / measured, kGoalKib,
              growth_kib <= kGoalKib ? "met" : "MISSED");
  return growth_kib <= kGoalKib ? 0 : 1;
}
