/*
 * Lets scripts hold engine objects through wrappers. A wrapper owns a small heap handle with the
 * raw object pointer and a flag that tells whether this wrapper put the object in the root set;
 * without that root it does not keep the object alive. Methods therefore take the handle from this
 * and, except for GetAddress, probe the object before using it. init_uobject_class must run before
 * the first wrap, because it registers the class id and the prototype with the methods. The
 * finalizer undoes the root and frees the handle.
 */
#include "bridge/uobject.h"

#include <exception>
#include <string>

#include "platform/fault_guard.h"
#include "platform/text.h"
#include "sdk/output.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

JSClassID g_uobject_class_id = 0;

// Reads an object's first word (its virtual-table pointer) for real, so that a stale pointer
// faults here, inside the caller's guard.
void read_first_word(const void* object) {
  // The volatile read cannot be optimised away; a plain unused load could be, and then a stale
  // pointer would not fault here.
  const void* volatile word = *static_cast<const void* const volatile*>(object);
  (void)word;
}

// Gives null without throwing when the value is not a wrapper, so callers raise their own error.
UObjectHandle* handle_of(JSContext* ctx, JSValueConst value) {
  return static_cast<UObjectHandle*>(JS_GetOpaque(value, g_uobject_class_id));
}

// Puts an object back out of the root set; a fault on the way is swallowed.
void unset_root(UObject* object) {
  // The guard covers the whole chain, since the object, its index and its slot may all be gone.
  // The finalizer calls this too, and it has no way to report a failure.
  platform::guarded(
      [object] {
        FUObjectItem* item = FUObjectArray::IndexToObject(object->GetInternalIndex());
        item->UnsetRootSet();
      },
      platform::GuardScope::every_exception);
}

void finalize(JSRuntime* runtime, JSValue value) {
  auto* handle = static_cast<UObjectHandle*>(JS_GetOpaque(value, g_uobject_class_id));
  if (!handle) return;
  // The root has to go before the handle: the flag is the only record that this wrapper added it.
  // A handle whose object was cleared as stale is skipped.
  if (handle->rooted && handle->object) unset_root(handle->object);
  // A finalizer gets the runtime but no context, hence js_free_rt for memory that came from
  // js_malloc.
  js_free_rt(runtime, handle);
}

// The live object of a method's this, or an exception: "Invalid UObject" for a wrapper with no
// object, the stale text for one whose object can no longer be read.
struct Target {
  UObjectHandle* handle = nullptr;
  JSValue error = JS_UNDEFINED;
};

// Callers test error before they touch handle, which is null when this is not a wrapper. The
// exception is already pending then, so they return error as it stands.
Target target_of(JSContext* ctx, JSValueConst this_value, const char* stale_text) {
  Target t;
  t.handle = handle_of(ctx, this_value);
  if (!t.handle || !t.handle->object) {
    t.error = JS_ThrowTypeError(ctx, "Invalid UObject");
  } else if (!is_object_readable(t.handle->object)) {
    t.error = JS_ThrowInternalError(ctx, "%s", stale_text);
  }
  return t;
}

constexpr const char* kStale = "UObject pointer is stale (access violation)";

JSValue new_utf8(JSContext* ctx, const std::wstring& text) {
  const std::string utf8 = platform::to_narrow(text);
  return JS_NewStringLen(ctx, utf8.data(), utf8.size());
}

JSValue get_full_name(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  try {
    return new_utf8(ctx, t.handle->object->GetFullName(nullptr));
  } catch (const std::exception& e) {
    return JS_ThrowInternalError(ctx, "GetFullName: %s", e.what());
  } catch (...) {
    return JS_ThrowInternalError(ctx, "GetFullName: unknown exception");
  }
}

JSValue get_class(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  try {
    // Makes a new wrapper on each call, so two results for the same class are not equal under ===.
    // An object without a class gives null.
    return wrap_uobject(ctx, t.handle->object->GetClassPrivate());
  } catch (...) {
    return JS_ThrowInternalError(ctx, "GetClass: exception during access");
  }
}

