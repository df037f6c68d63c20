#include "objects/uobject_wrapper.h"

#include <exception>
#include <string>

#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_classes.h"
#include "runtime/script_values.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// The first 16 bytes of every engine object: its virtual-table pointer, its flags and its slot in
// the global object array.
struct ObjectHead {
  const void* vtable;
  std::int32_t flags;
  std::int32_t internal_index;
};

// The head of an object that may have been freed; false when it cannot be read.
bool read_head(const UObject* object, ObjectHead& head) { return platform::guarded_load(object, head); }

// The object's slot in the global object array (host memory, never freed) while it still holds the
// object the identity was taken of, else null.
FUObjectItem* live_item(const ObjectIdentity& identity) {
  if (!identity.object || identity.serial == 0) return nullptr;
  if (identity.index < 0 || identity.index >= FUObjectArray::GetNumElements()) return nullptr;
  FUObjectItem* item = FUObjectArray::IndexToObject(identity.index);
  if (!item || item->GetSerialNumber() != identity.serial) return nullptr;
  if (item->GetUObject() != identity.object || !item->IsValid(true)) return nullptr;
  return item;
}

UObjectHandle* handle_of(JSContext* ctx, JSValueConst value) {
  return static_cast<UObjectHandle*>(JS_GetOpaque(value, uobject_class_id(ctx)));
}

// Puts the wrapper's object back out of the root set; a slot that now holds another object is
// left alone.
void unset_root(const ObjectIdentity& identity) {
  if (FUObjectItem* item = live_item(identity)) item->UnsetRootSet();
}

void finalize(JSRuntime* runtime, JSValue value) {
  auto* handle = static_cast<UObjectHandle*>(JS_GetOpaque(value, script_class_id(runtime, ScriptClass::uobject)));
  if (!handle) return;
  if (handle->rooted) unset_root(handle->identity);
  js_free_rt(runtime, handle);
}

// The live object of a method's this, or an exception: "Invalid UObject" for a wrapper with no
// object, the stale text for one whose object is gone.
struct Target {
  UObjectHandle* handle = nullptr;
  UObject* object = nullptr;
  JSValue error = JS_UNDEFINED;
};

Target target_of(JSContext* ctx, JSValueConst this_value, const char* stale_text) {
  Target t;
  t.handle = handle_of(ctx, this_value);
  if (!t.handle || !t.handle->identity.object) {
    t.error = JS_ThrowTypeError(ctx, "Invalid UObject");
  } else if (!is_identity_live(t.handle->identity)) {
    t.error = JS_ThrowInternalError(ctx, "%s", stale_text);
  } else {
    t.object = t.handle->identity.object;
  }
  return t;
}

constexpr const char* kStale = "UObject pointer is stale (access violation)";

JSValue new_utf8(JSContext* ctx, const std::wstring& text) {
  const std::string utf8 = platform::to_narrow(text);
  return JS_NewStringLen(ctx, utf8.data(), utf8.size());
}

// Exceptions while reading names and classes come back to the script with the method's texts;
// nothing is logged.
constexpr Boundary kGetFullName{
    .name = "GetFullName", .log_line = nullptr, .error = "{}: {}", .unknown_error = "{}: unknown exception"};
constexpr Boundary kGetClass{.name = "GetClass",
                             .log_line = nullptr,
                             .error = "{}: exception during access",
                             .unknown_error = "{}: exception during access"};
constexpr Boundary kIsA{.name = "IsA",
                        .log_line = nullptr,
                        .error = "{}: exception during class check",
                        .unknown_error = "{}: exception during class check"};
constexpr Boundary kGetName{.name = "GetName",
                            .log_line = nullptr,
                            .error = "{}: exception during access",
                            .unknown_error = "{}: exception during access"};

JSValue get_full_name(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  return script_boundary(ctx, kGetFullName, [&] { return new_utf8(ctx, t.object->GetFullName(nullptr)); });
}

JSValue get_class(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  return script_boundary(ctx, kGetClass, [&] { return wrap_uobject(ctx, t.object->GetClassPrivate()); });
}

JSValue is_a(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "IsA requires a class name argument");
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid class name");
  return script_boundary(ctx, kIsA, [&] {
    const std::wstring wanted = platform::widen_bytes(text.c_str());
    UClass* cls = t.object->GetClassPrivate();
    if (!cls) return JS_FALSE;
    // Only the object's own class name is looked at, as a substring.
    return JS_NewBool(ctx, cls->GetName().find(wanted) != std::wstring::npos);
  });
}

JSValue get_address(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  UObjectHandle* handle = handle_of(ctx, this_value);
  if (!handle || !handle->identity.object) return JS_ThrowTypeError(ctx, "Invalid UObject");
  const auto address = reinterpret_cast<std::uintptr_t>(handle->identity.object);
  if (address <= 0x7FFFFFFFu) return JS_NewInt32(ctx, static_cast<std::int32_t>(address));
  return JS_NewFloat64(ctx, static_cast<double>(address));
}

JSValue is_valid(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  UObjectHandle* handle = handle_of(ctx, this_value);
  return JS_NewBool(ctx, handle && is_identity_live(handle->identity));
}

