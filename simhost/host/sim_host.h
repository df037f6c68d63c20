#pragma once
// The simulated host: loads a mod library the way the Ostrel host does (dlopen or LoadLibraryW,
// start_mod, uninstall_mod) and drives it from its own threads.
//
// Threads: the loading thread (start_mod, on_program_start, uninstall_mod), the event-loop
// thread (on_update of every mod, at a fixed rate), the game thread (on_unreal_init, game
// frames, map loads) and the input thread (key-down events).
//
// Stepped mode: every call below runs one step on the right thread and returns when it is done,
// so tests are deterministic. Free-running mode: run() drives updates at a rate and game frames
// beside them, with scheduled key presses, map loads and evaluations, as the runner does.
//
// The host's logger, stability log and program singleton are process-wide, so one SimHost lives
// at a time.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/mod_base.h"
#include "sdk/program.h"
#include "sdk/uobject.h"
#include "simhost/engine/object_system.h"
#include "simhost/host/devices.h"
#include "simhost/host/host_thread.h"

namespace simhost {

struct HostOptions {
  std::filesystem::path plugin;              // the mod library to load
  std::filesystem::path mods_directory;      // reported by VorlinProgram::get_mods_directory
  std::filesystem::path game_directory;      // reported by get_game_executable_directory; default: current directory
  bool console = false;                      // log lines to standard output
  bool colour = false;                       // colour console lines by level
  std::filesystem::path log_file;            // also append log lines here (empty: no file)
  std::filesystem::path stability_file;      // append stability records here as JSON lines (empty: memory only)
  std::vector<OutputDevice*> extra_devices;  // further default devices, owned by the caller
  int engine_major = 5;                      // the engine version the host reports (Version::Major/Minor);
  int engine_minor = 1;                      // it decides the object layouts
  bool demo_world = true;                    // build the demo world (else an empty object world)
  bool reuse_memory = false;                 // destroyed objects' memory goes to new objects (see object_system.h)
};

class EvalClientMod;

struct ScheduledKey {
  std::uint64_t update;
  std::uint8_t key;
  KeyModifiers modifiers{};
};
struct ScheduledMap {
  std::uint64_t update;
  std::string map;
};
struct ScheduledBind {
  std::uint64_t update;
  std::string path;  // a function's path: "/Script/DemoGame.DemoCharacter:TakeDamage"
};
struct ScheduledEval {
  std::uint64_t update;
  std::string source;
  std::string name;  // empty: evaluated without a name
};

class ConsoleLines;

struct RunPlan {
  std::optional<std::uint64_t> updates;  // stop after this many updates
  std::optional<double> seconds;         // or after this much time (the first limit reached wins)
  double update_hz = 60.0;
  std::uint64_t unreal_ready_at = 2;        // on_unreal_init is delivered before this update (0: never)
  std::vector<ScheduledKey> keys;           // pressed before the update
  std::vector<ScheduledMap> maps;           // loaded before the update
  std::vector<ScheduledBind> binds;         // bound again (UFunction::Bind) before the update
  std::vector<ScheduledEval> evals;         // evaluated by the eval client during the update
  std::vector<std::uint64_t> show_ui;       // the viewport is printed after these updates
  std::vector<std::uint64_t> reloads;       // the plug-in is reloaded before these updates
  bool watch = false;                       // reload when a file under the mods directory changes...
  double watch_quiet_ms = 300.0;            // ...and the files have been quiet this long
  bool unload_at_end = false;               // unload() before the game frames stop
  ConsoleLines* console = nullptr;          // lines evaluated at the next update; the run ends
                                            // after the update that follows the input's end
  const std::atomic<bool>* stop = nullptr;  // set from elsewhere (a signal) to end the run early
};

class SimHost {
 public:
  explicit SimHost(HostOptions options);
  ~SimHost();  // unloads the mod if still loaded
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Loading thread: dlopen (LoadLibraryW on Windows), start_mod, on_program_start. False (with
  // error()) when the library cannot be opened, lacks an entry point, or start_mod gives no mod.
  bool load();
  // Loading thread: uninstall_mod; then every callable registered since load() is withdrawn, and
  // the library is unloaded (dlclose, FreeLibrary) once no host thread runs one. Does nothing when not loaded.
  void unload();
  bool loaded() const { return mod_ != nullptr; }
  // The host's own reload of a mod: unload(), then load(), then on_unreal_init again when Unreal was
  // ready. Logs "[SimHost] Reloading the plug-in: WHY" first. False when the load failed (the host
  // goes on without the mod).
  bool reload(const std::string& why);
  const std::string& error() const { return error_; }
  CppUserModBase* mod() const { return mod_; }

  // Game thread: on_unreal_init.
  void unreal_ready();
  // Event-loop thread: one update (the mod's on_update, then the eval client's).
  void update();
  std::uint64_t update_count() const { return updates_.load(); }
  // Game thread: one game frame (the demo world's tick functions run through ProcessEvent).
  void frame();
  std::uint64_t frame_count() const { return frames_.load(); }
  // Input thread: a key goes down with the given modifiers held.
  void press_key(std::uint8_t key, const KeyModifiers& modifiers = {});
  // Game thread: a map load, with the engine's LoadMap pre and post callbacks around it. The map
  // is a URL: "[HOST[:PORT]]MAP[?OPTION...][#PORTAL]" (see demo_world.h).
  void load_map(const std::string& map);
  // Game thread: a garbage collection (see object_system.h); returns how many objects went.
  std::size_t collect_garbage();
  // Game thread: finds (or loads from the asset registry) the object at the path; loading a
  // blueprint binds its generated class's functions, which runs the UFunction-bind callbacks.
  UObject* load_object(const std::string& path);
  // Game thread: binds the function at the path again (UFunction::Bind). False when not found.
  bool bind_function(const std::string& path);

  // Game thread: what the viewport shows, logged one line a widget under the heading
  // "[SimHost] Viewport after update N: K user widget(s)" (see describe_viewport in demo_umg.h).
  void show_viewport();

  // The eval client (a second mod) evaluates source through the plug-in's eval_js_code on the
  // event-loop thread and returns its answer; name may be null.
  bool eval(std::string_view source, const char* name = nullptr);
  // Calls eval_js_code on the calling thread, whatever thread that is.
  bool eval_here(std::string_view source, const char* name = nullptr);
  // Queues source for the eval client's next update. A quiet evaluation does not log its answer
  // (a console line prints its own).
  void queue_eval(std::string source, std::string name = {}, bool quiet = false);

  void on_event_loop(std::function<void()> work) { event_loop_.call(std::move(work)); }
  void on_game_thread(std::function<void()> work) { game_.call(std::move(work)); }
  std::uint32_t event_loop_thread_id() const { return event_loop_.id(); }
  std::uint32_t game_thread_id() const { return game_.id(); }
  std::uint32_t loading_thread_id() const { return loading_.id(); }
  std::uint32_t input_thread_id() const { return input_.id(); }

  CaptureDevice& capture() { return capture_; }

  // Free-running mode. Returns the number of updates run.
  std::uint64_t run(const RunPlan& plan);

 private:
  HostOptions options_;
  CaptureDevice capture_;
  std::unique_ptr<ConsoleDevice> console_;
  std::unique_ptr<FileDevice> file_;
  std::unique_ptr<ScopedDefaultDevices> devices_;
  HostThread loading_{"host-loading"};
  HostThread event_loop_{"host-eventloop"};
  HostThread game_{"host-game"};
  HostThread input_{"host-input"};
  void* library_ = nullptr;
  CallableMark callables_before_load_;
  uninstall_mod_fn uninstall_mod_ = nullptr;
  eval_js_code_fn eval_js_code_ = nullptr;
  CppUserModBase* mod_ = nullptr;
  std::unique_ptr<EvalClientMod> eval_client_;
  std::string error_;
  std::atomic<std::uint64_t> updates_{0};  // read by any thread (update_count)
  std::atomic<std::uint64_t> frames_{0};
  bool unreal_delivered_ = false;
  std::uint64_t updates_at_load_ = 0;
};

}  // namespace simhost
