#include "hooks/hook_params.h"

#include <cstring>

#include "objects/property_kinds.h"
#include "objects/property_marshal.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/fault_guard.h"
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
    if (!p->HasAnyPropertyFlags(kParmFlag) || p->HasAnyPropertyFlags(kReturnParmFlag)) continue;
    if (params.count >= kMaxHookParams) break;
    void* address = nullptr;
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

bool copy_scalar(const FProperty* property, const void* value, ScalarCopy& copy) {
  const std::int32_t size = property->GetElementSize();
  if (size <= 0 || size > static_cast<std::int32_t>(sizeof copy.bytes)) return false;
  return platform::guarded_read(copy.bytes, value, static_cast<std::size_t>(size));
}

void snapshot_one(const FProperty* p, const void* value, ParamSnapshot& s) {
  if (!value) return;
  std::uint8_t first = 0;
  if (!platform::guarded_load(value, first)) return;
  if (p->IsA<FStrProperty>()) {
    s.kind = ParamSnapshotKind::String;
    s.text = read_string_value(value);
  } else if (p->IsA<FTextProperty>()) {
    s.kind = ParamSnapshotKind::String;
    s.text = read_text_value(value);
  } else if (p->IsA<FNameProperty>()) {
    s.kind = ParamSnapshotKind::String;
    s.text = read_name_value(value);
  } else if (p->IsA<FArrayProperty>()) {
    std::vector<std::wstring> strings;
    if (!property_to_string_list(p, value, strings)) return;
    s.kind = ParamSnapshotKind::StringArray;
    s.strings.reserve(strings.size());
    for (const std::wstring& w : strings) s.strings.push_back(platform::to_utf16(w));
  } else if (const auto* e = CastField<FEnumProperty>(p)) {
    ScalarCopy copy;
    if (!copy_scalar(p, value, copy)) return;
    const FNumericProperty* underlying = e->GetUnderlyingProperty();
    s.kind = ParamSnapshotKind::Integer;
    s.integer = underlying ? underlying->GetSignedIntPropertyValue(copy.bytes) : copy.bytes[0];
  } else if (const auto* b = CastField<FBoolProperty>(p)) {
    std::uint8_t byte = 0;
    if (!platform::guarded_load(static_cast<const std::uint8_t*>(value) + b->GetByteOffset(), byte)) return;
    s.kind = ParamSnapshotKind::Bool;
    s.flag = (byte & b->GetFieldMask()) != 0;
  } else if (const auto* n = CastField<FNumericProperty>(p)) {
    ScalarCopy copy;
    if (n->IsFloatingPoint()) {
      if (!copy_scalar(p, value, copy)) return;
      s.kind = ParamSnapshotKind::Float;
      s.real = n->GetFloatingPointPropertyValue(copy.bytes);
    } else if (n->IsInteger()) {
      if (!copy_scalar(p, value, copy)) return;
      s.kind = ParamSnapshotKind::Integer;
      s.integer = n->GetSignedIntPropertyValue(copy.bytes);
    }
  } else if (p->IsA<FObjectProperty>()) {
    UObject* object = nullptr;
    if (!platform::guarded_load(value, object)) return;
    s.kind = ParamSnapshotKind::Object;
    s.object = object;
  } else if (p->IsA<FStructProperty>()) {
    std::string json;
    if (!property_to_json_text(p, value, json)) return;
    s.kind = ParamSnapshotKind::StructJson;
    s.text = platform::utf8_to_utf16(json);
  }
}

JSValue snapshot_value(JSContext* ctx, const ParamSnapshot& s) {
  switch (s.kind) {
    case ParamSnapshotKind::String: {
      const std::string utf8 = platform::utf16_to_utf8(s.text);
      return JS_NewStringLen(ctx, utf8.data(), utf8.size());
    }
    case ParamSnapshotKind::StringArray: {
      JSValue array = JS_NewArray(ctx);
      if (JS_IsException(array)) return array;
      for (std::uint32_t i = 0; i < s.strings.size(); ++i) {
        const std::string utf8 = platform::utf16_to_utf8(s.strings[i]);
        JSValue element = JS_NewStringLen(ctx, utf8.data(), utf8.size());
        if (JS_IsException(element) || JS_SetPropertyUint32(ctx, array, i, element) < 0) {
          JS_FreeValue(ctx, array);
          return JS_EXCEPTION;
        }
      }
      return array;
    }
    case ParamSnapshotKind::Integer:
      if (s.integer >= INT32_MIN && s.integer <= INT32_MAX)
        return JS_NewInt32(ctx, static_cast<std::int32_t>(s.integer));
      return JS_NewFloat64(ctx, static_cast<double>(s.integer));
    case ParamSnapshotKind::Float:
      return JS_NewFloat64(ctx, s.real);
    case ParamSnapshotKind::Bool:
      return JS_NewBool(ctx, s.flag);
    case ParamSnapshotKind::Object:
      return wrap_captured_object(ctx, s.object);
    case ParamSnapshotKind::StructJson: {
      if (s.text.empty()) return JS_NULL;
      const std::string utf8 = platform::utf16_to_utf8(s.text);
      JSValue parsed = JS_ParseJSON(ctx, utf8.c_str(), utf8.size(), "<deferred-hook-param>");
      if (JS_IsException(parsed)) {
        // Text that does not parse is null; only running out of memory is the caller's business.
        JSValue error = JS_GetException(ctx);
        const bool out_of_memory = JS_IsUncatchableError(error);
        if (out_of_memory) {
          JS_Throw(ctx, error);
          return JS_EXCEPTION;
        }
        JS_FreeValue(ctx, error);
        return JS_NULL;
      }
      return parsed;
    }
    case ParamSnapshotKind::Unsupported:
      break;
  }
  return JS_NULL;
}

}  // namespace

bool is_writable_out_param(const FProperty* property) noexcept {
  return property->HasAnyPropertyFlags(kOutParmFlag) && !property->HasAnyPropertyFlags(kConstParmFlag);
}

bool safe_extract_hook_params(const UFunction* function, const void* locals, const FOutParmRec* out_parms,
                              HookParams& params) noexcept {
  Extraction e{function, static_cast<const std::uint8_t*>(locals), out_parms, &params};
  const bool faulted = platform::guarded_invoke([](void* c) { extract(*static_cast<Extraction*>(c)); }, &e).faulted;
  if (faulted) params.count = 0;
  return !faulted;
}

std::vector<ParamSnapshot> snapshot_params(const HookParams& params) {
  std::vector<ParamSnapshot> out(params.count);
  for (std::size_t i = 0; i < params.count; ++i) {
    try {
      snapshot_one(params.items[i].property, params.items[i].address, out[i]);
    } catch (...) {
      log_warning(L"snapshot_hook_params: exception reading param, skipping\n");
      out[i] = ParamSnapshot{};
    }
  }
  return out;
}

JSValue snapshots_to_array(JSContext* ctx, const std::vector<ParamSnapshot>& snapshots) {
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return array;
  for (std::uint32_t i = 0; i < snapshots.size(); ++i) {
    JSValue value = snapshot_value(ctx, snapshots[i]);
    if (JS_IsException(value) || JS_SetPropertyUint32(ctx, array, i, value) < 0) {
      JS_FreeValue(ctx, array);
      return JS_EXCEPTION;
    }
  }
  return array;
}

JSValue wrap_captured_object(JSContext* ctx, UObject* object) {
  if (!object || !is_object_live(object)) return JS_NULL;
  return wrap_uobject(ctx, object);
}

}  // namespace JSScript