// The match is case-sensitive and may fall anywhere in the name: "Door" is true for a class named
// SlidingDoor, and an empty string is true for any named class.
JSValue is_a(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "IsA requires a class name argument");
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  const char* text = JS_ToCString(ctx, argv[0]);
  if (!text) {
    // Taking the exception clears it, and the value taken must be freed; the type error below
    // replaces it.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_ThrowTypeError(ctx, "Invalid class name");
  }
  // Class names are ASCII: each byte becomes one code unit.
  std::wstring wanted;
  for (const char* p = text; *p; ++p) wanted.push_back(static_cast<wchar_t>(static_cast<signed char>(*p)));
  JS_FreeCString(ctx, text);
  try {
    UClass* cls = t.handle->object->GetClassPrivate();
    if (!cls) return JS_FALSE;
    // Only the object's own class name is looked at, as a substring.
    return JS_NewBool(ctx, cls->GetName().find(wanted) != std::wstring::npos);
  } catch (...) {
    return JS_ThrowInternalError(ctx, "IsA: exception during class check");
  }
}

JSValue get_address(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  UObjectHandle* handle = handle_of(ctx, this_value);
  if (!handle || !handle->object) return JS_ThrowTypeError(ctx, "Invalid UObject");
  const auto address = reinterpret_cast<std::uintptr_t>(handle->object);
  // 0x7FFFFFFF is still an int32, while 0x80000000 becomes the double 2147483648. Doubles hold
  // integers exactly up to 2^53.
  if (address <= 0x7FFFFFFFu) return JS_NewInt32(ctx, static_cast<std::int32_t>(address));
  return JS_NewFloat64(ctx, static_cast<double>(address));
}

// Does not throw: a this that is not a wrapper, a cleared handle and an unreadable object all give
// false.
JSValue is_valid(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  UObjectHandle* handle = handle_of(ctx, this_value);
  return JS_NewBool(ctx, handle && handle->object && is_object_readable(handle->object));
}

JSValue get_name(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, kStale);
  if (JS_IsException(t.error)) return t.error;
  try {
    return new_utf8(ctx, t.handle->object->GetName());
  } catch (...) {
    return JS_ThrowInternalError(ctx, "GetName: exception during access");
  }
}

JSValue add_to_root(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, "UObject pointer is stale");
  if (JS_IsException(t.error)) return t.error;
  UObject* object = t.handle->object;
  const bool faulted = platform::guarded(
                           [object] {
                             FUObjectItem* item = FUObjectArray::IndexToObject(object->GetInternalIndex());
                             item->SetRootSet();
                           },
                           platform::GuardScope::every_exception)
                           .faulted;
  if (faulted) return JS_ThrowInternalError(ctx, "AddToRoot: SEH exception");
  // Set only after the guarded call went through, so a fault leaves nothing for the finalizer to
  // undo. It is a flag and not a count: after two AddToRoot calls, one RemoveFromRoot clears it.
  t.handle->rooted = 1;
  return JS_UNDEFINED;
}

JSValue remove_from_root(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  Target t = target_of(ctx, this_value, "UObject pointer is stale");
  if (JS_IsException(t.error)) return t.error;
  // Only a root this wrapper added is taken away.
  if (t.handle->rooted) {
    unset_root(t.handle->object);
    // Cleared even if the removal faulted, since unset_root swallows that; the finalizer will not
    // try again.
    t.handle->rooted = 0;
  }
  return JS_UNDEFINED;
}

