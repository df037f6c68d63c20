#include "gamethread/umg_widgets.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/js_mod.h"
#include "gamethread/dispatcher.h"
#include "gamethread/game_thread_arguments.h"
#include "objects/function_call.h"
#include "objects/host_guard.h"
#include "objects/parameter_block.h"
#include "objects/property_kinds.h"
#include "objects/property_marshal.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/property.h"
#include "sdk/seh.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

constexpr Boundary kCreateUserWidget{.name = "__umgCreateUserWidget", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kCloneUserWidget{.name = "__umgCloneUserWidget", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kConstructWidget{.name = "__umgConstructWidget", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kSetUserWidgetRoot{.name = "__umgSetUserWidgetRoot", .unknown_log_line = kUnknownExceptionLogLine};

// The object flag of everything the widget functions make: transient, never saved.
constexpr EObjectFlags kWidgetFlags = RF_Transient;

// ---------------------------------------------------------------------------------------------
// Arguments (event-loop thread)

// Whether the object is an instance of the UMG class of that path. The engine takes whatever it is
// handed for a widget as one, and would crash the next time it walks the widgets.
bool is_instance_of(UObject* object, std::wstring_view class_path) {
  bool yes = false;
  guarded_host_call(L"UMGInstanceTest", [&] {
    const UObject* cls = UObjectGlobals::FindObject(nullptr, nullptr, class_path);
    const UClass* own = object->GetClassPrivate();
    yes = cls && own && own->IsChildOf(reinterpret_cast<const UStruct*>(cls));
  });
  return yes;
}

constexpr std::wstring_view kWidgetClass = L"/Script/UMG.Widget";

// required_object, for an object that must also be an instance of a UMG class.
JSValue required_widget(JSContext* ctx, JSValueConst value, const char* not_an_object, const char* function,
                        const char* stale, std::wstring_view class_path, const char* wrong_class, UObject*& out) {
  if (JSValue error = required_object(ctx, value, not_an_object, function, stale, out); JS_IsException(error))
    return error;
  if (!is_instance_of(out, class_path)) {
    out = nullptr;
    return JS_ThrowTypeError(ctx, "%s: %s", function, wrong_class);
  }
  return JS_UNDEFINED;
}

// What a waiting widget function gives for its operation's result: the new object, or its failure.
JSValue made_object(JSContext* ctx, void* made, const char* function) {
  if (!made) return JS_ThrowInternalError(ctx, "%s failed", function);
  return wrap_uobject(ctx, static_cast<UObject*>(made));
}

// A class path, or a wrapper of a class. The object found is used as a class; the game thread
// tests that it is one before anything is made of it.
JSValue resolve_widget_class(JSContext* ctx, JSValueConst value, const char* function, UClass*& out) {
  out = nullptr;
  if (JS_IsString(value)) {
    ScriptString text(ctx, value);
    if (!text) return conversion_failure(ctx, (std::string(function) + ": invalid class path string").c_str());
    const std::wstring path = engine_name(text);
    const std::wstring_view view = path;
    UObject* found = nullptr;
    guarded_host_call(L"UMGResolveWidgetClass", [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, view); });
    if (!found) {
      log_error(L"{}: class not found: {}\n", platform::to_wide(function), wide_log_text(path));
      return JS_ThrowReferenceError(ctx, "%s: class not found", function);
    }
    out = reinterpret_cast<UClass*>(found);
    return JS_UNDEFINED;
  }
  UObject* object = nullptr;
  const std::string not_a_class = std::string(function) + ": expected widget class path string or UClass object";
  if (JSValue error = required_object(ctx, value, not_a_class.c_str(), function, ": UClass pointer is stale", object);
      JS_IsException(error))
    return error;
  out = reinterpret_cast<UClass*>(object);
  return JS_UNDEFINED;
}

// The first object of the first class found, searched on the script thread as FindFirstOf does.
UObject* find_first_of(std::initializer_list<const wchar_t*> class_names) {
  for (const wchar_t* name : class_names) {
    UObject* found = nullptr;
    guarded_host_call(L"FindFirstOf", [&] { found = UObjectGlobals::FindFirstOf(name); });
    if (found) return found;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Engine operations (game thread). Engine memory is touched through guarded reads and writes and
// guarded host calls; the logger never throws.

bool is_class(UClass* cls) {
  bool yes = false;
  return guarded_host_call(L"UMGClassTest", [&] { yes = cls->IsA(UClass::StaticClass()); }) && yes;
}

UObject* find_object(std::wstring_view path) {
  UObject* found = nullptr;
  guarded_host_call(L"UMGFindObject", [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, path); });
  return found;
}

// A widget tree holds widgets only.
bool is_widget_class(UClass* cls) {
  auto* widget = reinterpret_cast<UClass*>(find_object(kWidgetClass));
  bool yes = false;
  return widget && guarded_host_call(L"UMGWidgetClassTest", [&] { yes = cls->IsChildOf(widget); }) && yes;
}

// StaticConstructObject under a guard that contains a fault and any exception. faulted tells the
// two failures apart.
UObject* construct(const FStaticConstructObjectParameters& params, bool* faulted = nullptr) {
  UObject* made = nullptr;
  bool ok = false;
  try {
    ok = guarded_host_call(L"UMGConstruct", [&] { made = UObjectGlobals::StaticConstructObject(params); });
  } catch (...) {
  }
  if (faulted) *faulted = !ok;
  return ok ? made : nullptr;
}

// The default object of the widget blueprint library, made when the class has none yet.
UObject* find_widget_blueprint_library() {
  if (UObject* cdo = find_object(L"/Script/UMG.Default__WidgetBlueprintLibrary")) return cdo;
  auto* cls = reinterpret_cast<UClass*>(find_object(L"/Script/UMG.WidgetBlueprintLibrary"));
  if (!cls || !is_class(cls)) return nullptr;
  UObject* cdo = nullptr;
  try {
    guarded_host_call(L"UMGLibraryDefaults", [&] {
      cdo = cls->GetClassDefaultObject();
      if (!cdo) cdo = cls->CreateDefaultObject();
    });
  } catch (...) {
    return nullptr;
  }
  return cdo;
}

bool is_object_typed(const FProperty* p) { return p->IsA(FObjectPropertyBase::StaticClass()); }

// Stores the object into the parameter of that exact name (case and length count). False when
// the function has no such parameter, or it is not object-typed.
bool set_object_parameter(UFunction* function, void* buffer, std::wstring_view name, UObject* object) {
  for (const FProperty* p = first_struct_member(function); p; p = next_struct_member(p)) {
    if (!p->HasAnyPropertyFlags(CPF_Parm) || p->HasAnyPropertyFlags(CPF_ReturnParm)) continue;
    if (p->GetName() != name) continue;
    if (!is_object_typed(p) || !can_refer_to(p, object)) return false;
    static_cast<const FObjectPropertyBase*>(p)->SetObjectPropertyValue(p->ContainerPtrToValuePtr<void>(buffer), object);
    return true;
  }
  return false;
}

void* create_user_widget_on_game_thread(UClass* cls, UObject* context, UObject* player) {
  if (!is_object_live(cls) || !is_class(cls) || !is_object_live(context) || (player && !is_object_live(player)))
    return nullptr;
  UObject* library = find_widget_blueprint_library();
  if (!library) {
    log_error(L"__umgCreateUserWidget: failed to resolve WidgetBlueprintLibrary CDO\n");
    return nullptr;
  }
  UFunction* create = find_function(library, L"Create");
  if (!create) {
    log_error(L"__umgCreateUserWidget: WidgetBlueprintLibrary.Create not found\n");
    return nullptr;
  }
  const std::size_t size = parms_size_of(create).value_or(0);
  if (size == 0) {
    log_error(L"__umgCreateUserWidget: invalid params size for WidgetBlueprintLibrary.Create\n");
    return nullptr;
  }
  ParameterBlock block;
  try {
    block = ParameterBlock(size);
  } catch (const std::bad_alloc&) {
    log_error(L"__umgCreateUserWidget: failed to allocate params memory\n");
    return nullptr;
  }
  set_object_parameter(create, block.data(), L"WorldContextObject", context);
  if (!set_object_parameter(create, block.data(), L"WidgetType", cls)) {
    log_error(L"__umgCreateUserWidget: failed to bind WidgetType parameter\n");
    return nullptr;
  }
  set_object_parameter(create, block.data(), L"OwningPlayer", player);
  if (!Seh::SafeProcessEvent(library, create, block.data())) {
    log_error(L"__umgCreateUserWidget: WidgetBlueprintLibrary.Create crashed during ProcessEvent\n");
    return nullptr;
  }
  const FProperty* result = create->GetReturnProperty();
  if (!result || !is_object_typed(result)) return nullptr;
  return static_cast<const FObjectPropertyBase*>(result)->GetObjectPropertyValue(
      result->ContainerPtrToValuePtr<void>(block.data()));
}

void* clone_user_widget_on_game_thread(UObject* source, UObject* given_outer) {
  if (!is_object_live(source)) return nullptr;
  UClass* cls = source->GetClass();
  if (!cls || !is_object_live(cls)) {
    log_error(L"__umgCloneUserWidget: source widget class is unavailable\n");
    return nullptr;
  }
  UObject* outer = given_outer && is_object_live(given_outer) ? given_outer : nullptr;
  if (!outer && given_outer) return nullptr;  // the outer it was told to use is gone: nothing is made elsewhere
  if (!outer) {
    UObject* source_outer = source->GetOuter();
    if (source_outer && is_object_live(source_outer)) outer = source_outer;
  }
  if (!outer) outer = find_first_of({L"GameInstance", L"PlayerController", L"World"});
  if (!outer) {
    log_error(L"__umgCloneUserWidget: failed to resolve clone outer\n");
    return nullptr;
  }
  FStaticConstructObjectParameters params(cls);
  params.Outer = outer;
  params.SetFlags = kWidgetFlags;
  params.bCopyTransientsFromClassDefaults = false;
  params.bAssumeTemplateIsArchetype = false;
  params.Template = source;
  bool faulted = false;
  UObject* made = construct(params, &faulted);
  if (faulted) {
    log_error(L"__umgCloneUserWidget: StaticConstructObject with template crashed\n");
    return nullptr;
  }
  if (!made) log_error(L"__umgCloneUserWidget: StaticConstructObject with template returned nullptr\n");
  return made;
}

// The log texts and result codes of the two operations that need a user widget's tree.
struct TreeTexts {
  const wchar_t* no_property;
  const wchar_t* creating;
  const wchar_t* no_class;
  const wchar_t* not_created;
  const wchar_t* created;
};
constexpr TreeTexts kConstructTreeTexts{
    L"__umgConstructWidget: WidgetTree property not found\n",
    L"__umgConstructWidget: WidgetTree is null, creating one...\n",
    L"__umgConstructWidget: WidgetTree class not found\n",
    L"__umgConstructWidget: Failed to create WidgetTree\n",
    L"__umgConstructWidget: WidgetTree created and assigned\n",
};
constexpr TreeTexts kSetRootTreeTexts{
    L"__umgSetUserWidgetRoot: WidgetTree property not found on UserWidget\n",
    L"__umgSetUserWidgetRoot: WidgetTree is null, creating one...\n",
    L"__umgSetUserWidgetRoot: WidgetTree class not found\n",
    L"__umgSetUserWidgetRoot: Failed to create WidgetTree\n",
    L"__umgSetUserWidgetRoot: WidgetTree created and assigned\n",
};

// Codes of the set-root operation; faulted is none of them: the operation then gives no result.
enum class TreeOutcome : std::uintptr_t {
  ok = 0,
  no_property = 1,
  no_class = 2,
  not_created = 3,
  no_root_property = 4,
  faulted,
};

// The address of a named property of the object, or null; faulted when looking it up faulted (a
// class whose memory is gone), which is no answer at all.
void* property_address(UObject* object, std::wstring_view name, bool& faulted) {
  void* slot = nullptr;
  faulted = !guarded_host_call(L"UMGPropertyAddress", [&] { slot = object->GetValuePtrByPropertyNameInChain(name); });
  return slot;
}

// The user widget's widget tree, made and stored when its slot is empty.
TreeOutcome widget_tree_of(UObject* user_widget, const TreeTexts& texts, UObject*& tree) {
  tree = nullptr;
  bool faulted = false;
  void* slot = property_address(user_widget, L"WidgetTree", faulted);
  if (faulted) return TreeOutcome::faulted;
  if (!slot) {
    log_error(texts.no_property);
    return TreeOutcome::no_property;
  }
  if (!platform::guarded_load(slot, tree)) return TreeOutcome::faulted;
  if (tree && is_object_live(tree)) return TreeOutcome::ok;
  log_warning(texts.creating);
  auto* tree_class = reinterpret_cast<UClass*>(find_object(L"/Script/UMG.WidgetTree"));
  if (!tree_class || !is_class(tree_class)) {
    log_error(texts.no_class);
    return TreeOutcome::no_class;
  }
  FStaticConstructObjectParameters params(tree_class);
  params.Outer = user_widget;
  tree = construct(params);
  if (!tree || !platform::guarded_store(slot, tree)) {
    tree = nullptr;
    log_error(texts.not_created);
    return TreeOutcome::not_created;
  }
  log_normal(texts.created);
  return TreeOutcome::ok;
}

void* construct_widget_on_game_thread(UObject* user_widget, const std::wstring& class_path) {
  if (!is_object_live(user_widget)) return nullptr;
  UObject* tree = nullptr;
  if (widget_tree_of(user_widget, kConstructTreeTexts, tree) != TreeOutcome::ok) return nullptr;
  auto* cls = reinterpret_cast<UClass*>(find_object(class_path));
  if (!cls || !is_class(cls)) {
    log_error(L"__umgConstructWidget: class not found: {}\n", class_path);
    return nullptr;
  }
  if (!is_widget_class(cls)) {
    log_error(L"__umgConstructWidget: class is not a widget class: {}\n", class_path);
    return nullptr;
  }
  FStaticConstructObjectParameters params(cls);
  params.Outer = tree;
  params.SetFlags = kWidgetFlags;
  UObject* made = construct(params);
  if (!made) {
    log_error(L"__umgConstructWidget: StaticConstructObject failed\n");
    return nullptr;
  }
  log_normal(L"__umgConstructWidget: created widget of class {}\n", class_path);
  return made;
}

// The set-root operation's code travels as code + 1, so that it is never the null that the
// dispatcher gives for a timeout or a fault, and success can be told from both.
void* encode(TreeOutcome code) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code) + 1); }
TreeOutcome decode(void* result) { return static_cast<TreeOutcome>(reinterpret_cast<std::uintptr_t>(result) - 1); }

