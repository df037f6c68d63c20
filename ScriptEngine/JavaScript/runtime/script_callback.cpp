#include "runtime/script_callback.h"

#include <string_view>

namespace JSScript {
namespace {

std::wstring wide_operation(const CallbackSite& site) {
  // Operation names are ASCII.
  const std::string_view text(site.operation);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

void note_callback_fault(JSMod* engine, const CallbackSite& site) {
  if (engine) record_failure(*engine, site.subsystem, wide_operation(site).c_str(), L"SEH exception");
}

void note_callback_exception(JSMod* engine, JSContext* ctx, const CallbackSite& site, const std::string& detail) {
  // A budget interrupt counts too: a callback that keeps running out of time is failing.
  report_js_exception(ctx, site.report_label ? site.report_label : site.operation, detail);
  if (engine) record_failure(*engine, site.subsystem, wide_operation(site).c_str(), L"JS exception");
}

void note_callback_success(JSMod* engine, const CallbackSite& site) {
  if (engine) record_success(*engine, site.subsystem);
}

}  // namespace JSScript
