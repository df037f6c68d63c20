/*
 * Carries the arguments of a hooked call from its frame to script in three steps. A guarded walk
 * over the function's properties pairs each parameter with the address of its value, each value is
 * then copied into a variant that needs no script context, and a visitor later turns the variants
 * into one script array. The steps share no state beyond the list handed from one to the next. A
 * value that cannot be read keeps its place as null, while a script engine failure abandons the
 * whole array.
 */
#include "hooks/hook_params.h"

#include <cstring>

#include "objects/property_kinds.h"
#include "objects/property_marshal.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "sdk/property.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// The walk itself: plain reads of descriptors and of the out-parameter chain, into fixed storage.
struct Extraction {
  const UFunction* function;
  const std::uint8_t* locals;
  const FOutParmRec* out_parms;
  HookParams* params;
};

void extract(Extraction& e) {
  HookParams& params = *e.params;
  params.count = 0;
  for (const FProperty* p = first_struct_member(e.function); p; p = next_struct_member(p)) {
    if (!p->HasAnyPropertyFlags(CPF_Parm) || p->HasAnyPropertyFlags(CPF_ReturnParm)) continue;
    // Non-parameters and the return value are skipped before this test, so they use up none of the
    // places.
    if (params.count >= kMaxHookParams) break;
    void* address = nullptr;
    // A const out-parameter fails this test and is read from locals like an input. A writable one
    // without a record keeps a null address, which snapshot_one turns into an empty snapshot.
    if (is_writable_out_param(p)) {
      for (const FOutParmRec* out = e.out_parms; out; out = out->NextOutParm) {
        if (out->Property == p) {
          address = out->PropAddr;
          break;
        }
      }
    } else if (e.locals) {
      address = const_cast<std::uint8_t*>(e.locals) + p->GetOffset_Internal();
    }
    params.items[params.count++] = {p, address};
  }
}

// A scalar's bytes copied out of engine memory, so that the host's accessors read the copy.
struct ScalarCopy {
  alignas(8) std::uint8_t bytes[8] = {};
};

// False for a size outside 1 to 8 bytes or a failed read. A value narrower than the buffer leaves
// the remaining bytes zero.
bool copy_scalar(const FProperty* property, const void* value, ScalarCopy& copy) {
  const std::int32_t size = property->GetElementSize();
  if (size <= 0 || size > static_cast<std::int32_t>(sizeof copy.bytes)) return false;
  return platform::guarded_read(copy.bytes, value, static_cast<std::size_t>(size));
}

ParamSnapshot snapshot_one(const FProperty* p, const void* value) {
  if (!value) return {};
  std::uint8_t first = 0;
  // Probes one byte first, so that an unreadable address ends here, before any of the readers
  // below is given it.
  if (!platform::guarded_load(value, first)) return {};
  if (p->IsA<FStrProperty>()) return read_string_value(value);
  if (p->IsA<FTextProperty>()) return read_text_value(value);
  if (p->IsA<FNameProperty>()) return read_name_value(value);
  if (p->IsA<FArrayProperty>()) {
    std::vector<std::wstring> wide;
    if (!property_to_string_list(p, value, wide)) return {};
    std::vector<std::string> strings;
    strings.reserve(wide.size());
    for (const std::wstring& w : wide) strings.push_back(platform::to_narrow(w));
    return strings;
  }
  if (const auto* e = CastField<FEnumProperty>(p)) {
    ScalarCopy copy;
    if (!copy_scalar(p, value, copy)) return {};
    const FNumericProperty* underlying = e->GetUnderlyingProperty();
    // Without an underlying property the enum's value is taken from its first byte alone, 0 to
    // 255.
    return std::int64_t{underlying ? underlying->GetSignedIntPropertyValue(copy.bytes) : copy.bytes[0]};
  }
  if (const auto* b = CastField<FBoolProperty>(p)) {
    std::uint8_t byte = 0;
    if (!platform::guarded_load(static_cast<const std::uint8_t*>(value) + b->GetByteOffset(), byte)) return {};
    // Other flags may share the byte, so only the masked bits count: with mask 0x04, byte 0x05
    // gives true and byte 0x03 gives false.
    return (byte & b->GetFieldMask()) != 0;
  }
  if (const auto* n = CastField<FNumericProperty>(p)) {
    ScalarCopy copy;
    if (n->IsFloatingPoint()) {
      if (!copy_scalar(p, value, copy)) return {};
      return n->GetFloatingPointPropertyValue(copy.bytes);
    }
    if (n->IsInteger()) {
      if (!copy_scalar(p, value, copy)) return {};
      return std::int64_t{n->GetSignedIntPropertyValue(copy.bytes)};
    }
    return {};
  }
  if (p->IsA<FObjectProperty>()) {
    UObject* object = nullptr;
    if (!platform::guarded_load(value, object)) return {};
    // Only the pointer is copied, and it does not keep the object alive. wrap_captured_object
    // checks it again on delivery.
    return object;
  }
  if (p->IsA<FStructProperty>()) {
    StructJson json;
    if (!property_to_json_text(p, value, json.text)) return {};
    return json;
  }
  return {};
}