void* set_user_widget_root_on_game_thread(UObject* user_widget, UObject* root) {
  // Gone meanwhile, or a fault: nothing was set, and there is no code to give. The caller hears it
  // as the failure it also hears after a timeout.
  if (!is_object_live(user_widget) || !is_object_live(root)) return nullptr;
  UObject* tree = nullptr;
  const TreeOutcome outcome = widget_tree_of(user_widget, kSetRootTreeTexts, tree);
  if (outcome == TreeOutcome::faulted) return nullptr;
  if (outcome != TreeOutcome::ok) return encode(outcome);
  bool faulted = false;
  void* slot = property_address(tree, L"RootWidget", faulted);
  if (faulted) return nullptr;
  if (!slot) {
    log_error(L"__umgSetUserWidgetRoot: RootWidget property not found on WidgetTree\n");
    return encode(TreeOutcome::no_root_property);
  }
  if (!platform::guarded_store(slot, root)) return nullptr;
  log_normal(L"__umgSetUserWidgetRoot: RootWidget set successfully\n");
  return encode(TreeOutcome::ok);
}

// ---------------------------------------------------------------------------------------------
// Script functions

JSValue create_user_widget(JSContext* ctx, int argc, JSValueConst* argv) {
  constexpr const char* kName = "__umgCreateUserWidget";
  if (argc < 1)
    return JS_ThrowTypeError(ctx,
                             "__umgCreateUserWidget requires: widgetClass [, worldContextObject [, owningPlayer]]");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  UClass* cls = nullptr;
  if (JSValue error = resolve_widget_class(ctx, argv[0], kName, cls); JS_IsException(error)) return error;

  UObject* context = nullptr;
  UObject* player = nullptr;
  if (argc >= 2 && object_argument(ctx, argv[1], context) == ObjectArgument::stale)
    return throw_internal(ctx, kName, ": world context UObject pointer is stale");
  if (argc >= 3 && object_argument(ctx, argv[2], player) == ObjectArgument::stale)
    return throw_internal(ctx, kName, ": owning player UObject pointer is stale");

  if (context) {
    if (!player) player = find_first_of({L"PlayerController"});
  } else if (player) {
    context = player;
  } else {
    context = find_first_of({L"GameInstance", L"PlayerController", L"World"});
    player = find_first_of({L"PlayerController"});
    if (!context) return throw_internal(ctx, kName, ": could not resolve a world context object");
  }

  if (JSValue error = require_dispatcher(ctx, *engine, kName); JS_IsException(error)) return error;
  void* made = engine->umg_dispatcher.dispatch_sync(
      [cls, context, player]() -> void* { return create_user_widget_on_game_thread(cls, context, player); });
  return made_object(ctx, made, kName);
}