JSValue get_name(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  return script_boundary(ctx, kGetName, [&] { return new_utf8(ctx, t.object->GetName()); });
}

JSValue add_to_root(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, "UObject pointer is stale");
  if (JS_IsException(t.error)) return t.error;
  FUObjectItem* item = live_item(t.handle->identity);
  if (!item) return JS_ThrowInternalError(ctx, "AddToRoot: SEH exception");
  item->SetRootSet();
  t.handle->rooted = 1;
  return JS_UNDEFINED;
}

JSValue remove_from_root(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, "UObject pointer is stale");
  if (JS_IsException(t.error)) return t.error;
  // Only a root this wrapper added is taken away.
  if (t.handle->rooted) {
    unset_root(t.handle->identity);
    t.handle->rooted = 0;
  }
  return JS_UNDEFINED;
}

const JSCFunctionListEntry kMethods[] = {
    JS_CFUNC_DEF("GetFullName", 0, get_full_name),
    JS_CFUNC_DEF("GetClass", 0, get_class),
    JS_CFUNC_DEF("IsA", 1, is_a),
    JS_CFUNC_DEF("GetAddress", 0, get_address),
    JS_CFUNC_DEF("IsValid", 0, is_valid),
    JS_CFUNC_DEF("GetName", 0, get_name),
    JS_CFUNC_DEF("AddToRoot", 0, add_to_root),
    JS_CFUNC_DEF("RemoveFromRoot", 0, remove_from_root),
};

}  // namespace

JSClassID uobject_class_id(JSContext* ctx) { return script_class_id(ctx, ScriptClass::uobject); }

void init_uobject_class(JSContext* ctx) {
  JSClassDef def{};
  def.class_name = "UObject";
  def.finalizer = finalize;
  const JSClassID id = register_script_class(ctx, ScriptClass::uobject, def);
  JSValue prototype = JS_NewObject(ctx);
  JS_SetPropertyFunctionList(ctx, prototype, kMethods, sizeof kMethods / sizeof kMethods[0]);
  JS_SetClassProto(ctx, id, prototype);
  log_prefixed_line(L"[JSScript] ", LogLevel::Normal, L"UObject class initialized\n");
}

JSValue wrap_uobject(JSContext* ctx, UObject* object) {
  if (!object) return JS_NULL;
  auto* handle = static_cast<UObjectHandle*>(js_malloc(ctx, sizeof(UObjectHandle)));
  if (!handle) return JS_EXCEPTION;
  handle->identity = identity_of(object);
  handle->rooted = 0;
  JSValue wrapper = JS_NewObjectClass(ctx, static_cast<int>(uobject_class_id(ctx)));
  if (JS_IsException(wrapper)) {
    js_free(ctx, handle);
    return wrapper;
  }
  JS_SetOpaque(wrapper, handle);
  return wrapper;
}

namespace {

// A wrapper whose object is gone: logged once, and the wrapper emptied for good.
UObject* forget_stale(UObjectHandle* handle) {
  log_warning(L"get_uobject: pointer {:016X} is stale, returning null\n",
              reinterpret_cast<std::uintptr_t>(handle->identity.object));
  handle->identity = ObjectIdentity{};
  return nullptr;
}

}  // namespace

UObject* get_uobject(JSContext* ctx, JSValueConst value) {
  auto* handle = static_cast<UObjectHandle*>(JS_GetOpaque2(ctx, value, uobject_class_id(ctx)));
  if (!handle || !handle->identity.object) return nullptr;
  if (is_identity_live(handle->identity)) return handle->identity.object;
  return forget_stale(handle);
}

ObjectIdentity identity_of(UObject* object) {
  ObjectIdentity identity;
  identity.object = object;
  ObjectHead head{};
  if (!object || !read_head(object, head)) return identity;
  if (head.internal_index < 0 || head.internal_index >= FUObjectArray::GetNumElements()) return identity;
  const FUObjectItem* item = FUObjectArray::IndexToObject(head.internal_index);
  if (!item || item->GetUObject() != object || !item->IsValid(true)) return identity;
  identity.index = head.internal_index;
  // The engine hands a slot its serial number on the first request and keeps it until the slot
  // is freed; a new object in the slot starts without one.
  identity.serial = FUObjectArray::AllocateSerialNumber(head.internal_index);
  // The object may have died between the two reads: then the slot's number belongs to another.
  if (item->GetUObject() != object) identity.serial = 0;
  return identity;
}

bool is_identity_live(const ObjectIdentity& identity) { return live_item(identity) != nullptr; }

bool is_object_readable(const void* object) {
  const void* vtable = nullptr;
  return object && platform::guarded_read_pointer(object, vtable);
}

bool is_object_live(const UObject* object) {
  ObjectHead head{};
  if (!object || !read_head(object, head)) return false;
  if (head.internal_index < 0 || head.internal_index >= FUObjectArray::GetNumElements()) return false;
  const FUObjectItem* item = FUObjectArray::IndexToObject(head.internal_index);
  return item && item->IsValid(true) && item->GetUObject() == object;
}

}  // namespace JSScript
