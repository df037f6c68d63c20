#include "runtime/globals.h"

#include <array>
#include <string>
#include <utility>

#include "facade/facade.h"
#include "runtime/budget.h"
#include "runtime/file_functions.h"
#include "runtime/timers.h"
#include "platform/text.h"
#include "sdk/output.h"
#include "services/download.h"
#include "services/fetch.h"
#include "services/text_decoder.h"

namespace JSScript {

JSValue js_print(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::wstring text;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += L' ';
    if (const char* s = JS_ToCString(ctx, argv[i])) {
      text += platform::to_wide(s);
      JS_FreeCString(ctx, s);
    } else {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
  }
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] {}\n", text);
  return JS_UNDEFINED;
}

namespace {

// Row k of the manifest's function rows, for the placeholder's message.
const char* function_row_name(int k) {
  int seen = 0;
  for (std::uint64_t i = 0; i < ostrel_js_global_api_count(); ++i) {
    if (!ostrel_js_global_api_is_function(i)) continue;
    if (seen++ == k) return ostrel_js_global_api_name(i);
  }
  return "function";
}

// Stands in for a global whose implementation has not been written yet.
template <int K>
JSValue not_implemented(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return JS_ThrowInternalError(ctx, "%s is not implemented yet", function_row_name(K));
}

template <std::size_t... K>
constexpr std::array<JSCFunction*, sizeof...(K)> placeholder_table(std::index_sequence<K...>) {
  return {&not_implemented<static_cast<int>(K)>...};
}

// Implementation k serves the manifest's k-th function row.
std::array<JSCFunction*, kGlobalFunctionCount> implementation_table() {
  auto table = placeholder_table(std::make_index_sequence<kGlobalFunctionCount>{});
  table[0] = js_print;
  table[19] = js_with_exec_budget;
  table[20] = js_set_timeout;
  table[21] = js_set_interval;
  table[22] = js_clear_timer;
  table[23] = js_clear_timer;
  table[24] = js_fetch;
  table[25] = js_fetch_sync;
  table[29] = js_read_file;
  table[30] = js_write_file;
  table[31] = js_get_mods_directory;
  table[32] = js_get_game_directory;
  table[33] = js_download_file;
  table[34] = js_download_file_sync;
  return table;
}

}  // namespace

void register_globals(JSContext* ctx) {
  static const auto kImplementations = implementation_table();
  JSValue global = JS_GetGlobalObject(ctx);
  const std::size_t n = ostrel_js_global_api_count();
  int k = 0;
  if (n == 0) {
    Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Registered {} global functions, expected {}\n", 0,
                                    kGlobalFunctionCount);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (!ostrel_js_global_api_is_function(i)) continue;
      const char* name = ostrel_js_global_api_name(i);
      const std::int32_t arity = ostrel_js_global_api_arity(i);
      if (!name) {
        Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Skipping global API entry {} with null name\n", i);
        continue;
      }
      if (k == kGlobalFunctionCount) {
        Output::send<LogLevel::Error>(
            L"[Ostrel.JavaScript] Global API manifest lists more functions than the {} implementations\n",
            kGlobalFunctionCount);
        break;
      }
      JS_SetPropertyStr(ctx, global, name,
                        JS_NewCFunction2(ctx, kImplementations[k], name, arity, JS_CFUNC_generic, 0));
      ++k;
    }
    if (k != kGlobalFunctionCount)
      Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Registered {} global functions, expected {}\n", k,
                                      kGlobalFunctionCount);
  }

  JSValue vorlin = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, vorlin, "version", JS_NewString(ctx, "1.0.0"));
  JS_SetPropertyStr(ctx, vorlin, "configuration", JS_NewString(ctx, "Game__Shipping__Win64"));
  const char* vorlin_name = n > 0 ? ostrel_js_global_api_name(n - 1) : nullptr;
  JS_SetPropertyStr(ctx, global, vorlin_name ? vorlin_name : "Vorlin", vorlin);

  JS_SetPropertyStr(ctx, global, "TextDecoder",
                    JS_NewCFunction2(ctx, js_text_decoder, "TextDecoder", 1, JS_CFUNC_constructor_or_func, 0));
  JS_FreeValue(ctx, global);
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] Global functions registered\n");
}

}  // namespace JSScript
