/*
 * Drives one plug-in through loading, updates, reloading and unloading beside a demo game. Work is
 * handed to host threads through calls that wait for the result: the library is opened and closed
 * on loading_, updates run on event_loop_, frames and object work on game_, and key presses on
 * input_. A non-null mod_ means that the plug-in is loaded, and most operations test it first.
 * run() plays a plan of numbered updates over these operations while a thread of its own drives
 * the frames.
 */
#include "simhost/host/sim_host.h"

#include <chrono>
#include <deque>
#include <thread>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sdk/output.h"
#include "simhost/demo/demo_umg.h"
#include "simhost/demo/demo_world.h"
#include "simhost/engine/object_system.h"
#include "simhost/host/console_lines.h"
#include "simhost/host/mod_library.h"
#include "simhost/host/mods_watcher.h"
#include "simhost/host/stability_log.h"

namespace simhost {

// Logging can throw too, for instance when no output device is set, so that is swallowed here
// rather than becoming a second escape.
void report_escape(const std::string& thread, const char* what) {
  try {
    Output::send<LogLevel::Error>(L"[SimHost] exception escaped into the host on thread {}: {}\n",
                                  platform::to_wide(thread), platform::to_wide(what));
  } catch (...) {
  }
}

namespace {
template <class... Args>
void host_log(int level, std::wstring_view format, Args&&... args) {
  // The format arrives as a parameter, so it is checked when the line is built: a bad placeholder
  // throws instead of failing to compile.
  Output::emit(level, fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
}
}  // namespace

// A second mod of the host that evaluates JavaScript in the plug-in's engine through its
// exported eval_js_code, as other mods of the real host do.
class EvalClientMod final : public CppUserModBase {
 public:
  explicit EvalClientMod(eval_js_code_fn eval) : eval_(eval) {
    ModName = L"Ostrel.EvalClient";
    ModVersion = L"1.0.0";
    ModDescription = L"Evaluates JavaScript through eval_js_code";
    ModAuthors = L"Ostrel";
  }

  // The length goes along with the pointer, so the source need not end in a zero. Without the
  // export the result is false.
  bool evaluate(std::string_view source, const char* name) {
    if (!eval_) return false;
    return eval_(source.data(), source.size(), name) != 0;
  }

  void queue(std::string source, std::string name, bool quiet) {
    platform::MutexLock lock(mutex_);
    queued_.push_back({std::move(source), std::move(name), quiet});
  }

  void on_update() override {
    std::deque<Queued> batch;
    {
      platform::MutexLock lock(mutex_);
      // Swapping empties the queue in one step and lets evaluation run without the lock. A source
      // queued meanwhile waits for the next update.
      batch.swap(queued_);
    }
    for (Queued& queued : batch) {
      bool ok = evaluate(queued.source, queued.name.empty() ? nullptr : queued.name.c_str());
      // Quiet leaves out the result line; the source has already been evaluated.
      if (queued.quiet) continue;
      host_log(ok ? LogLevel::Normal : LogLevel::Warning, L"[Ostrel.EvalClient] eval_js_code({}) returned {}\n",
               platform::to_wide(queued.name.empty() ? std::string("<eval>") : queued.name), ok);
    }
  }

