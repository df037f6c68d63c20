#include "objects/param_ref.h"

#include <cstddef>

#include "objects/property_marshal.h"
#include "platform/memory_probe.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// The record behind each reference, from the script engine's allocator. Null property or
// address: invalid, for good.
struct ParamRefHandle {
  const FProperty* property;
  void* address;
};

// The class id is the process's; the class itself (and its prototype) is registered with each
// runtime that makes a reference.
JSClassID g_class_id = 0;

void finalize(JSRuntime* rt, JSValue value) { js_free_rt(rt, JS_GetOpaque(value, g_class_id)); }

const JSClassDef kClass = {
    .class_name = "ParamRef", .finalizer = finalize, .gc_mark = nullptr, .call = nullptr, .exotic = nullptr};

ParamRefHandle* handle_of(JSValueConst value) {
  return g_class_id ? static_cast<ParamRefHandle*>(JS_GetOpaque(value, g_class_id)) : nullptr;
}

bool valid(const ParamRefHandle* h) { return h && h->property && h->address; }

std::size_t slot_size(const ParamRefHandle* h) {
  const std::int32_t size = h->property->GetSize();
  return size > 0 ? static_cast<std::size_t>(size) : 1;
}

// The slot's value, or null (and the reference invalid from now on) when its memory is gone.
JSValue read_slot(JSContext* ctx, ParamRefHandle* h) {
  if (!platform::is_readable(h->address, slot_size(h))) {
    h->address = nullptr;
    return JS_NULL;
  }
  return property_to_jsvalue(ctx, h->property, h->address);
}

JSValue get(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  ParamRefHandle* h = handle_of(this_value);
  if (!valid(h)) return JS_NULL;
  return read_slot(ctx, h);
}

JSValue set(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "ParamRef.set requires 1 argument");
  ParamRefHandle* h = handle_of(this_value);
  if (!valid(h)) return JS_FALSE;
  if (!platform::is_writable(h->address, slot_size(h))) {
    log_warning(L"ParamRef.set: memory access failed (stale pointer), marking invalid\n");
    h->address = nullptr;
    return JS_FALSE;
  }
  if (!jsvalue_to_property(ctx, h->property, h->address, argv[0])) return JS_EXCEPTION;
  return JS_TRUE;
}

JSValue to_string(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  ParamRefHandle* h = handle_of(this_value);
  if (!valid(h)) return JS_NewString(ctx, "[ParamRef invalid]");
  JSValue value = read_slot(ctx, h);
  if (JS_IsException(value)) return value;
  if (!h->address) return JS_NewString(ctx, "[ParamRef invalid]");
  ScriptString text(ctx, value);
  JS_FreeValue(ctx, value);
  if (!text && !drop_catchable_exception(ctx)) return JS_EXCEPTION;
  return JS_NewStringLen(ctx, text.view().data(), text.view().size());
}

JSValue is_valid(JSContext* ctx, JSValueConst this_value, int, JSValueConst*) {
  return JS_NewBool(ctx, valid(handle_of(this_value)));
}

template <JSValue (*Method)(JSContext*, JSValueConst, int, JSValueConst*)>
JSValue bounded(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "ParamRef"}, [&] { return Method(ctx, this_value, argc, argv); });
}

const JSCFunctionListEntry kMethods[] = {
    JS_CFUNC_DEF("get", 0, bounded<get>),
    JS_CFUNC_DEF("set", 1, bounded<set>),
    JS_CFUNC_DEF("toString", 0, bounded<to_string>),
    JS_CFUNC_DEF("isValid", 0, bounded<is_valid>),
};

bool ensure_class(JSContext* ctx) {
  if (g_class_id == 0) JS_NewClassID(JS_GetRuntime(ctx), &g_class_id);
  JSRuntime* rt = JS_GetRuntime(ctx);
  if (JS_IsRegisteredClass(rt, g_class_id)) return true;
  if (JS_NewClass(rt, g_class_id, &kClass) < 0) return false;
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return false;
  JS_SetPropertyFunctionList(ctx, proto, kMethods, static_cast<int>(std::size(kMethods)));
  JS_SetClassProto(ctx, g_class_id, proto);  // the context owns it from now on
  return true;
}

}  // namespace

JSValue make_param_ref(JSContext* ctx, const FProperty* property, void* address) {
  if (!ensure_class(ctx)) return JS_EXCEPTION;
  JSValue ref = JS_NewObjectClass(ctx, static_cast<int>(g_class_id));
  if (JS_IsException(ref)) return ref;
  auto* h = static_cast<ParamRefHandle*>(js_malloc(ctx, sizeof(ParamRefHandle)));
  if (!h) {
    JS_FreeValue(ctx, ref);
    return JS_EXCEPTION;
  }
  *h = {property, address};
  JS_SetOpaque(ref, h);
  return ref;
}

void invalidate_param_ref(JSValueConst ref) {
  if (ParamRefHandle* h = handle_of(ref)) h->address = nullptr;
}

void release_param_ref_prototype() {
  // The prototype belongs to the stopped engine's context and went with it; the class id stays
  // the process's, and the next runtime registers the class anew.
}

}  // namespace JSScript
