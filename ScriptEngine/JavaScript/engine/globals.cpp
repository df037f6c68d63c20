#include "engine/globals.h"

#include <array>
#include <string_view>

#include "gamethread/function_dispatch.h"
#include "gamethread/umg_widgets.h"
#include "hooks/bind_hooks.h"
#include "hooks/delegates.h"
#include "hooks/key_binds.h"
#include "hooks/load_map_hooks.h"
#include "hooks/new_object_watch.h"
#include "hooks/process_event_watch.h"
#include "hooks/ufunction_hooks.h"
#include "memory/byte_access.h"
#include "memory/sig_scan.h"
#include "objects/function_call.h"
#include "objects/interface_search.h"
#include "objects/object_creation.h"
#include "objects/object_search.h"
#include "objects/property_access.h"
#include "platform/text.h"
#include "runtime/budget.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "services/download.h"
#include "services/fetch.h"
#include "services/file_functions.h"
#include "services/sound_functions.h"
#include "services/text_decoder.h"
#include "services/timers.h"

namespace JSScript {
namespace {

JSValue print(JSContext* ctx, int argc, JSValueConst* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += ' ';
    // An argument that does not convert adds nothing; an interrupt inside its conversion ends
    // the call. Each argument's text ends at its first zero byte.
    ScriptString s(ctx, argv[i]);
    if (s)
      text += s.c_str();
    else if (!drop_catchable_exception(ctx))
      return JS_EXCEPTION;
  }
  log_normal(L"{}\n", wide_log_text(text));
  return JS_UNDEFINED;
}

// The global API in its fixed order: each function's name, declared arity and implementation,
// then the Vorlin object's row (no function, arity -1). The facade exports the names and arities of
// this table, and register_globals installs each row's own function under its name.
template <std::size_t N>
constexpr GlobalApiRow row(const char (&name)[N], std::int32_t arity, JSCFunction* function) {
  return {{name, N, arity}, function};
}

constexpr GlobalApiRow kGlobalApi[] = {
    row("print", 1, js_print),
    row("FindFirstOf", 1, js_find_first_of),
    row("FindAllOf", 1, js_find_all_of),
    row("FindAllActorsWithInterface", 1, js_find_all_actors_with_interface),
    row("StaticFindObject", 1, js_static_find_object),
    row("LoadObject", 1, js_load_object),
    row("ScanBlueprintWidgetsByInterface", 2, js_scan_blueprint_widgets_by_interface),
    row("RegisterHook", 3, js_register_hook),
    row("RegisterBindHook", 3, js_register_bind_hook),
    row("RegisterLoadMapPreHook", 1, js_register_load_map_pre_hook),
    row("RegisterLoadMapPostHook", 1, js_register_load_map_post_hook),
    row("HookUFunction", 3, js_hook_ufunction),
    row("UnregisterHook", 2, js_unregister_hook),
    row("UnregisterBindHook", 2, js_unregister_bind_hook),
    row("UnregisterLoadMapHook", 1, js_unregister_load_map_hook),
    row("NotifyOnNewObject", 2, js_notify_on_new_object),
    row("RegisterKeyBind", 3, js_register_key_bind),
    row("CallFunction", 3, js_call_function),
    row("CallFunctionEx", 3, js_call_function_ex),
    row("__withExecBudget", 2, js_with_exec_budget),
    row("setTimeout", 2, js_set_timeout),
    row("setInterval", 2, js_set_interval),
    row("clearTimeout", 1, js_clear_timeout),
    row("clearInterval", 1, js_clear_interval),
    row("fetch", 2, js_fetch),
    row("fetchSync", 2, js_fetch_sync),
    row("SigScan", 1, js_sig_scan),
    row("PatchByte", 2, js_patch_byte),
    row("ReadByte", 1, js_read_byte),
    row("readFile", 1, js_read_file),
    row("writeFile", 2, js_write_file),
    row("getModsDirectory", 0, js_get_mods_directory),
    row("getGameDirectory", 0, js_get_game_directory),
    row("downloadFile", 3, js_download_file),
    row("downloadFileSync", 3, js_download_file_sync),
    row("playSoundFile", 2, js_play_sound_file),
    row("stopSound", 0, js_stop_sound),
    row("GetProperty", 2, js_get_property),
    row("SetProperty", 3, js_set_property),
    // The path forms are the same functions: both accept plain names and dotted paths.
    row("GetPropertyPath", 2, js_get_property),
    row("SetPropertyPath", 3, js_set_property),
    row("ApplyObjectPatch", 2, js_apply_object_patch),
    row("BindDelegate", 4, js_bind_delegate),
    row("UnbindDelegate", 4, js_unbind_delegate),
    row("ClearDelegate", 2, js_clear_delegate),
    row("RegisterProcessEventWatch", 2, js_register_process_event_watch),
    row("BindDelegateCallback", 3, js_bind_delegate_callback),
    row("UnbindDelegateCallback", 1, js_unbind_delegate_callback),
    row("NewUObject", 2, js_new_uobject),
    row("__umgDispatchSync", 1, js_umg_dispatch_sync),
    row("__umgDispatchAsync", 1, js_umg_dispatch_async),
    row("__umgCreateUserWidget", 3, js_umg_create_user_widget),
    row("__umgCloneUserWidget", 2, js_umg_clone_user_widget),
    row("__umgSetUserWidgetRoot", 2, js_umg_set_user_widget_root),
    row("__umgConstructWidget", 2, js_umg_construct_widget),
    row("Vorlin", -1, nullptr),
};

constexpr bool names_are_unique(std::span<const GlobalApiRow> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j)
      if (std::string_view(rows[i].manifest.name) == rows[j].manifest.name) return false;
  return true;
}
constexpr std::size_t function_rows(std::span<const GlobalApiRow> rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.manifest.arity >= 0;
  return n;
}
static_assert(names_are_unique(kGlobalApi), "each global has one row");
static_assert(function_rows(kGlobalApi) == kGlobalFunctionCount && std::size(kGlobalApi) == kGlobalFunctionCount + 1,
              "every row but the last is a function");
