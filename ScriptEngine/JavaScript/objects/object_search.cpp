#include "objects/object_search.h"

#include <cstdint>
#include <string>
#include <vector>

#include "objects/host_guard.h"
#include "objects/uobject_wrapper.h"
#include "platform/text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/asset_registry.h"
#include "sdk/seh.h"
#include "sdk/uobject.h"
#include "sdk/version.h"

namespace JSScript {
namespace {

// Exceptions are logged with the function's name; the script gets what an empty search gives.
constexpr Boundary kFindFirstOf{.name = "FindFirstOf",
                                .unknown_log_line = kUnknownExceptionLogLine,
                                .error = nullptr,
                                .unknown_error = nullptr,
                                .fallback = BoundaryFallback::null_value};
constexpr Boundary kFindAllOf{.name = "FindAllOf",
                              .unknown_log_line = kUnknownExceptionLogLine,
                              .error = nullptr,
                              .unknown_error = nullptr,
                              .fallback = BoundaryFallback::empty_array};
constexpr Boundary kStaticFindObject{.name = "StaticFindObject",
                                     .unknown_log_line = kUnknownExceptionLogLine,
                                     .error = nullptr,
                                     .unknown_error = nullptr,
                                     .fallback = BoundaryFallback::null_value};
constexpr Boundary kLoadObject{.name = "LoadObject",
                               .unknown_log_line = kUnknownExceptionLogLine,
                               .error = nullptr,
                               .unknown_error = nullptr,
                               .fallback = BoundaryFallback::null_value};

bool ends_with_class_suffix(std::wstring_view path) {
  return path.size() >= 2 && path.substr(path.size() - 2) == L"_C";
}

// The asset record naming the path, in the engine version's form: one object path before 5.1, a
// package and an asset name (split at the first '.', both non-empty) from 5.1. False when the path
// does not split.
bool asset_record(std::wstring_view path, FAssetData& record) {
  if (Version::IsBelow(5, 1)) {
    record.SetObjectPath(FName(path, FNAME_Add));
    return true;
  }
  const std::size_t dot = path.find(L'.');
  if (dot == std::wstring_view::npos || dot == 0 || dot + 1 == path.size()) return false;
  record.SetPackageName(FName(path.substr(0, dot), FNAME_Add));
  record.SetAssetName(FName(path.substr(dot + 1), FNAME_Add));
  return true;
}

// The asset the registry has at the path, loaded; null when there is none or when asking threw.
// splits: whether the path made an asset record at all.
UObject* registry_asset(std::wstring_view path, const wchar_t* operation, bool& splits, bool& faulted) {
  splits = true;
  try {
    FAssetData record;
    if (!asset_record(path, record)) {
      splits = false;
      return nullptr;
    }
    UObject* asset = nullptr;
    if (!guarded_host_call(operation, [&] { asset = UAssetRegistryHelpers::GetAsset(record); })) {
      faulted = true;
      return nullptr;
    }
    return asset;
  } catch (...) {
    return nullptr;
  }
}

// The search-failure record on the global object, replaced on each recorded failure. False with
// the exception pending when the global object refused it (a script's setter that threw).
bool record_search_failure(JSContext* ctx, const char* operation, std::string_view query, std::uint32_t code) {
  JSValue record = JS_NewObject(ctx);
  if (JS_IsException(record)) return false;
  JS_DefinePropertyValueStr(ctx, record, "operation", JS_NewString(ctx, operation), JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, record, "query", JS_NewStringLen(ctx, query.data(), query.size()), JS_PROP_C_W_E);
  // An integer when it fits in 32 signed bits, else the unsigned code as a double (3221225477).
  JSValue number = code <= 0x7FFFFFFFu ? JS_NewInt32(ctx, static_cast<std::int32_t>(code))
                                       : JS_NewFloat64(ctx, static_cast<double>(code));
  JS_DefinePropertyValueStr(ctx, record, "sehCode", number, JS_PROP_C_W_E);
  JSValue global = JS_GetGlobalObject(ctx);
  const int set = JS_SetPropertyStr(ctx, global, "__Ostrel_LastObjectSearchFailure__", record);
  JS_FreeValue(ctx, global);
  return set >= 0;
}

// The argument as a class name: its text, each byte widened (class names are ASCII).
struct ClassNameArgument {
  std::string text;
  std::wstring name;
};

JSValue class_name_argument(JSContext* ctx, int argc, JSValueConst* argv, const char* missing, ClassNameArgument& out) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "%s", missing);
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid class name");
  out.text = text.str();
  out.name = engine_name(text);
  return JS_UNDEFINED;
}

