/*
 * Puts the native functions that scripts call on a context's global object. One constexpr table
 * pairs script-visible names with native functions; binding_problems compares it with the manifest
 * while compiling, and register_globals runs the same comparison on the manifest as the facade's
 * accessors report it. register_globals then walks the manifest, not the table, looks up each
 * function row by name and creates the script function with the manifest's arity. It finishes with
 * an object named after the manifest's last row and with TextDecoder.
 */
#include "runtime/globals.h"

#include <array>
#include <string_view>

#include "bridge/function_call.h"
#include "bridge/interface_search.h"
#include "bridge/object_creation.h"
#include "bridge/object_search.h"
#include "bridge/property_access.h"
#include "facade/manifest.h"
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
#include "platform/text.h"
#include "runtime/budget.h"
#include "runtime/file_functions.h"
#include "runtime/log_text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "runtime/timers.h"
#include "sdk/output.h"
#include "services/download.h"
#include "services/fetch.h"
#include "services/sound.h"
#include "services/text_decoder.h"

namespace JSScript {
namespace {

// Joins the arguments with single spaces and logs them as one line. With no arguments the line
// holds only the prefix.
JSValue print(JSContext* ctx, int argc, JSValueConst* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    // The space goes in before the conversion, so a dropped argument still leaves its gap: of
    // three arguments whose second does not convert, the first and third come out with two spaces
    // between them.
    if (i > 0) text += ' ';
    // An argument that does not convert adds nothing; an interrupt inside its conversion ends
    // the call. Each argument's text ends at its first zero byte.
    ScriptString s(ctx, argv[i]);
    if (s)
      text += s.c_str();
    else if (!drop_catchable_exception(ctx))
      return JS_EXCEPTION;
  }
  // The text is passed as an argument and not as the format, so braces in a script's message are
  // not taken for placeholders.
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] {}\n", wide_log_text(text));
  return JS_UNDEFINED;
}

// Every manifest function, bound by name. The order is the manifest's, for the reader; binding
// does not depend on it.
constexpr GlobalBinding kBindings[] = {
    {"print", js_print},
    {"FindFirstOf", js_find_first_of},
    {"FindAllOf", js_find_all_of},
    {"FindAllActorsWithInterface", js_find_all_actors_with_interface},
    {"StaticFindObject", js_static_find_object},
    {"LoadObject", js_load_object},
    {"ScanBlueprintWidgetsByInterface", js_scan_blueprint_widgets_by_interface},
    {"RegisterHook", js_register_hook},
    {"RegisterBindHook", js_register_bind_hook},
    {"RegisterLoadMapPreHook", js_register_load_map_pre_hook},
    {"RegisterLoadMapPostHook", js_register_load_map_post_hook},
    {"HookUFunction", js_hook_ufunction},
    {"UnregisterHook", js_unregister_hook},
    {"UnregisterBindHook", js_unregister_bind_hook},
    {"UnregisterLoadMapHook", js_unregister_load_map_hook},
    {"NotifyOnNewObject", js_notify_on_new_object},
    {"RegisterKeyBind", js_register_key_bind},
    {"CallFunction", js_call_function},
    {"CallFunctionEx", js_call_function_ex},
    {"__withExecBudget", js_with_exec_budget},
    {"setTimeout", js_set_timeout},
    {"setInterval", js_set_interval},
    {"clearTimeout", js_clear_timeout},
    {"clearInterval", js_clear_interval},
    {"fetch", js_fetch},
    {"fetchSync", js_fetch_sync},
    {"SigScan", js_sig_scan},
    {"PatchByte", js_patch_byte},
    {"ReadByte", js_read_byte},
    {"readFile", js_read_file},
    {"writeFile", js_write_file},
    {"getModsDirectory", js_get_mods_directory},
    {"getGameDirectory", js_get_game_directory},
    {"downloadFile", js_download_file},
    {"downloadFileSync", js_download_file_sync},
    {"playSoundFile", js_play_sound_file},
    {"stopSound", js_stop_sound},
    {"GetProperty", js_get_property},
    {"SetProperty", js_set_property},
    // The path forms are the same functions: both accept plain names and dotted paths.
    {"GetPropertyPath", js_get_property},
    {"SetPropertyPath", js_set_property},
    {"ApplyObjectPatch", js_apply_object_patch},
    {"BindDelegate", js_bind_delegate},
    {"UnbindDelegate", js_unbind_delegate},
    {"ClearDelegate", js_clear_delegate},
    {"RegisterProcessEventWatch", js_register_process_event_watch},
    {"BindDelegateCallback", js_bind_delegate_callback},
    {"UnbindDelegateCallback", js_unbind_delegate_callback},
    {"NewUObject", js_new_uobject},
    {"__umgDispatchSync", js_umg_dispatch_sync},
    {"__umgDispatchAsync", js_umg_dispatch_async},
    {"__umgCreateUserWidget", js_umg_create_user_widget},
    {"__umgCloneUserWidget", js_umg_clone_user_widget},
    {"__umgSetUserWidgetRoot", js_umg_set_user_widget_root},
    {"__umgConstructWidget", js_umg_construct_widget},
};