 private:
  struct Queued {
    std::string source;
    std::string name;
    bool quiet = false;
  };
  eval_js_code_fn eval_;
  platform::Mutex mutex_;
  std::deque<Queued> queued_ GUARDED_BY(mutex_);
};

SimHost::SimHost(HostOptions options) : options_(std::move(options)) {
  // The list holds plain pointers. The capture, console and file devices belong to this host,
  // while the extra devices belong to the caller and must outlive it.
  std::vector<OutputDevice*> list{&capture_};
  if (options_.console) {
    console_ = std::make_unique<ConsoleDevice>(options_.colour);
    list.push_back(console_.get());
  }
  if (!options_.log_file.empty()) {
    file_ = std::make_unique<FileDevice>(options_.log_file);
    list.push_back(file_.get());
  }
  list.insert(list.end(), options_.extra_devices.begin(), options_.extra_devices.end());
  devices_ = std::make_unique<ScopedDefaultDevices>(std::move(list));
  set_stability_file(options_.stability_file);
  if (options_.game_directory.empty()) options_.game_directory = std::filesystem::current_path();
  VorlinProgram::get_program().set_directories(options_.mods_directory.wstring(), options_.game_directory.wstring());
  set_freed_memory_reuse(options_.reuse_memory);
  reset_object_system(options_.engine_major, options_.engine_minor);
  if (options_.demo_world) build_demo_world();
  set_game_thread(game_.id());
}

SimHost::~SimHost() {
  unload();
  // After the game thread's last frame: nothing touches the objects any more.
  game_.call([] {});
  // These settings are process-wide, so they are put back for whatever host comes after this one.
  set_game_thread(0);
  shutdown_object_system();
  set_freed_memory_reuse(false);
  VorlinProgram::get_program().clear_keydown_events();
  set_stability_file({});
}

// Does nothing if a mod is already loaded. On failure the reason is left in error_, the library is
// closed again and mod_ stays null.
bool SimHost::load() {
  if (mod_) return true;
  error_.clear();
  loading_.call([this] {
    // Marked before the library is opened, so that whatever its static initialisers or start_mod
    // register counts as the mod's and is withdrawn by unload().
    callables_before_load_ = mark_callables();
    std::string why;
    library_ = open_mod_library(options_.plugin, why);
    if (!library_) {
      error_ = "cannot load " + path_text(options_.plugin) + ": " + why;
      return;
    }
    auto start = reinterpret_cast<start_mod_fn>(mod_library_function(library_, "start_mod"));
    uninstall_mod_ = reinterpret_cast<uninstall_mod_fn>(mod_library_function(library_, "uninstall_mod"));
    eval_js_code_ = reinterpret_cast<eval_js_code_fn>(mod_library_function(library_, "eval_js_code"));
    // eval_js_code is not required here: without it the mod still loads, and evaluations return
    // false.
    if (!start || !uninstall_mod_) {
      error_ = path_text(options_.plugin) + " does not export start_mod and uninstall_mod";
    } else {
      mod_ = start();
      if (!mod_) error_ = "start_mod returned no mod";
    }
    if (!mod_) {
      close_mod_library(library_);
      library_ = nullptr;
      return;
    }
    // run() compares updates_ with this number to tell whether the newly loaded mod has had an
    // update yet, and holds typed lines back until then.
    updates_at_load_ = updates_.load();
    host_log(LogLevel::Normal, L"[SimHost] Loaded mod {} {}\n", mod_->ModName, mod_->ModVersion);
    mod_->on_program_start();
  });
  if (!mod_) {
    host_log(LogLevel::Error, L"[SimHost] {}\n", platform::to_wide(error_));
    return false;
  }
  eval_client_ = std::make_unique<EvalClientMod>(eval_js_code_);
  return true;
}

void SimHost::unload() {
  if (!mod_) return;
  loading_.call([this] {
    uninstall_mod_(mod_);
    mod_ = nullptr;
    // The client holds a pointer into the library, so it goes before the library is closed.
    // Sources still in its queue are lost with it.
    eval_client_.reset();
  });
  // The library's code goes with it: first every callable it left with the host (callbacks, hooks,
  // key-down callables), then wait until no host thread is still inside one, then unload.
  const std::size_t dropped = drop_callables_since(callables_before_load_);
  // An empty call returns once the thread has finished what it was doing. loading_ needs none, as
  // the closing itself runs there.
  for (HostThread* thread : {&game_, &input_, &event_loop_}) thread->call([] {});
  loading_.call([this] {
    close_mod_library(library_);
    library_ = nullptr;
  });
  if (dropped > 0) host_log(LogLevel::Normal, L"[SimHost] Withdrew {} callable(s) the mod left registered\n", dropped);
  host_log(LogLevel::Normal, L"[SimHost] Unloaded mod\n");
}

// If loading fails, the host is left without a mod, but unreal_delivered_ keeps its value, so a
// later successful reload still delivers on_unreal_init.
bool SimHost::reload(const std::string& why) {
  host_log(LogLevel::Normal, L"[SimHost] Reloading the plug-in: {}\n", platform::to_wide(why));
  unload();
  if (!load()) return false;
  if (unreal_delivered_) unreal_ready();
  return true;
}

void SimHost::unreal_ready() {
  // Set even when no mod is loaded, so that one brought in later by reload() gets the event.
  // load() alone does not deliver it.
  unreal_delivered_ = true;
  if (!mod_) return;
  game_.call([this] { mod_->on_unreal_init(); });
}

void SimHost::update() {
  if (!mod_) return;
  // Counted before the callbacks run, so the number already includes the current update. Calls
  // without a mod are not counted.
  ++updates_;
  event_loop_.call([this] {
    mod_->on_update();
    // Runs after the plug-in's own update, in the same call, so queued sources see the state which
    // that update left.
    eval_client_->on_update();
  });
}

void SimHost::frame() {
  // fetch_add returns the old count, so the first frame is number 1. The time step is a fixed 1/60
  // s, whatever the real pace.
  game_.call([this] { demo_frame(frames_.fetch_add(1) + 1, 1.0f / 60.0f); });
}

void SimHost::press_key(std::uint8_t key, const KeyModifiers& modifiers) {
  input_.call([key, modifiers] { VorlinProgram::get_program().dispatch_keydown(key, modifiers); });
}

void SimHost::load_map(const std::string& map) {
  game_.call([map] {
    host_log(LogLevel::Normal, L"[SimHost] LoadMap {}\n", platform::to_wide(map));
    demo_load_map(platform::to_wide(map));
  });
}

std::size_t SimHost::collect_garbage() {
  std::size_t collected = 0;
  // The namespace must be spelled out: the bare name would find this member function and call it
  // again.
  game_.call([&] { collected = simhost::collect_garbage(); });
  return collected;
}

UObject* SimHost::load_object(const std::string& path) {
  UObject* result = nullptr;
  game_.call([&] { result = UObjectGlobals::StaticLoadObject(nullptr, nullptr, platform::to_wide(path)); });
  return result;
}

bool SimHost::bind_function(const std::string& path) {
  bool bound = false;
  game_.call([&] {
    // The search is limited to UFunction objects, which is what makes the cast below valid.
    UObject* found = UObjectGlobals::FindObject(UFunction::StaticClass(), nullptr, platform::to_wide(path));
    if (!found) return;
    static_cast<UFunction*>(found)->Bind();
    bound = true;
  });
  if (bound)
    host_log(LogLevel::Normal, L"[SimHost] Bound {}\n", platform::to_wide(path));
  else
    host_log(LogLevel::Warning, L"[SimHost] Cannot bind {}: no such function\n", platform::to_wide(path));
  return bound;
}

void SimHost::show_viewport() {
  std::vector<std::wstring> lines;
  std::size_t user_widgets = 0;
  // Lines and count are taken in one call on the game thread, so no frame comes between them.
  game_.call([&] {
    lines = describe_viewport();
    user_widgets = viewport_widgets().size();
  });
  host_log(LogLevel::Normal, L"[SimHost] Viewport after update {}: {} user widget(s)\n", updates_.load(), user_widgets);
  for (const std::wstring& line : lines) host_log(LogLevel::Normal, L"[SimHost]   {}\n", line);
}

bool SimHost::eval(std::string_view source, const char* name) {
  if (!mod_) return false;
  bool ok = false;
  event_loop_.call([&] { ok = eval_client_->evaluate(source, name); });
  return ok;
}

bool SimHost::eval_here(std::string_view source, const char* name) {
  // Runs on the caller's thread, unlike eval(). mod_ has to be tested as well, because unload()
  // leaves eval_js_code_ set after the library is closed.
  if (!mod_ || !eval_js_code_) return false;
  return eval_js_code_(source.data(), source.size(), name) != 0;
}

void SimHost::queue_eval(std::string source, std::string name, bool quiet) {
  // Without a loaded mod there is no client, and the source is dropped silently.
  if (eval_client_) eval_client_->queue(std::move(source), std::move(name), quiet);
}

// Returns the number of passes made, including those where no mod was loaded and update() did
// nothing. Plan entries are numbered from 1 within this run, independently of updates_.
std::uint64_t SimHost::run(const RunPlan& plan) {
  // Watching, a run goes on while the plug-in fails to load: the next save may mend it.
  if (!mod_ && !plan.watch) return 0;
  std::optional<ModsWatcher> watcher;
  if (plan.watch) watcher.emplace(options_.mods_directory, plan.watch_quiet_ms);
  // At 50 updates a second the period is 20 ms. A rate of zero or less gives 0, and the updates
  // then run without waiting.
  const double period_ms = plan.update_hz > 0 ? 1000.0 / plan.update_hz : 0.0;
  const double start_ms = platform::steady_ms();
  std::atomic<bool> running{true};

  // Game frames run beside the updates at the same rate, as the game loop does.
  std::thread frames([&] {
    double next = platform::steady_ms();
    while (running.load()) {
      frame();
      // Without a rate, frames are still spaced 1 ms apart so that they do not flood the game
      // thread.
      next += period_ms > 0 ? period_ms : 1.0;
      double wait = next - platform::steady_ms();
      if (wait > 0)
        platform::sleep_at_least(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(wait)));
    }
  });

