// The host's own reload of the plug-in while the game runs: a mod with one registration of every
// kind live at that moment leaves nothing behind (no callback of the old run runs afterwards, its
// widget leaves the screen, its transfers end without waiting for the server, its threads are
// gone) and the new run works as the first did; a mod that no longer loads leaves the others
// running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "simhost/demo/demo_umg.h"
#include "simhost/demo/demo_world.h"
#include "simhost/engine/object_builder.h"
#include "support/host_fixture.h"
#include "support/http_server.h"
#include "support/loaded_library.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

using testsupport::HostFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kReloading = "[SimHost] Reloading the plug-in: ";
constexpr const char* kUnloaded = "[SimHost] Unloaded mod\n";
constexpr std::uint8_t kF6 = 0x75;
constexpr std::uint8_t kF8 = 0x77;

// The game's frames on a thread of their own, as the game loop runs them beside the host's
// updates, while the test drives updates, key presses, map loads and reloads from its thread.
class RunningFrames {
 public:
  explicit RunningFrames(simhost::SimHost& host)
      : thread_([this, &host] {
          while (!stop_.load()) {
            host.frame();
            std::this_thread::sleep_for(3ms);
          }
        }) {}
  ~RunningFrames() {
    stop_.store(true);
    thread_.join();
  }
  RunningFrames(const RunningFrames&) = delete;
  RunningFrames& operator=(const RunningFrames&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers GET /answer/G with "answer G" at once, except for generation 1: its requests are held
// unanswered until release() (or a minute), as a slow server holds them.
class HoldingServer {
 public:
  HoldingServer() {
    server_.Get("/answer/([0-9]+)",
                [this](const testsupport::HttpRequest& request, testsupport::HttpResponse& response) {
                  const std::string gen = request.matches[1];
                  std::unique_lock lock(mutex_);
                  ++arrived_[gen];
                  if (gen == "1") {
                    changed_.wait_for(lock, 60s, [this] { return released_; });
                    ++answered_held_;
                  }
                  response.set_content("answer " + gen, "text/plain");
                });
    started_ = server_.start();
  }
  ~HoldingServer() {
    release();
    server_.stop();
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  bool started() const { return started_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  int arrived(const std::string& gen) {
    std::lock_guard lock(mutex_);
    return arrived_[gen];
  }
  // Held requests that were answered (after their wait).
  int answered_held() {
    std::lock_guard lock(mutex_);
    return answered_held_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  testsupport::HttpServer server_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> arrived_;
  int answered_held_ = 0;
  bool released_ = false;
};

// A mod with one registration of every kind, each saying in the log when it runs, tagged with the
// generation the test wrote into config.json before the run.
constexpr const char* kProbeMod = R"js(
const dir = getModsDirectory() + '/probe';
const config = JSON.parse(readFile(dir + '/config.json'));
const gen = config.gen;
const say = (what) => print(`probe gen=${gen} ${what}`);
let hero = FindFirstOf('DemoCharacter');
let controller = FindFirstOf('PlayerController');

// A user widget on screen, with a text that names the generation.
const widget = __umgCreateUserWidget('/Script/UMG.UserWidget', controller);
const box = __umgConstructWidget(widget, 'VerticalBox');
__umgSetUserWidgetRoot(widget, box);
const text = __umgConstructWidget(widget, 'TextBlock');
__umgDispatchSync(text, 'SetText', `gen ${gen}`);
__umgDispatchSync(box, 'AddChild', text);
__umgDispatchAsync(widget, 'AddToViewport', gen);

// Timers: an interval; a timeout that is always pending, as the interval puts it off before it is
// due; and one that fires once.
let pending = 0;
let beats = 0;
setInterval(() => {
  say('interval');
  clearTimeout(pending);
  pending = setTimeout(() => say('put-off timeout'), 200);
  // Work for the game thread, run by its frames: widget calls and a network function.
  __umgDispatchAsync(text, 'SetText', `gen ${gen} beat ${++beats}`);
  __umgDispatchAsync(widget, 'AddToViewport', gen);
  try {
    CallFunction(controller, 'ClientMessage', `probe gen=${gen} game-thread call`, 'None', 1);
  } catch (e) {
    // The controller of a world that a map load took; the post callback finds the new one.
  }
}, 20);
setTimeout(() => say('timeout'), 20);

// Hooks and watches.
RegisterHook('/Script/DemoGame.DemoCharacter:TakeDamage', (self, params) => say(`hook TakeDamage ${params[0]}`));
RegisterBindHook('/Script/DemoGame.DemoFixture:OnFrameNumber', () => say('bind hook'));
RegisterProcessEventWatch('/Script/DemoGame.DemoFixture:OnFrameString', () => say('process-event watch'));
NotifyOnNewObject('DemoCharacter', () => say('new object'));

// The delegate of the world's character, bound again for the character of each new map.
const bindHealth = () => BindDelegateCallback(hero, 'OnHealthChanged', (owner, params) => say(`delegate ${params[1]}`));
bindHealth();
RegisterLoadMapPreHook((event) => say(`map pre ${event.map}`));
RegisterLoadMapPostHook((event) => {
  hero = FindFirstOf('DemoCharacter');
  controller = FindFirstOf('PlayerController');
  bindHealth();
  say(`map post ${event.map}`);
});

// A key that hurts the character by one point: the hook and the delegate run at once.
RegisterKeyBind('F6', () => {
  say('key');
  CallFunction(hero, 'TakeDamage', 1);
});

// Transfers against a server that holds the first generation's requests.
fetch(`${config.base}/answer/${gen}`).then((r) => r.text()).then((t) => say(`fetch ${t}`), (e) => say(`fetch failed ${e}`));
downloadFile(`${config.base}/answer/${gen}`, `${dir}/download-${gen}.txt`)
  .then((r) => say(`download ok=${r.ok}`), (e) => say(`download failed ${e}`));
)js";

class Reload : public HostFixture {
 protected:
  // Runs updates (the game's frames run beside them) until done() holds or a minute has passed.
  template <class Done>
  bool update_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      host->update();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool update_until_logged(const std::string& fragment) {
    return update_until([&] { return log().contains(fragment); });
  }
  void updates(int count) {
    for (int i = 0; i < count; ++i) host->update();
  }

  // The log from the first line that contains the fragment on ("" when none does).
  std::string log_from(const std::string& fragment) {
    const std::string text = log().text();
    const auto at = text.find(fragment);
    return at == std::string::npos ? std::string() : text.substr(at);
  }
  static std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) ++n;
    return n;
  }

  // What the viewport shows, read on the game thread: the user widgets, and their trees' lines.
  struct Viewport {
    std::size_t user_widgets = 0;
    std::string lines;
  };
  Viewport viewport() {
    Viewport shown;
    host->on_game_thread([&] {
      shown.user_widgets = simhost::viewport_widgets().size();
      for (const std::wstring& line : simhost::describe_viewport()) shown.lines += platform::to_narrow(line) + "\n";
    });
    return shown;
  }
};

}  // namespace

TEST_F(Reload, NothingOfTheOldRunSurvivesAReloadAndTheNewRunWorks) {
  HoldingServer server;
  ASSERT_TRUE(server.started());
  const fs::path probe = mods.path() / "probe";
  testsupport::write_mod(mods.path(), "probe", kProbeMod);
  auto configure = [&](int gen) {
    testsupport::write_file(probe / "config.json",
                            "{\"gen\": " + std::to_string(gen) + ", \"base\": \"" + server.base() + "\"}");
  };
  configure(1);
  auto& h = start();
  RunningFrames frames(h);
  h.update();
  h.unreal_ready();

  // The first run: every kind has run, or is waiting (the transfers, the put-off timeout).
  for (const char* kind : {"interval", "timeout", "bind hook", "process-event watch"})
    ASSERT_TRUE(update_until_logged(std::string("probe gen=1 ") + kind)) << kind << "\n" << log().text();
  ASSERT_TRUE(update_until_logged("[SimHost] ClientMessage: probe gen=1 game-thread call")) << log().text();
  ASSERT_TRUE(update_until_logged("added to the viewport (ZOrder 1)")) << log().text();
  h.press_key(kF6);
  for (const char* kind : {"key", "hook TakeDamage 1", "delegate -1"})
    ASSERT_TRUE(update_until_logged(std::string("probe gen=1 ") + kind)) << kind << "\n" << log().text();
  h.load_map("Arena");
  for (const char* kind : {"map pre /Game/Maps/Arena", "map post /Game/Maps/Arena", "new object"})
    ASSERT_TRUE(update_until_logged(std::string("probe gen=1 ") + kind)) << kind << "\n" << log().text();
  ASSERT_TRUE(h.bind_function("/Script/DemoGame.DemoFixture:OnFrameNumber"));
  ASSERT_TRUE(update_until([&] { return server.arrived("1") == 2; })) << "the fetch and the download did not arrive";
  EXPECT_EQ(testsupport::worker_threads(), 2);
  {
    const Viewport shown = viewport();
    EXPECT_EQ(shown.user_widgets, 1u) << shown.lines;
    EXPECT_NE(shown.lines.find("\"gen 1"), std::string::npos) << shown.lines;
  }

  // The reload, with the game's frames running and the transfers held by the server.
  configure(2);
  ASSERT_TRUE(h.reload("the test's reload")) << h.error();
  // Before the new run has even started its engine: the old widget has left the screen, the old
  // workers have ended, and the server still holds the requests (the stop did not wait for them).
  {
    const Viewport shown = viewport();
    EXPECT_EQ(shown.user_widgets, 0u) << shown.lines;
  }
  EXPECT_EQ(testsupport::worker_threads(), 0);
  EXPECT_EQ(server.answered_held(), 0);
  // The character's delegate, which the old run had bound, broadcast before the new run has bound
  // anything: nothing it reaches is code of the library that went.
  h.on_game_thread([] {
    simhost::Call(simhost::demo_world()->character_object, L"TakeDamage",
                  [](simhost::ParamBlock& p) { p.Get<float>(L"Amount") = 1.0f; });
  });
  // The host withdrew only the key-down callable (mods cannot take one back); every other
  // registration with the host the plug-in took back itself.
  EXPECT_EQ(log().count("[SimHost] Withdrew "), 1u) << log().text();
  EXPECT_TRUE(log().contains("[SimHost] Withdrew 1 callable(s) the mod left registered\n")) << log().text();

  // The new run: every kind runs again.
  for (const char* kind :
       {"interval", "timeout", "bind hook", "process-event watch", "fetch answer 2", "download ok=true"})
    ASSERT_TRUE(update_until_logged(std::string("probe gen=2 ") + kind)) << kind << "\n" << log().text();
  ASSERT_TRUE(update_until_logged("[SimHost] ClientMessage: probe gen=2 game-thread call")) << log().text();
  ASSERT_TRUE(update_until_logged("added to the viewport (ZOrder 2)")) << log().text();
  EXPECT_EQ(testsupport::worker_threads(), 2);
  // One key press, on the character whose delegate the old run had bound too: one callback each.
  h.press_key(kF6);
  ASSERT_TRUE(update_until_logged("probe gen=2 delegate -1")) << log().text();
  updates(5);
  {
    const std::string after = log_from(kReloading);
    EXPECT_EQ(occurrences(after, "probe gen=2 key\n"), 1u) << after;
    EXPECT_EQ(occurrences(after, "probe gen=2 hook TakeDamage 1\n"), 1u) << after;
    EXPECT_EQ(occurrences(after, "probe gen=2 delegate -1\n"), 1u) << after;
  }
  h.load_map("Lobby");
  for (const char* kind : {"map pre /Game/Maps/Lobby", "map post /Game/Maps/Lobby", "new object"})
    ASSERT_TRUE(update_until_logged(std::string("probe gen=2 ") + kind)) << kind << "\n" << log().text();
  ASSERT_TRUE(h.bind_function("/Script/DemoGame.DemoFixture:OnFrameNumber"));
  updates(10);

  // Only the new run's widget is on screen.
  {
    const Viewport shown = viewport();
    EXPECT_EQ(shown.user_widgets, 1u) << shown.lines;
    EXPECT_NE(shown.lines.find("\"gen 2"), std::string::npos) << shown.lines;
    EXPECT_EQ(shown.lines.find("gen 1"), std::string::npos) << shown.lines;
  }
  // No script callback of the old run ran after the reload began, and once its library was gone
  // nothing of it ran at all: no game-thread work, no widget put back on the screen.
  const std::string after_reload = log_from(kReloading);
  ASSERT_FALSE(after_reload.empty());
  EXPECT_EQ(after_reload.find("[Ostrel.JavaScript] probe gen=1 "), std::string::npos) << after_reload;
  const std::size_t unloaded = after_reload.find(kUnloaded);
  ASSERT_NE(unloaded, std::string::npos) << after_reload;
  const std::string after_unload = after_reload.substr(unloaded);
  EXPECT_EQ(after_unload.find("gen=1 "), std::string::npos) << after_unload;
  EXPECT_EQ(after_unload.find("(ZOrder 1)"), std::string::npos) << after_unload;
  // The held transfers wrote nothing.
  for (const auto& entry : fs::directory_iterator(probe))
    EXPECT_NE(entry.path().filename().string().rfind("download-1", 0), 0u) << entry.path();
  EXPECT_TRUE(fs::exists(probe / "download-2.txt"));
  EXPECT_FALSE(log().contains("Exception")) << log().text();

  // The library that ran all of it goes from the process when it is unloaded. (Under Wine a request
  // blocked on a silent server keeps its socket, and WinHTTP then keeps the library loaded for its
  // report: see the README's Windows section.)
  h.unload();
#if !defined(_WIN32)
  EXPECT_FALSE(testsupport::library_mapped(OSTREL_PLUGIN_PATH));
#endif
}

TEST_F(Reload, AModThatNoLongerLoadsLeavesTheOthersRunning) {
  const std::string read_gen = "const gen = readFile(getModsDirectory() + '/gen.txt').trim();\n";
  testsupport::write_mod(mods.path(), "steady",
                         read_gen +
                             "setInterval(() => print(`steady gen=${gen} tick`), 20);\n"
                             "RegisterKeyBind('F8', () => print(`steady gen=${gen} key`));\n");
  testsupport::write_mod(mods.path(), "fragile",
                         read_gen +
                             "setInterval(() => print(`fragile gen=${gen} tick`), 20);\n"
                             "RegisterKeyBind('F8', () => print(`fragile gen=${gen} key`));\n");
  testsupport::write_file(mods.path() / "gen.txt", "1");
  auto& h = start();
  RunningFrames frames(h);
  h.update();
  h.unreal_ready();
  ASSERT_TRUE(update_until_logged("steady gen=1 tick")) << log().text();
  ASSERT_TRUE(update_until_logged("fragile gen=1 tick")) << log().text();
  h.press_key(kF8);
  ASSERT_TRUE(update_until_logged("steady gen=1 key")) << log().text();
  ASSERT_TRUE(update_until_logged("fragile gen=1 key")) << log().text();

  // The fragile mod is saved half-edited; the host reloads the plug-in.
  testsupport::write_mod(
      mods.path(), "fragile",
      read_gen + "setInterval(() => print(`fragile gen=${gen} tick`), 20);\nthis is not (JavaScript\n");
  testsupport::write_file(mods.path() / "gen.txt", "2");
  ASSERT_TRUE(h.reload("the fragile mod was saved")) << h.error();
  const std::string fragile_main = (mods.path() / "fragile" / "js" / "main.js").make_preferred().string();
  ASSERT_TRUE(update_until_logged("Detail: " + fragile_main)) << log().text();
  ASSERT_TRUE(update_until([&] {
    return log_from("Detail: " + fragile_main).find("steady gen=2 tick") != std::string::npos;
  })) << log().text();
  h.press_key(kF8);
  ASSERT_TRUE(update_until_logged("steady gen=2 key")) << log().text();
  updates(5);

  const std::string after_reload = log_from(kReloading);
  EXPECT_NE(after_reload.find("Exception [LoadAndExecuteScript]: SyntaxError"), std::string::npos) << after_reload;
  EXPECT_EQ(occurrences(after_reload, "steady gen=2 key\n"), 1u) << after_reload;
  EXPECT_EQ(after_reload.find("gen=1 "), std::string::npos) << after_reload;
  EXPECT_EQ(after_reload.find("fragile gen="), std::string::npos) << after_reload;
  h.unload();
}
