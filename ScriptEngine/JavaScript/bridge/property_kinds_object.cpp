// Object references: object (class properties too) and interface.
#include "bridge/property_kinds.h"
#include "bridge/uobject.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// An interface value: the object, then the object seen as the interface.
struct InterfaceValue {
  UObject* object;
  void* interface;
};

// A new wrapper of the object pointer that a value starts with (an object value, and the object
// half of an interface value). The pointer is handed over as it is: the wrapper finds out later
// whether it is stale.
Conversion wrap_first_pointer(JSContext* ctx, const void* value, JSValue& out) {
  UObject* object = nullptr;
  if (!platform::guarded_load(value, object)) return Conversion::failed;
  out = wrap_uobject(ctx, object);
  return JS_IsException(out) ? Conversion::propagate : Conversion::done;
}

// The object behind a script value: a live wrapper's object, else null. A value that is not a
// wrapper leaves the script engine's own type error pending; it is dropped here, since a write
// reports nothing to the script.
// Only a live object is stored: a pointer to memory the game freed would dangle in the engine.
UObject* object_of(JSContext* ctx, JSValueConst in) {
  UObject* object = get_live_uobject(ctx, in);
  if (!object) drop_catchable_exception(ctx);
  return object;
}

}  // namespace

// Object

Conversion object_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return wrap_first_pointer(ctx, value, out);
}

Conversion object_stage(JSContext* ctx, const FProperty*, JSValueConst in, StagedValue& out) {
  if (JS_IsNull(in)) {
    out.pointer = nullptr;
  } else {
    // Not a wrapper, or an empty or stale one: the old pointer stays.
    out.pointer = object_of(ctx, in);
    if (!out.pointer) return Conversion::failed;
  }
  out.row = &property_kind_row(PropertyKind::object);
  return Conversion::done;
}

Conversion object_apply(const FProperty*, void* value, const StagedValue& staged) {
  if (!platform::guarded_store(value, staged.pointer)) {
    log_unwritable();
    return Conversion::failed;
  }
  return Conversion::done;
}

Conversion object_to_json(const FProperty*, const void* value, int, std::string& out) {
  UObject* object = nullptr;
  if (!platform::guarded_load(value, object)) return Conversion::unreadable;
  if (!object) {
    out += "null";
    return Conversion::done;
  }
  // Making the path walks the object's outers: only an object that is still the live object of
  // its slot can be asked (from any thread, and after the game may have destroyed it). A dangling
  // pointer counts as memory that cannot be read.
  if (!is_object_live(object)) return Conversion::unreadable;
  append_json_string(out, platform::to_narrow(object->GetPathName()));
  return Conversion::done;
}

// Interface

Conversion interface_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return wrap_first_pointer(ctx, value, out);
}

Conversion interface_stage(JSContext* ctx, const FProperty*, JSValueConst in, StagedValue& out) {
  // The value is cleared whatever comes; only a live wrapper's object is put back, without its
  // interface half.
  out.pointer = JS_IsNull(in) ? nullptr : object_of(ctx, in);
  out.row = &property_kind_row(PropertyKind::interface);
  return Conversion::done;
}

Conversion interface_apply(const FProperty*, void* value, const StagedValue& staged) {
  const InterfaceValue written{static_cast<UObject*>(const_cast<void*>(staged.pointer)), nullptr};
  if (!platform::guarded_store(value, written)) {
    log_unwritable();
    return Conversion::failed;
  }
  return Conversion::done;
}

}  // namespace JSScript