// The table must stay static: the script engine may create the functions on first use from
// pointers to these entries.
const JSCFunctionListEntry kMethods[] = {
    JS_CFUNC_DEF("GetFullName", 0, get_full_name), JS_CFUNC_DEF("GetClass", 0, get_class),
    JS_CFUNC_DEF("IsA", 1, is_a),                  JS_CFUNC_DEF("GetAddress", 0, get_address),
    JS_CFUNC_DEF("IsValid", 0, is_valid),          JS_CFUNC_DEF("GetName", 0, get_name),
    JS_CFUNC_DEF("AddToRoot", 0, add_to_root),     JS_CFUNC_DEF("RemoveFromRoot", 0, remove_from_root),
};

}  // namespace

JSClassID uobject_class_id() { return g_uobject_class_id; }

void init_uobject_class(JSContext* ctx) {
  JSRuntime* runtime = JS_GetRuntime(ctx);
  JS_NewClassID(runtime, &g_uobject_class_id);  // keeps an id it already has
  JSClassDef def{};
  def.class_name = "UObject";
  def.finalizer = finalize;
  JS_NewClass(runtime, g_uobject_class_id, &def);
  JSValue prototype = JS_NewObject(ctx);
  JS_SetPropertyFunctionList(ctx, prototype, kMethods, sizeof kMethods / sizeof kMethods[0]);
  // Takes over the reference to the prototype, so it is not freed here. Prototypes belong to a
  // context, so a further context needs its own call to get the methods.
  JS_SetClassProto(ctx, g_uobject_class_id, prototype);
  Output::send<LogLevel::Normal>(L"[JSScript] UObject class initialized\n");
}

JSValue wrap_uobject(JSContext* ctx, UObject* object) {
  if (!object) return JS_NULL;
  auto* handle = static_cast<UObjectHandle*>(js_malloc(ctx, sizeof(UObjectHandle)));
  // js_malloc has already thrown the out-of-memory error.
  if (!handle) return JS_EXCEPTION;
  handle->object = object;
  handle->rooted = 0;
  JSValue wrapper = JS_NewObjectClass(ctx, static_cast<int>(g_uobject_class_id));
  if (JS_IsException(wrapper)) {
    // Until JS_SetOpaque attaches it, the handle belongs to this function; afterwards the
    // finalizer frees it.
    js_free(ctx, handle);
    return wrapper;
  }
  JS_SetOpaque(wrapper, handle);
  return wrapper;
}

// Null comes with a pending type error when the value is not a wrapper, but without one when the
// wrapper is empty or stale. Callers have to cope with both.
UObject* get_uobject(JSContext* ctx, JSValueConst value) {
  auto* handle = static_cast<UObjectHandle*>(JS_GetOpaque2(ctx, value, g_uobject_class_id));
  if (!handle || !handle->object) return nullptr;
  if (is_object_readable(handle->object)) return handle->object;
  Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] get_uobject: pointer {:016X} is stale, returning null\n",
                                  reinterpret_cast<std::uintptr_t>(handle->object));
  // Makes the staleness permanent: later methods report "Invalid UObject", and a new object at the
  // same address cannot bring the wrapper back to life.
  handle->object = nullptr;
  return nullptr;
}

// Shows only that the first word can be read, which freed but still mapped memory passes too;
// is_object_live asks for more.
bool is_object_readable(const void* object) {
  if (!object) return false;
  return !platform::guarded([object] { read_first_word(object); }, platform::GuardScope::every_exception).faulted;
}

bool is_object_live(const UObject* object) {
  if (!object) return false;
  bool live = false;
  platform::guarded(
      [object, &live] {
        read_first_word(object);
        const std::int32_t index = object->GetInternalIndex();
        // The index comes from memory that may have been reused, so it is checked before it
        // selects a slot.
        if (index < 0 || index >= FUObjectArray::GetNumElements()) return;
        const FUObjectItem* item = FUObjectArray::IndexToObject(index);
        // The slot must point back to this object. If index 7 was given to a new object, old
        // memory may still say 7, but the slot then holds another pointer and the answer is false.
        live = item && item->IsValid(true) && item->GetUObject() == object;
      },
      platform::GuardScope::every_exception);
  return live;
}

}  // namespace JSScript
