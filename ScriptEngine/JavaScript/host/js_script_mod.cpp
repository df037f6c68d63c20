#include "host/js_script_mod.h"

#include <condition_variable>
#include <exception>

#include "host/host_callbacks.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/limits.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

namespace JSScript {
namespace {

// The engine that eval_js_code reaches. Other mods call eval_js_code from any thread at any time,
// also while the host uninstalls this mod on its loading thread: an evaluation holds the engine in
// use from reading the handle until it returns, and withdrawing the handle waits for the uses in
// flight, so the engine is never destroyed under an evaluation.
class ActiveEngine {
 public:
  void publish(EngineHandle* handle) EXCLUDES(lock_) {
    MutexLock lock(lock_);
    handle_ = handle;
  }

  // Evaluations no longer reach handle (whatever is published, when null); returns once no
  // evaluation on another thread still uses it.
  void withdraw(EngineHandle* handle) EXCLUDES(lock_) {
    MutexLock lock(lock_);
    if (!handle || handle_ == handle) handle_ = nullptr;
    while (users_ > t_uses_) lock.wait(left_);
  }

  // Runs use(handle) with the published engine held in use; 0 when none is published.
  template <class Use>
  std::uint8_t with_engine(Use&& use) EXCLUDES(lock_) {
    EngineHandle* handle = nullptr;
    {
      MutexLock lock(lock_);
      if (!handle_) return 0;
      handle = handle_;
      ++users_;
    }
    ++t_uses_;
    const std::uint8_t result = use(handle);
    --t_uses_;
    {
      MutexLock lock(lock_);
      --users_;
    }
    left_.notify_all();
    return result;
  }

 private:
  Mutex lock_;
  std::condition_variable left_;
  EngineHandle* handle_ GUARDED_BY(lock_) = nullptr;
  std::uint32_t users_ GUARDED_BY(lock_) = 0;
  // Uses held by this thread: a withdrawal made inside an evaluation does not wait for itself.
  static thread_local std::uint32_t t_uses_;
};

thread_local std::uint32_t ActiveEngine::t_uses_ = 0;

ActiveEngine g_active_engine;

}  // namespace

JSScriptMod::JSScriptMod() {
  ModName = L"Ostrel.JavaScript";
  ModVersion = L"1.0.0";
  ModDescription = L"JavaScript scripting support via QuickJS engine";
  ModAuthors = L"Vorlin Community";
}

JSScriptMod::~JSScriptMod() {
  if (engine_handle) {
    g_active_engine.withdraw(engine_handle);
    ostrel_js_destroy(engine_handle);
    engine_handle = nullptr;
  }
  // The host unloads the library after this: nothing it keeps may point into our code.
  withdraw_host_callbacks();
}

void JSScriptMod::on_unreal_init() {
  log_normal(L"on_unreal_init called - Unreal is ready\n");
  unreal_ready.exchange(true);
}

void JSScriptMod::on_program_start() { log_normal(L"on_program_start called\n"); }

void JSScriptMod::on_update() {
  if (!engine_handle) return;
  ++update_count;
  const double now = platform::steady_ms();

  if (!engine_initialized) {
    log_normal(L"Initializing JS engine on event loop thread... (update#{})\n", update_count);
    const std::int32_t r = ostrel_js_init_engine(engine_handle);
    if (r == 1) {
      engine_initialized = true;
      engine_initialized_ms = platform::steady_ms();
      log_normal(L"JS engine initialized on event loop thread (took {:.1f}ms)\n", engine_initialized_ms - now);
    } else if (r == -1) {
      log_error(L"JS engine init SEH exception! Engine disabled.\n");
      g_active_engine.withdraw(engine_handle);
      ostrel_js_destroy(engine_handle);
      engine_handle = nullptr;
    } else {
      log_error(L"Failed to initialize JS engine\n");
    }
    return;
  }

  if (unreal_ready.load() && !scripts_loaded && ostrel_js_is_initialized(engine_handle)) {
    log_normal(L"Loading scripts on event loop thread... (update#{}, gap_since_init={:.1f}ms)\n", update_count,
               now - engine_initialized_ms);
    const std::int32_t r = ostrel_js_load_scripts(engine_handle);
    if (r == -1) {
      log_error(L"load_scripts SEH exception caught\n");
    } else if (r == 0) {
      log_normal(
          L"No local JS mods found; engine stays alive for external eval (e.g. Ostrel.Tavik). "
          L"Dispatchers will be registered lazily on first use.\n");
    }
    scripts_loaded = true;
  }

  if (scripts_loaded) {
    const double gap = now - last_update_ms;
    if (gap > kSlowUpdateGapMs && last_update_ms > 0.0)
      log_warning(L"[PERF] Slow event loop: {:.1f}ms since last update (update#{})\n", gap, update_count);
  }
  last_update_ms = now;

  if (engine_handle && ostrel_js_is_initialized(engine_handle)) {
    try {
      if (ostrel_js_tick(engine_handle) == 0) log_error(L"tick() SEH exception caught, engine still running\n");
    } catch (const std::exception& e) {
      log_error(L"tick() exception: {}\n", platform::to_wide(e.what()));
    } catch (...) {
      log_error(L"tick() unknown exception\n");
    }
  }

  const double elapsed = platform::steady_ms() - now;
  if (elapsed > kSlowTickMs) log_warning(L"[PERF] Tick took {:.1f}ms (update#{})\n", elapsed, update_count);
}

}  // namespace JSScript

using JSScript::JSScriptMod;
using JSScript::log_error;
using JSScript::log_normal;

OSTREL_JS_EXPORT CppUserModBase* OSTREL_JS_CALL start_mod() {
  log_normal(L"start_mod called\n");
  auto* mod = new JSScriptMod();
  log_normal(L"Mod loaded, waiting for event loop thread...\n");
  mod->engine_handle = ostrel_js_create();
  if (!mod->engine_handle) log_error(L"Engine facade could not be created; the mod stays inert\n");
  JSScript::g_active_engine.publish(mod->engine_handle);
  return mod;
}

OSTREL_JS_EXPORT void OSTREL_JS_CALL uninstall_mod(CppUserModBase* mod) {
  log_normal(L"uninstall_mod called\n");
  // Evaluations still running finish against the live engine before it goes.
  JSScript::g_active_engine.withdraw(nullptr);
  delete mod;
}

OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL eval_js_code(const char* source, std::size_t length, const char* name) {
  return JSScript::g_active_engine.with_engine([&](EngineHandle* engine) -> std::uint8_t {
    return ostrel_js_is_initialized(engine) ? ostrel_js_eval(engine, source, length, name) : 0;
  });
}
