#include "objects/property_access.h"

#include <cstdint>
#include <string>

#include "objects/layouts.h"
#include "objects/property_marshal.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/text.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/property.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// The segments of a path, left to right.
class PathSegments {
 public:
  explicit PathSegments(std::u16string_view path) : rest_(path) {}
  bool next(std::u16string_view& segment) {
    if (rest_.empty()) return false;
    const std::size_t dot = rest_.find(u'.');
    segment = rest_.substr(0, dot);
    rest_ = dot == std::u16string_view::npos ? std::u16string_view() : rest_.substr(dot + 1);
    return true;
  }

 private:
  std::u16string_view rest_;
};

// A script's name argument as a path (UTF-16, up to its first zero byte). Property paths are
// nearly always short ASCII, widened here without allocating; anything else goes through the
// full conversion.
class PathText {
 public:
  explicit PathText(const ScriptString& name) {
    const char* text = name.c_str();
    std::size_t n = 0;
    for (; text[n] != '\0'; ++n) {
      const auto c = static_cast<unsigned char>(text[n]);
      if (c >= 0x80 || n == kInline) {
        converted_ = platform::utf8_to_utf16(text);
        view_ = converted_;
        return;
      }
      inline_[n] = static_cast<char16_t>(c);
    }
    view_ = std::u16string_view(inline_, n);
  }
  PathText(const PathText&) = delete;
  PathText& operator=(const PathText&) = delete;
  std::u16string_view view() const { return view_; }

 private:
  static constexpr std::size_t kInline = 128;
  char16_t inline_[kInline];
  std::u16string converted_;
  std::u16string_view view_;
};

// The object behind a wrapper argument, or null. Beyond get_uobject's test (its memory can be
// read), the object must still be the live object of its slot: memory that the game freed but
// did not give back to the system still reads, and looking a name up through the class pointer
// found there, or writing a value into it, would fault or corrupt whatever comes to live there.
// Once another object takes the memory the wrapper reaches that one, as a pointer would.
UObject* object_argument(JSContext* ctx, JSValueConst value) { return get_uobject(ctx, value); }

// Standard exceptions are logged; the functions then answer their fallback instead of throwing.
constexpr Boundary kGetProperty{
    .name = "GetProperty", .error = nullptr, .unknown_error = nullptr, .fallback = BoundaryFallback::null_value};
constexpr Boundary kSetProperty{
    .name = "SetProperty", .error = nullptr, .unknown_error = nullptr, .fallback = BoundaryFallback::false_value};
constexpr Boundary kApplyObjectPatch{.name = "ApplyObjectPatch"};

JSValue get_property(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "GetProperty requires 2 arguments: uobject, propertyName");
  UObject* object = object_argument(ctx, argv[0]);
  if (!object) return JS_ThrowTypeError(ctx, "First argument must be a UObject");
  ScriptString name(ctx, argv[1]);
  if (!name) return conversion_failure(ctx, "Second argument must be a property name string");
  const ResolvedProperty resolved = resolve_property_path(object, PathText(name).view(), layouts_of(ctx));
  if (!resolved.property || !resolved.value) return JS_NULL;
  return property_to_jsvalue(ctx, resolved.property, resolved.value);
}

JSValue set_property(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 3) return JS_ThrowTypeError(ctx, "SetProperty requires 3 arguments: uobject, propertyName, value");
  UObject* object = object_argument(ctx, argv[0]);
  if (!object) return JS_ThrowTypeError(ctx, "First argument must be a UObject");
  ScriptString name(ctx, argv[1]);
  if (!name) return conversion_failure(ctx, "Second argument must be a property name string");
  const ResolvedProperty resolved = resolve_property_path(object, PathText(name).view(), layouts_of(ctx));
  if (!resolved.property || !resolved.value) return JS_FALSE;
  // True says only that the path resolved: the write reports its own failures in the log.
  if (!jsvalue_to_property(ctx, resolved.property, resolved.value, argv[2])) return JS_EXCEPTION;
  return JS_TRUE;
}

// What applying one entry of a patch came to.
enum class EntryOutcome { skipped, applied, failed, propagate };

