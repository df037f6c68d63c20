// Object references: object (class properties too) and interface.
#include "objects/property_kinds.h"
#include "objects/uobject_wrapper.h"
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
  UObject* object = get_uobject(ctx, in);
  if (!object) drop_catchable_exception(ctx);
  return object;
}

}  // namespace

bool can_refer_to(const FProperty* property, UObject* object) {
  if (!property || !object) return true;
  const UClass* cls = object->GetClassPrivate();
  if (!cls) return false;
  if (property->IsA<FInterfaceProperty>()) {
    const UClass* wanted = static_cast<const FInterfaceProperty*>(property)->GetInterfaceClass();
    return !wanted || cls->ImplementsInterface(wanted);
  }
  if (!property->IsA<FObjectPropertyBase>()) return true;
  const UClass* wanted = static_cast<const FObjectPropertyBase*>(property)->GetPropertyClass();
  if (wanted && !cls->IsChildOf(wanted)) return false;
  // A class reference holds a class of its meta class.
  const UClass* meta = nullptr;
  if (property->IsA<FClassProperty>()) meta = static_cast<const FClassProperty*>(property)->GetMetaClass();
  if (property->IsA<FSoftClassProperty>()) meta = static_cast<const FSoftClassProperty*>(property)->GetMetaClass();
  if (!meta) return true;
  return cls->IsChildOf(UClass::StaticClass()) && static_cast<const UClass*>(object)->IsChildOf(meta);
}

// Object

Conversion object_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return wrap_first_pointer(ctx, value, out);
}

Conversion object_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  if (JS_IsNull(in)) {
    out.pointer = nullptr;
  } else {
    // Not a wrapper, an empty or stale one, or an object of another class than the reference
    // holds (the game would take it for one of that class): the old pointer stays.
    UObject* object = object_of(ctx, in);
    if (!object || !can_refer_to(property, object)) return Conversion::failed;
    out.pointer = object;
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

Conversion interface_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  // The value is cleared whatever comes; only a live wrapper's object is put back, without its
  // interface half. An object that does not implement the interface is refused: the old value
  // stays.
  out.pointer = JS_IsNull(in) ? nullptr : object_of(ctx, in);
  if (out.pointer && !can_refer_to(property, static_cast<UObject*>(const_cast<void*>(out.pointer))))
    return Conversion::failed;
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
