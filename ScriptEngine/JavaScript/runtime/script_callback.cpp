#include "runtime/script_callback.h"

#include <string_view>

#include "runtime/runtime_state.h"

namespace JSScript {
namespace {

std::wstring wide_operation(const CallbackSite& site) {
  // Operation names are ASCII.
  const std::string_view text(site.operation);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

void note_callback_fault(RuntimeState* state, const CallbackSite& site) {
  if (state) record_failure(state->breakers, site.subsystem, wide_operation(site).c_str(), L"SEH exception");
}

void note_callback_exception(RuntimeState* state, JSContext* ctx, const CallbackSite& site, const std::string& detail) {
  // A budget interrupt counts too: a callback that keeps running out of time is failing.
  report_js_exception(ctx, site.report_label ? site.report_label : site.operation, detail);
  if (state) record_failure(state->breakers, site.subsystem, wide_operation(site).c_str(), L"JS exception");
}

void note_callback_success(RuntimeState* state, const CallbackSite& site) {
  if (state) record_success(state->breakers, site.subsystem);
}

}  // namespace JSScript