JSValue clone_user_widget(JSContext* ctx, int argc, JSValueConst* argv) {
  constexpr const char* kName = "__umgCloneUserWidget";
  if (argc < 1) return JS_ThrowTypeError(ctx, "__umgCloneUserWidget requires: sourceWidget [, outerObject]");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  UObject* source = nullptr;
  if (JSValue error = required_object(ctx, argv[0], "__umgCloneUserWidget: sourceWidget must be a UObject", kName,
                                      ": sourceWidget UObject pointer is stale", source);
      JS_IsException(error))
    return error;
  UObject* outer = nullptr;
  if (argc >= 2 && object_argument(ctx, argv[1], outer) == ObjectArgument::stale)
    return throw_internal(ctx, kName, ": outer UObject pointer is stale");
  if (JSValue error = require_dispatcher(ctx, *engine, kName); JS_IsException(error)) return error;
  void* made = engine->umg_dispatcher.dispatch_sync(
      [source, outer]() -> void* { return clone_user_widget_on_game_thread(source, outer); });
  return made_object(ctx, made, kName);
}

// The user widget of __umgConstructWidget and __umgSetUserWidgetRoot.
JSValue user_widget_argument(JSContext* ctx, JSValueConst value, const char* function, UObject*& out) {
  return required_object(ctx, value, "First argument must be a UObject (UserWidget)", function,
                         ": UserWidget pointer is stale", out);
}

