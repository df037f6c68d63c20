#pragma once
// The engine facade: exported functions between the mod object and the engine object, and the
// manifest of global API names.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define OSTREL_JS_EXPORT extern "C" __declspec(dllexport)
#define OSTREL_JS_CALL __stdcall
#else
#define OSTREL_JS_EXPORT extern "C" __attribute__((visibility("default")))
#define OSTREL_JS_CALL
#endif

namespace JSScript {
class JSMod;
}

// A heap cell holding the engine object's address.
struct EngineHandle {
  JSScript::JSMod* engine;
};

// One manifest row. A negative arity marks a row that is not a function.
struct GlobalApiEntry {
  const char* name;
  std::size_t name_size;  // including the terminator
  std::int32_t arity;
};

OSTREL_JS_EXPORT EngineHandle* OSTREL_JS_CALL ostrel_js_create();
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_js_destroy(EngineHandle* handle);
OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_eval(EngineHandle* handle, const char* source,
                                                            std::size_t length, const char* name);
OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_init_engine(EngineHandle* handle);
OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_is_initialized(EngineHandle* handle);
OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_load_scripts(EngineHandle* handle);
OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_tick(EngineHandle* handle);
OSTREL_JS_EXPORT std::size_t OSTREL_JS_CALL ostrel_js_global_api_count();
OSTREL_JS_EXPORT const char* OSTREL_JS_CALL ostrel_js_global_api_name(std::uint64_t index);
OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_global_api_arity(std::uint64_t index);
OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_global_api_is_function(std::uint64_t index);
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_javascript_support_anchor();

#if defined(OSTREL_TESTING_EXPORTS)
// Fault injection for the tests: the next count runtime creations fail, engine constructions
// throw, or job pumps throw (outside every tick phase's own handler).
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_fail_runtime_creation(std::uint32_t count);
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_fail_engine_construction(std::uint32_t count);
OSTREL_JS_EXPORT void OSTREL_JS_CALL ostrel_testing_throw_in_job_pumps(std::uint32_t count);
#endif
