/*
 * Turns script arguments into engine objects, and failures into script errors, for the functions
 * that queue work for the game thread. Results are JS_UNDEFINED or an exception, so callers test
 * them with JS_IsException. An object found live here is not kept alive, so queued work has to
 * test it again.
 */
#include "gamethread/game_thread_arguments.h"

#include "engine/js_mod.h"
#include "gamethread/dispatcher.h"
#include "objects/host_guard.h"
#include "objects/uobject_wrapper.h"
#include "sdk/uobject.h"

namespace JSScript {

ObjectArgument object_argument(JSContext* ctx, JSValueConst value, UObject*& out) {
  out = nullptr;
  // JS_GetOpaque gives null for a value of another class without throwing, unlike JS_GetOpaque2,
  // so an optional argument can be left out quietly.
  if (!JS_GetOpaque(value, uobject_class_id(ctx))) return ObjectArgument::absent;
  UObject* object = get_uobject(ctx, value);
  if (!object) return ObjectArgument::stale;
  out = object;
  return ObjectArgument::live;
}

JSValue throw_internal(JSContext* ctx, const char* function, const char* what) {
  return JS_ThrowInternalError(ctx, "%s%s", function, what);
}

JSValue required_object(JSContext* ctx, JSValueConst value, const char* not_an_object, const char* function,
                        const char* stale, UObject*& out) {
  switch (object_argument(ctx, value, out)) {
    case ObjectArgument::absent:
      return JS_ThrowTypeError(ctx, "%s", not_an_object);
    case ObjectArgument::stale:
      return throw_internal(ctx, function, stale);
    case ObjectArgument::live:
      break;
  }
  return JS_UNDEFINED;
}

JSValue require_dispatcher(JSContext* ctx, JSMod& engine, const char* function) {
  if (engine.umg_dispatcher_registered || setup_umg_dispatcher(engine)) return JS_UNDEFINED;
  return throw_internal(ctx, function, ": UMG dispatcher failed to register");
}

UFunction* find_function(UObject* object, std::wstring_view name) {
  UFunction* function = nullptr;
  // The guard's own result can be ignored: a lookup that faults never reaches the assignment, and
  // function stays null.
  guarded_host_call(L"UMGFindFunction", [&] { function = object->GetFunctionByNameInChain(name); });
  return function;
}

}  // namespace JSScript
