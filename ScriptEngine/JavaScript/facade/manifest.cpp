// The manifest the facade exports: the rows of the global API table.
#include "facade/facade.h"

#include "engine/globals.h"

OSTREL_JS_EXPORT std::size_t OSTREL_JS_CALL ostrel_js_global_api_count() { return JSScript::global_api().size(); }

OSTREL_JS_EXPORT const char* OSTREL_JS_CALL ostrel_js_global_api_name(std::uint64_t index) {
  return index < JSScript::global_api().size() ? JSScript::global_api()[index].manifest.name : nullptr;
}

OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_global_api_arity(std::uint64_t index) {
  return index < JSScript::global_api().size() ? JSScript::global_api()[index].manifest.arity : -1;
}

OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_global_api_is_function(std::uint64_t index) {
  return index < JSScript::global_api().size() && JSScript::global_api()[index].manifest.arity >= 0;
}