  std::uint64_t ran = 0;
  double next = start_ms;
  for (std::uint64_t n = 1;; ++n) {
    if (plan.updates && ran >= *plan.updates) break;
    if (plan.seconds && platform::steady_ms() - start_ms >= *plan.seconds * 1000.0) break;
    if (plan.stop && plan.stop->load()) break;
    if (plan.console && plan.console->finished()) break;
    bool reloaded = false;
    // The result of a reload is not checked: after a failure the run goes on without a mod until a
    // later reload succeeds.
    for (std::uint64_t at : plan.reloads) {
      if (at != n) continue;
      reload("--reload at update " + std::to_string(n));
      reloaded = true;
    }
    if (auto changes = watcher ? watcher->poll(platform::steady_ms()) : std::nullopt) {
      reload(describe_changes(*changes));
      reloaded = true;
    }
    // A reload is a pause: the updates after it keep their pace instead of catching up.
    if (reloaded) next = platform::steady_ms();
    if (plan.unreal_ready_at == n) unreal_ready();
    for (const auto& m : plan.maps)
      if (m.update == n) load_map(m.map);
    for (const auto& b : plan.binds)
      if (b.update == n) bind_function(b.path);
    for (const auto& k : plan.keys)
      if (k.update == n) press_key(k.key, k.modifiers);
    // Queued ahead of update(), so these sources are evaluated within update n itself, after the
    // maps, binds and keys planned for it.
    for (const auto& e : plan.evals)
      if (e.update == n) queue_eval(e.source, e.name);
    // Typed lines wait until the engine has started and Unreal is ready (the mods load at that
    // update, before the lines run).
    if (plan.console && mod_ && unreal_delivered_ && updates_.load() > updates_at_load_)
      for (const std::string& line : plan.console->take())
        if (std::string source = console_source(line); !source.empty())
          queue_eval(std::move(source), "<console>", true);
    update();
    ++ran;
    for (std::uint64_t at : plan.show_ui)
      if (at == n) show_viewport();
    // The deadline moves by whole periods, so a late update shortens the next wait. With a period
    // of 10 ms, a first update of 14 ms is followed at once by the second; if that takes 4 ms, it
    // ends at 18 and waits 2.
    next += period_ms;
    double wait = next - platform::steady_ms();
    if (wait > 0)
      platform::sleep_at_least(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(wait)));
  }
  // The game goes on while the host unloads the mod: what the stop hands to the game thread runs.
  if (plan.unload_at_end) unload();
  // The frame thread uses locals of this call, so it is stopped and joined before they go away.
  running.store(false);
  frames.join();
  return ran;
}

}  // namespace simhost