EntryOutcome apply_entry(JSContext* ctx, JSValueConst object, JSValueConst patch, JSAtom atom) {
  JSValue name_value;
  {
    const AtomText name(ctx, atom);
    if (!name) return drop_catchable_exception(ctx) ? EntryOutcome::skipped : EntryOutcome::propagate;
    name_value = JS_NewString(ctx, name.c_str());
  }
  if (JS_IsException(name_value)) return EntryOutcome::propagate;
  JSValue value = JS_GetProperty(ctx, patch, atom);
  EntryOutcome outcome = EntryOutcome::failed;
  if (JS_IsException(value)) {
    // A getter (or proxy trap) that throws fails its entry.
    if (!drop_catchable_exception(ctx)) outcome = EntryOutcome::propagate;
  } else if (JS_IsUndefined(value)) {
    outcome = EntryOutcome::skipped;
  } else {
    JSValueConst args[] = {object, name_value, value};
    JSValue result = js_set_property(ctx, JS_UNDEFINED, 3, args);
    if (JS_IsException(result)) {
      // SetProperty threw: the object went stale while the patch was applied, say.
      if (!drop_catchable_exception(ctx)) outcome = EntryOutcome::propagate;
    } else {
      outcome = JS_ToBool(ctx, result) > 0 ? EntryOutcome::applied : EntryOutcome::failed;
      JS_FreeValue(ctx, result);
    }
  }
  JS_FreeValue(ctx, value);
  JS_FreeValue(ctx, name_value);
  return outcome;
}

JSValue apply_object_patch(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "ApplyObjectPatch requires 2 arguments: uobject, patchObject");
  if (!object_argument(ctx, argv[0])) return JS_ThrowTypeError(ctx, "First argument must be a UObject");
  if (!JS_IsObject(argv[1])) return JS_ThrowTypeError(ctx, "Second argument must be an object");
  const OwnPropertyNames names(ctx, argv[1]);
  if (!names) {
    if (!drop_catchable_exception(ctx)) return JS_EXCEPTION;
    return JS_ThrowInternalError(ctx, "ApplyObjectPatch could not enumerate patch object");
  }
  std::uint32_t applied = 0;
  std::uint32_t failed = 0;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    switch (apply_entry(ctx, argv[0], argv[1], names[i])) {
      case EntryOutcome::applied:
        ++applied;
        break;
      case EntryOutcome::failed:
        ++failed;
        break;
      case EntryOutcome::skipped:
        break;
      case EntryOutcome::propagate:
        return JS_EXCEPTION;
    }
  }
  JSValue result = JS_NewObject(ctx);
  if (JS_IsException(result)) return result;
  JS_DefinePropertyValueStr(ctx, result, "applied", JS_NewUint32(ctx, applied), JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, result, "failed", JS_NewUint32(ctx, failed), JS_PROP_C_W_E);
  JS_DefinePropertyValueStr(ctx, result, "__success", JS_NewBool(ctx, failed == 0), JS_PROP_C_W_E);
  return result;
}

}  // namespace

ResolvedProperty resolve_property_path(UObject* object, std::u16string_view path, LayoutCache* cache) {
  if (!object) return {};
  PathSegments segments(path);
  std::u16string_view segment;
  if (!segments.next(segment) || segment.empty()) return {};
  const FProperty* property =
      cache ? cache->find_property(object, segment) : object->GetPropertyByNameInChain(FName(segment, FNAME_Find));
  if (!property) return {};
  auto* value = reinterpret_cast<std::uint8_t*>(object) + property->GetOffset_Internal();
  while (segments.next(segment)) {
    // Only struct values are descended into: never an object pointer, never an array element.
    if (segment.empty() || !property->IsA(FStructProperty::StaticClass())) return {};
    const UScriptStruct* s = static_cast<const FStructProperty*>(property)->GetStruct();
    if (!s) return {};
    property = find_struct_member(s, FName(segment, FNAME_Find));
    if (!property) return {};
    value += property->GetOffset_Internal();
  }
  return {property, value};
}

JSValue js_get_property(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kGetProperty, [&] { return get_property(ctx, argc, argv); });
}

JSValue js_set_property(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kSetProperty, [&] { return set_property(ctx, argc, argv); });
}

JSValue js_apply_object_patch(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kApplyObjectPatch, [&] { return apply_object_patch(ctx, argc, argv); });
}

}  // namespace JSScript