static_assert(kGlobalApi[kGlobalFunctionCount].manifest.arity < 0);

}  // namespace

JSValue js_print(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "print"}, [&] { return print(ctx, argc, argv); });
}

std::span<const GlobalApiRow> global_api() { return kGlobalApi; }

void register_globals(JSContext* ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  const std::size_t n = ostrel_js_global_api_count();
  int k = 0;
  if (n == 0) {
    log_warning(L"Registered {} global functions, expected {}\n", 0, kGlobalFunctionCount);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (!ostrel_js_global_api_is_function(i)) continue;
      const char* name = ostrel_js_global_api_name(i);
      if (!name) {
        log_warning(L"Skipping global API entry {} with null name\n", i);
        continue;
      }
      // The exported row i is the table's row i: its own implementation.
      JSValue function =
          JS_NewCFunction2(ctx, kGlobalApi[i].function, name, ostrel_js_global_api_arity(i), JS_CFUNC_generic, 0);
      JS_SetPropertyStr(ctx, global, name, function);
      ++k;
    }
    if (k != kGlobalFunctionCount)
      log_warning(L"Registered {} global functions, expected {}\n", k, kGlobalFunctionCount);
  }

  JSValue vorlin = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, vorlin, "version", JS_NewString(ctx, "1.0.0"));
  JS_SetPropertyStr(ctx, vorlin, "configuration", JS_NewString(ctx, "Game__Shipping__Win64"));
  const char* vorlin_name = n > 0 ? ostrel_js_global_api_name(n - 1) : nullptr;
  JS_SetPropertyStr(ctx, global, vorlin_name ? vorlin_name : "Vorlin", vorlin);

  JS_SetPropertyStr(ctx, global, "TextDecoder",
                    JS_NewCFunction2(ctx, js_text_decoder, "TextDecoder", 1, JS_CFUNC_constructor_or_func, 0));
  JS_FreeValue(ctx, global);
  log_normal(L"Global functions registered\n");
}

}  // namespace JSScript
