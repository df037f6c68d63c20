#include "facade/manifest.h"

OSTREL_JS_EXPORT std::size_t OSTREL_JS_CALL ostrel_js_global_api_count() { return kGlobalApiManifest.size(); }

OSTREL_JS_EXPORT const char* OSTREL_JS_CALL ostrel_js_global_api_name(std::uint64_t index) {
  return index < kGlobalApiManifest.size() ? kGlobalApiManifest[index].name : nullptr;
}

OSTREL_JS_EXPORT std::int32_t OSTREL_JS_CALL ostrel_js_global_api_arity(std::uint64_t index) {
  return index < kGlobalApiManifest.size() ? kGlobalApiManifest[index].arity : -1;
}

OSTREL_JS_EXPORT std::uint8_t OSTREL_JS_CALL ostrel_js_global_api_is_function(std::uint64_t index) {
  return index < kGlobalApiManifest.size() && kGlobalApiManifest[index].arity >= 0;
}