JSValue script_string(JSContext* ctx, const std::string& utf8) {
  return JS_NewStringLen(ctx, utf8.data(), utf8.size());
}

// The script value of each alternative.
struct ScriptValueOf {
  JSContext* ctx;

  JSValue operator()(std::monostate) const { return JS_NULL; }
  JSValue operator()(const std::u16string& text) const { return script_string(ctx, platform::utf16_to_utf8(text)); }
  JSValue operator()(const std::vector<std::string>& strings) const {
    JSValue array = JS_NewArray(ctx);
    if (JS_IsException(array)) return array;
    for (std::uint32_t i = 0; i < strings.size(); ++i) {
      JSValue element = script_string(ctx, strings[i]);
      // JS_SetPropertyUint32 takes over the element even when it fails, so only the array is left
      // to free.
      if (JS_IsException(element) || JS_SetPropertyUint32(ctx, array, i, element) < 0) {
        JS_FreeValue(ctx, array);
        return JS_EXCEPTION;
      }
    }
    return array;
  }
  JSValue operator()(std::int64_t integer) const {
    if (integer >= INT32_MIN && integer <= INT32_MAX) return JS_NewInt32(ctx, static_cast<std::int32_t>(integer));
    // A double holds integers exactly up to 2^53: 3000000000 arrives unchanged, but
    // 9007199254740993 arrives as 9007199254740992.
    return JS_NewFloat64(ctx, static_cast<double>(integer));
  }
  JSValue operator()(double real) const { return JS_NewFloat64(ctx, real); }
  JSValue operator()(bool flag) const { return JS_NewBool(ctx, flag); }
  JSValue operator()(UObject* object) const { return wrap_captured_object(ctx, object); }
  JSValue operator()(const StructJson& json) const {
    if (json.text.empty()) return JS_NULL;
    JSValue parsed = JS_ParseJSON(ctx, json.text.c_str(), json.text.size(), "<deferred-hook-param>");
    if (JS_IsException(parsed)) {
      // Text that does not parse is null; only running out of memory is the caller's business.
      JSValue error = JS_GetException(ctx);
      const bool out_of_memory = JS_IsUncatchableError(error);
      if (out_of_memory) {
        // JS_Throw takes over the error, so only the other path frees it.
        JS_Throw(ctx, error);
        return JS_EXCEPTION;
      }
      JS_FreeValue(ctx, error);
      return JS_NULL;
    }
    return parsed;
  }
};

}  // namespace

bool is_writable_out_param(const FProperty* property) noexcept {
  return property->HasAnyPropertyFlags(CPF_OutParm) && !property->HasAnyPropertyFlags(CPF_ConstParm);
}

bool safe_extract_hook_params(const UFunction* function, const void* locals, const FOutParmRec* out_parms,
                              HookParams& params) noexcept {
  Extraction e{function, static_cast<const std::uint8_t*>(locals), out_parms, &params};
  const bool faulted = !platform::guarded_walk(extract, e);
  // A fault can strike after some parameters were recorded; the zero count keeps a caller from
  // using that partial list.
  if (faulted) params.count = 0;
  return !faulted;
}

std::vector<ParamSnapshot> snapshot_params(const HookParams& params) {
  std::vector<ParamSnapshot> out;
  out.reserve(params.count);
  for (std::size_t i = 0; i < params.count; ++i) {
    try {
      out.push_back(snapshot_one(params.items[i].property, params.items[i].address));
    } catch (...) {
      log_warning(L"snapshot_hook_params: exception reading param, skipping\n");
      // The empty entry keeps later snapshots at their parameter's index: if the second of three
      // throws, the third is still at index 2. The space was reserved above, so adding it does not
      // allocate.
      out.emplace_back();
    }
  }
  return out;
}

JSValue snapshots_to_array(JSContext* ctx, const std::vector<ParamSnapshot>& snapshots) {
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return array;
  for (std::uint32_t i = 0; i < snapshots.size(); ++i) {
    JSValue value = std::visit(ScriptValueOf{ctx}, snapshots[i]);
    if (JS_IsException(value) || JS_SetPropertyUint32(ctx, array, i, value) < 0) {
      JS_FreeValue(ctx, array);
      return JS_EXCEPTION;
    }
  }
  return array;
}

JSValue wrap_captured_object(JSContext* ctx, UObject* object) {
  // The object may have been destroyed between capture and delivery, so liveness is tested before
  // anything wraps the pointer.
  if (!object || !is_object_live(object)) return JS_NULL;
  return wrap_uobject(ctx, object);
}

}  // namespace JSScript