JSValue find_first_of(JSContext* ctx, int argc, JSValueConst* argv) {
  ClassNameArgument arg;
  JSValue error = class_name_argument(ctx, argc, argv, "FindFirstOf requires a class name argument", arg);
  if (JS_IsException(error)) return error;
  UObject* found = nullptr;
  const std::wstring_view name = arg.name;
  if (!guarded_host_call(L"FindFirstOf", [&] { found = UObjectGlobals::FindFirstOf(name); })) {
    if (!record_search_failure(ctx, "FindFirstOf", arg.text, Seh::GetLastSehCode())) return JS_EXCEPTION;
    return JS_NULL;
  }
  return wrap_uobject(ctx, found);
}

// A new array of wrappers, in the given order (null pointers become null elements).
JSValue wrap_all(JSContext* ctx, const std::vector<UObject*>& objects) {
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return array;
  std::uint32_t index = 0;
  for (UObject* object : objects) {
    JSValue wrapper = wrap_uobject(ctx, object);
    if (JS_IsException(wrapper) || JS_DefinePropertyValueUint32(ctx, array, index++, wrapper, JS_PROP_C_W_E) < 0) {
      JS_FreeValue(ctx, array);
      return JS_EXCEPTION;
    }
  }
  return array;
}

JSValue find_all_of(JSContext* ctx, int argc, JSValueConst* argv) {
  ClassNameArgument arg;
  JSValue error = class_name_argument(ctx, argc, argv, "FindAllOf requires a class name argument", arg);
  if (JS_IsException(error)) return error;
  std::vector<UObject*> found;
  const std::wstring_view name = arg.name;
  if (!guarded_host_call(L"FindAllOf", [&] { UObjectGlobals::FindAllOf(name, found); })) {
    if (!record_search_failure(ctx, "FindAllOf", arg.text, Seh::GetLastSehCode())) return JS_EXCEPTION;
    return JS_NewArray(ctx);
  }
  return wrap_all(ctx, found);
}

JSValue static_find_object(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "StaticFindObject requires an object path argument");
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid object path");
  const std::wstring path = engine_name(text);
  // The host takes the path as a C string, which a zero byte would cut short: such a path names
  // nothing.
  if (path.find(L'\0') != std::wstring::npos) return JS_NULL;
  return wrap_uobject(ctx, Seh::SafeStaticFindObject(path.c_str()));
}

JSValue load_object(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "LoadObject requires an object path argument");
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid object path");
  return wrap_uobject(ctx, find_or_load_object(engine_name(text), L"LoadObject"));
}

}  // namespace

UObject* find_or_load_object(std::wstring_view path, const wchar_t* operation, bool* faulted) {
  bool fault = false;
  UObject* result = nullptr;
  if (!path.empty()) {
    if (!guarded_host_call(operation, [&] { result = UObjectGlobals::FindObject(nullptr, nullptr, path); }))
      fault = true;
    bool splits = true;
    if (!result) result = registry_asset(path, operation, splits, fault);
    // A generated class that is not listed on its own: the asset it comes from.
    if (!result && splits && ends_with_class_suffix(path))
      result = registry_asset(path.substr(0, path.size() - 2), operation, splits, fault);
  }
  if (faulted) *faulted = fault;
  return result;
}

JSValue js_find_first_of(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kFindFirstOf, [&] { return find_first_of(ctx, argc, argv); });
}

JSValue js_find_all_of(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kFindAllOf, [&] { return find_all_of(ctx, argc, argv); });
}

JSValue js_static_find_object(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kStaticFindObject, [&] { return static_find_object(ctx, argc, argv); });
}

JSValue js_load_object(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kLoadObject, [&] { return load_object(ctx, argc, argv); });
}

}  // namespace JSScript