JSValue construct_widget(JSContext* ctx, int argc, JSValueConst* argv) {
  constexpr const char* kName = "__umgConstructWidget";
  if (argc < 2) return JS_ThrowTypeError(ctx, "__umgConstructWidget requires: userWidget, widgetClassName");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  UObject* user_widget = nullptr;
  if (JSValue error = user_widget_argument(ctx, argv[0], kName, user_widget); JS_IsException(error)) return error;
  ScriptString name(ctx, argv[1]);
  if (!name) return conversion_failure(ctx, "Second argument must be a widget class name string");
  std::wstring class_path = L"/Script/UMG." + engine_name(name);
  // Relies on a dispatcher registered earlier: by the end of a load pass, or by another widget
  // function.
  void* made = engine->umg_dispatcher.dispatch_sync([user_widget, class_path = std::move(class_path)]() -> void* {
    return construct_widget_on_game_thread(user_widget, class_path);
  });
  return made_object(ctx, made, kName);
}

JSValue set_user_widget_root(JSContext* ctx, int argc, JSValueConst* argv) {
  constexpr const char* kName = "__umgSetUserWidgetRoot";
  if (argc < 2) return JS_ThrowTypeError(ctx, "__umgSetUserWidgetRoot requires: userWidget, rootWidget");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  UObject* user_widget = nullptr;
  if (JSValue error = user_widget_argument(ctx, argv[0], kName, user_widget); JS_IsException(error)) return error;
  UObject* root = nullptr;
  if (JSValue error =
          required_widget(ctx, argv[1], "Second argument must be a UObject (root widget)", kName,
                          ": root widget pointer is stale", kWidgetClass, "rootWidget must be a Widget", root);
      JS_IsException(error))
    return error;
  void* result = engine->umg_dispatcher.dispatch_sync(
      [user_widget, root]() -> void* { return set_user_widget_root_on_game_thread(user_widget, root); });
  // Null is no code at all: the operation timed out, faulted, or found its widgets gone.
  if (!result) return JS_ThrowInternalError(ctx, "__umgSetUserWidgetRoot failed or timed out on the game thread");
  const TreeOutcome outcome = decode(result);
  if (outcome != TreeOutcome::ok)
    return JS_ThrowInternalError(ctx, "__umgSetUserWidgetRoot failed (code %d)", static_cast<int>(outcome));
  return JS_UNDEFINED;
}

}  // namespace

