#include "objects/object_creation.h"

#include <string>

#include "engine/js_mod.h"
#include "gamethread/dispatcher.h"
#include "objects/host_guard.h"
#include "objects/uobject_wrapper.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

constexpr Boundary kNewUObject{.name = "NewUObject", .unknown_log_line = kUnknownExceptionLogLine};

// StaticConstructObject under a guard that contains a fault and any exception: the new transient
// object, or null.
UObject* construct(UClass* cls, UObject* outer) {
  FStaticConstructObjectParameters params(cls);
  params.Outer = outer;
  params.SetFlags = RF_Transient;
  UObject* made = nullptr;
  try {
    if (!guarded_host_call(L"NewUObject", [&] { made = UObjectGlobals::StaticConstructObject(params); }))
      return nullptr;
  } catch (...) {
    return nullptr;
  }
  return made;
}

bool is_wrapper(JSContext* ctx, JSValueConst value) { return JS_GetOpaque(value, uobject_class_id(ctx)) != nullptr; }

JSValue new_uobject(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2)
    return JS_ThrowTypeError(ctx, "NewUObject requires at least 2 arguments: class (string or UObject), outer");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;

  UClass* cls = nullptr;
  if (JS_IsString(argv[0])) {
    ScriptString text(ctx, argv[0]);
    if (!text) return conversion_failure(ctx, "Invalid class path string");
    const std::wstring path = platform::to_wide(text.view());
    UObject* found = nullptr;
    const std::wstring_view view = path;
    guarded_host_call(L"NewUObject", [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, view); });
    if (!found) {
      log_error(L"NewUObject: class not found: {}\n", wide_log_text(path));
      return JS_ThrowReferenceError(ctx, "Class not found");
    }
    // Not tested to be a class here: the game thread does that before it constructs.
    cls = reinterpret_cast<UClass*>(found);
  } else {
    if (!is_wrapper(ctx, argv[0]))
      return JS_ThrowTypeError(ctx, "First argument must be a class path string or UClass object");
    // A wrapper whose object is gone (get_uobject says so once in the log) is a stale class, not a
    // missing one.
    UObject* found = get_uobject(ctx, argv[0]);
    if (!found || !is_object_readable(found)) return JS_ThrowInternalError(ctx, "NewUObject: UClass pointer is stale");
    cls = reinterpret_cast<UClass*>(found);
  }

  // Anything but a wrapper (null, undefined, ...) is no outer; a wrapper whose object is gone is an
  // error, not a quiet construction somewhere else.
  UObject* outer = nullptr;
  if (is_wrapper(ctx, argv[1])) {
    outer = get_uobject(ctx, argv[1]);
    if (!outer || !is_object_readable(outer))
      return JS_ThrowInternalError(ctx, "NewUObject: outer UObject pointer is stale");
  }

  if (!setup_umg_dispatcher(*engine)) {
    UObject* made = construct(cls, outer);
    if (!made) return JS_ThrowInternalError(ctx, "StaticConstructObject_Internal failed (SEH or null result)");
    return wrap_uobject(ctx, made);
  }
  void* made =
      engine->umg_dispatcher.dispatch_sync([cls, outer]() -> void* { return construct_on_game_thread(cls, outer); });
  if (!made) return JS_ThrowInternalError(ctx, "StaticConstructObject_Internal failed on game thread");
  return wrap_uobject(ctx, static_cast<UObject*>(made));
}

}  // namespace

UObject* construct_on_game_thread(UClass* cls, UObject* outer) {
  // Both were checked on the script thread, but the game may have destroyed either since (a map
  // load, a garbage collection); here, on the game thread, nothing is destroyed while we look.
  if (!is_object_live(cls) || (outer && !is_object_live(outer))) return nullptr;
  bool is_class = false;
  if (!guarded_host_call(L"NewUObject", [&] { is_class = cls->IsA(UClass::StaticClass()); }) || !is_class)
    return nullptr;
  return construct(cls, outer);
}

JSValue js_new_uobject(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kNewUObject, [&] { return new_uobject(ctx, argc, argv); });
}

}  // namespace JSScript