// Can run inside the static_assert below because everything it allocates is freed again within the
// constant expression. A manifest row may have a null name and is then skipped; a binding may not,
// since its name is compared as a string. Example: with function rows A and B, a row C of arity
// -1, and bindings A, A, C, the result holds three texts: A is bound more than once, B is bound to
// nothing, C is no function of the manifest.
constexpr std::vector<std::string> binding_problems(std::span<const GlobalApiEntry> manifest,
                                                    std::span<const GlobalBinding> bindings) {
  std::vector<std::string> problems;
  // Compares the characters, because name is a string_view; comparing two char pointers would miss
  // equal names stored at different addresses.
  auto bound_count = [&](std::string_view name) {
    int n = 0;
    for (const auto& b : bindings) n += name == b.name;
    return n;
  };
  for (const auto& row : manifest) {
    // A negative arity marks a row that is no function, so it needs no binding.
    if (row.arity < 0 || !row.name) continue;
    const int n = bound_count(row.name);
    if (n == 0) problems.push_back(std::string(row.name) + " is in the manifest but bound to nothing");
    if (n > 1) problems.push_back(std::string(row.name) + " is bound more than once");
  }
  // The opposite direction. A listed name that is bound twice was reported above and adds nothing
  // here; an unlisted one is reported once for each row that binds it.
  for (const auto& b : bindings) {
    bool listed = false;
    for (const auto& row : manifest)
      listed = listed || (row.arity >= 0 && row.name && std::string_view(row.name) == b.name);
    if (!listed) problems.push_back(std::string(b.name) + " is bound but is no function of the manifest");
  }
  return problems;
}

// Manifest and table have to change together: a function name added to only one of them stops the
// build here.
static_assert(binding_problems(kGlobalApiManifest, kBindings).empty(),
              "every function of the manifest is bound exactly once, and nothing else is bound");
// Ties the header's constant to the table, because register_globals measures its tally against
// that constant. Adding a global therefore also means raising the count.
static_assert(std::size(kBindings) == kGlobalFunctionCount);

// Stands in for a global whose implementation has not been written yet; magic is its row in
// kBindings.
JSValue not_implemented(JSContext* ctx, JSValueConst, int, JSValueConst*, int magic) {
  // magic is a result of binding_index that was checked to be non-negative, so it is a valid index
  // into kBindings.
  return JS_ThrowInternalError(ctx, "%s is not implemented yet", kBindings[magic].name);
}

// The row bound to a name, or -1.
int binding_index(std::string_view name) {
  // The first match is the only one, as the check above rejects a table that binds a name twice.
  for (std::size_t i = 0; i < std::size(kBindings); ++i)
    if (name == kBindings[i].name) return static_cast<int>(i);
  return -1;
}