void remember_shown_widget(JSMod& engine, UObject* object) {
  const ObjectIdentity widget = identity_of(object);
  auto& shown = engine.widgets_shown;
  for (const ObjectIdentity& known : shown)
    if (known.object == widget.object && known.serial == widget.serial) return;
  // Widgets the game destroyed meanwhile are forgotten before the list grows.
  if (shown.size() >= 256 && (shown.size() & (shown.size() - 1)) == 0)
    std::erase_if(shown, [](const ObjectIdentity& known) { return !is_identity_live(known); });
  shown.push_back(widget);
}

void remove_shown_widgets(JSMod& engine) {
  std::vector<ObjectIdentity> shown;
  shown.swap(engine.widgets_shown);
  if (shown.empty() || !engine.umg_dispatcher_registered) return;
  engine.umg_dispatcher.dispatch_sync(
      [shown = std::move(shown)]() -> void* {
        for (const ObjectIdentity& widget : shown) {
          if (!is_identity_live(widget)) continue;
          UFunction* remove = find_function(widget.object, L"RemoveFromParent");
          if (remove && parms_size_of(remove) == std::optional<std::size_t>(0))
            Seh::SafeProcessEvent(widget.object, remove, nullptr);
        }
        return kCalledWithoutParameters;
      },
      kStopOnGameThreadTimeout);
}

JSValue js_umg_create_user_widget(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kCreateUserWidget, [&] { return create_user_widget(ctx, argc, argv); });
}
JSValue js_umg_clone_user_widget(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kCloneUserWidget, [&] { return clone_user_widget(ctx, argc, argv); });
}
JSValue js_umg_construct_widget(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kConstructWidget, [&] { return construct_widget(ctx, argc, argv); });
}
JSValue js_umg_set_user_widget_root(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kSetUserWidgetRoot, [&] { return set_user_widget_root(ctx, argc, argv); });
}

}  // namespace JSScript
