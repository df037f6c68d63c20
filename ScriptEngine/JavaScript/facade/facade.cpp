#include "facade/facade.h"

#include <new>
#include <string>

#include "engine/js_mod.h"
#include "platform/fault_guard.h"
#include "runtime/log.h"

using JSScript::JSMod;
using JSScript::log_error;

namespace {

// The bridge owns the engine object and fences every call into it.

void log_create_failure() { log_error(L"Failed to create JSMod bridge instance\n"); }

JSMod* OSTREL_JS_CALL jsmod_bridge_create() {
  void* memory = ::operator new(sizeof(JSMod), std::nothrow);
  if (!memory) {
    log_create_failure();
    return nullptr;
  }
  try {
    return new (memory) JSMod();
  } catch (...) {
    log_create_failure();
    ::operator delete(memory);
    return nullptr;
  }
}

void OSTREL_JS_CALL jsmod_bridge_destroy(JSMod* engine) { delete engine; }

bool OSTREL_JS_CALL jsmod_bridge_eval(JSMod* engine, const char* source, std::size_t length, const char* name) {
  if (!engine || !source) return false;
  try {
    std::string text(source, length);
    std::string script_name = name ? name : "<eval>";
    return engine->execute_string(text, script_name);
  } catch (...) {
    log_error(L"eval bridge exception\n");
    return false;
  }
}

std::int32_t OSTREL_JS_CALL jsmod_bridge_init_engine(JSMod* engine) {
  if (!engine) return 0;
  bool ok = false;
  if (!platform::last_resort_guard([&] { ok = engine->init(); })) return -1;
  return ok ? 1 : 0;
}

bool OSTREL_JS_CALL jsmod_bridge_is_initialized(JSMod* engine) { return engine && engine->initialized; }

std::int32_t OSTREL_JS_CALL jsmod_bridge_load_scripts(JSMod* engine) {
  if (!engine) return 0;
  bool found = false;
  if (!platform::last_resort_guard([&] { found = engine->load_scripts(); })) return -1;
  return found ? 1 : 0;
}

std::int32_t OSTREL_JS_CALL jsmod_bridge_tick(JSMod* engine) {
  if (!engine) return 0;
  return platform::last_resort_guard([&] { engine->tick(); }) ? 1 : 0;
}

}  // namespace

OSTREL_JS_EXPORT EngineHandle* OSTREL_JS_CALL ostrel_js_create() {
  JSMod* engine = jsmod_bridge_create();
  if (!engine) return nullptr;
  auto* handle = new (std::nothrow) EngineHandle{engine};
  if (!handle) jsmod_bridge_destroy(engine);
  return handle;
}

OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_js_destroy(EngineHandle* handle) {
  if (!handle) return;
  jsmod_bridge_destroy(handle->engine);
  delete handle;
}

OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_eval(EngineHandle* handle, const char* source,
                                                            std::size_t length, const char* name) {
  if (!handle) return 0;
  return jsmod_bridge_eval(handle->engine, source, length, name);
}

OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_init_engine(EngineHandle* handle) {
  return handle ? jsmod_bridge_init_engine(handle->engine) : 0;
}

OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_is_initialized(EngineHandle* handle) {
  return handle && jsmod_bridge_is_initialized(handle->engine);
}

OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_load_scripts(EngineHandle* handle) {
  return handle ? jsmod_bridge_load_scripts(handle->engine) : 0;
}

OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_tick(EngineHandle* handle) {
  return handle ? jsmod_bridge_tick(handle->engine) : 0;
}

// Does nothing, on purpose: an exported symbol a host or a test can look up to tell that this
// library is the JavaScript plug-in and that it is loaded.
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_javascript_support_anchor() {}