// The manifest as the facade reports it.
std::vector<GlobalApiEntry> exported_manifest() {
  std::vector<GlobalApiEntry> rows;
  const std::size_t n = ostrel_js_global_api_count();
  for (std::size_t i = 0; i < n; ++i) {
    // The middle field counts the terminating zero: "fetch" gives 5 + 1 = 6, and a null name gives
    // 0.
    const char* name = ostrel_js_global_api_name(i);
    rows.push_back({name, name ? std::char_traits<char>::length(name) + 1 : 0, ostrel_js_global_api_arity(i)});
  }
  return rows;
}

}  // namespace

JSValue js_print(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "print"}, [&] { return print(ctx, argc, argv); });
}

std::span<const GlobalBinding> global_bindings() { return kBindings; }

std::vector<std::string> global_binding_problems(std::span<const GlobalApiEntry> manifest,
                                                 std::span<const GlobalBinding> bindings) {
  return binding_problems(manifest, bindings);
}

// Problems with the manifest are logged and do not stop the start: the functions that can be bound
// are still registered, and even an empty manifest leaves scripts with the version object and
// TextDecoder.
void register_globals(JSContext* ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  const std::size_t n = ostrel_js_global_api_count();
  int k = 0;
  if (n == 0) {
    Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Registered {} global functions, expected {}\n", 0,
                                    kGlobalFunctionCount);
  } else {
    for (const std::string& problem : binding_problems(exported_manifest(), kBindings))
      Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] Global API binding: {}\n", platform::to_wide(problem));
    for (std::size_t i = 0; i < n; ++i) {
      if (!ostrel_js_global_api_is_function(i)) continue;
      const char* name = ostrel_js_global_api_name(i);
      const std::int32_t arity = ostrel_js_global_api_arity(i);
      // Has to come before binding_index, whose string_view parameter cannot be built from null.
      if (!name) {
        Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Skipping global API entry {} with null name\n", i);
        continue;
      }
      const int row = binding_index(name);
      if (row < 0) continue;  // reported above
      const GlobalBinding& binding = kBindings[row];
      // A null function in the table selects the placeholder, which receives the row as its magic
      // value and can so name the global in its error. Either way the manifest's arity becomes the
      // function's length in script.
      JSValue function = binding.function
                             ? JS_NewCFunction2(ctx, binding.function, name, arity, JS_CFUNC_generic, 0)
                             : JS_NewCFunctionMagic(ctx, not_implemented, name, arity, JS_CFUNC_generic_magic, row);
      // JS_SetPropertyStr takes over the reference to the value, so function must not be freed
      // here.
      JS_SetPropertyStr(ctx, global, name, function);
      ++k;
    }
    // Rows skipped for a null name or a missing binding are not in k: if one of 55 is skipped, k
    // is 54 and the warning appears.
    if (k != kGlobalFunctionCount)
      Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] Registered {} global functions, expected {}\n", k,
                                      kGlobalFunctionCount);
  }

  JSValue vorlin = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, vorlin, "version", JS_NewString(ctx, "1.0.0"));
  JS_SetPropertyStr(ctx, vorlin, "configuration", JS_NewString(ctx, "Game__Shipping__Win64"));
  // The object takes its global name from the manifest's last row, whatever that row is, so its
  // row has to stay last. A function row appended after it would have its function overwritten by
  // this object.
  const char* vorlin_name = n > 0 ? ostrel_js_global_api_name(n - 1) : nullptr;
  JS_SetPropertyStr(ctx, global, vorlin_name ? vorlin_name : "Vorlin", vorlin);

  // No manifest function, so it is neither in the table nor counted in k. The constructor_or_func
  // kind lets scripts call it with or without new.
  JS_SetPropertyStr(ctx, global, "TextDecoder",
                    JS_NewCFunction2(ctx, js_text_decoder, "TextDecoder", 1, JS_CFUNC_constructor_or_func, 0));
  // Only the reference from JS_GetGlobalObject is left to release; the values set above now belong
  // to their objects.
  JS_FreeValue(ctx, global);
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] Global functions registered\n");
}

}  // namespace JSScript
