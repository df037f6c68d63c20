// Scalar kinds: bool and numeric (integers, floating point, byte enums).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bridge/property_kinds.h"
#include "platform/guarded_memory.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// A bool's byte, read from engine memory.
bool read_bool_byte(const FBoolProperty* property, const void* value, std::uint8_t& byte) {
  return platform::guarded_load(static_cast<const std::uint8_t*>(value) + property->GetByteOffset(), byte);
}

// A numeric value's bytes, copied out of engine memory so that the host's accessors read the copy.
struct NumericCopy {
  alignas(8) std::uint8_t bytes[8] = {};
  std::int32_t size = 0;
};

bool read_numeric(const FNumericProperty* property, const void* value, NumericCopy& copy) {
  copy.size = property->GetElementSize();
  if (copy.size <= 0 || copy.size > static_cast<std::int32_t>(sizeof copy.bytes)) return false;
  return platform::guarded_read(copy.bytes, value, static_cast<std::size_t>(copy.size));
}

JSValue integer_value(JSContext* ctx, std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return JS_NewInt32(ctx, static_cast<std::int32_t>(v));
  return JS_NewFloat64(ctx, static_cast<double>(v));
}

}  // namespace

Conversion bool_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  const auto* b = static_cast<const FBoolProperty*>(property);
  std::uint8_t byte = 0;
  if (!read_bool_byte(b, value, byte)) return Conversion::failed;
  out = JS_NewBool(ctx, (byte & b->GetFieldMask()) != 0);
  return Conversion::done;
}

Conversion bool_from_script(JSContext* ctx, const FProperty* property, void* value, JSValueConst in) {
  const auto* b = static_cast<const FBoolProperty*>(property);
  // Truthiness runs no script code.
  const bool truthy = JS_ToBool(ctx, in) > 0;
  std::uint8_t byte = 0;
  if (!read_bool_byte(b, value, byte)) return Conversion::failed;
  // Only this bool's bits change; the other bools of a shared byte keep theirs.
  byte = static_cast<std::uint8_t>((truthy ? b->GetByteMask() : 0) | (byte & ~b->GetFieldMask()));
  if (!platform::guarded_store(static_cast<std::uint8_t*>(value) + b->GetByteOffset(), byte)) return Conversion::failed;
  return Conversion::done;
}

Conversion bool_to_json(const FProperty* property, const void* value, int, std::string& out) {
  const auto* b = static_cast<const FBoolProperty*>(property);
  std::uint8_t byte = 0;
  if (!read_bool_byte(b, value, byte)) return Conversion::failed;
  out += (byte & b->GetFieldMask()) != 0 ? "true" : "false";
  return Conversion::done;
}

Conversion numeric_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  if (!n->IsFloatingPoint() && !n->IsInteger()) return Conversion::not_this_kind;
  NumericCopy copy;
  if (!read_numeric(n, value, copy)) return Conversion::failed;
  // A floating-point value is always a double in the script, even a whole one.
  out = n->IsFloatingPoint() ? JS_NewFloat64(ctx, n->GetFloatingPointPropertyValue(copy.bytes))
                             : integer_value(ctx, n->GetSignedIntPropertyValue(copy.bytes));
  return Conversion::done;
}

Conversion numeric_from_script(JSContext* ctx, const FProperty* property, void* value, JSValueConst in) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  NumericCopy copy;
  copy.size = n->GetElementSize();
  if (copy.size <= 0 || copy.size > static_cast<std::int32_t>(sizeof copy.bytes)) return Conversion::failed;
  // A value that does not convert writes 0, unless the budget's interrupt stopped the conversion.
  if (n->IsFloatingPoint()) {
    double d = 0;
    if (JS_ToFloat64(ctx, &d, in) != 0) {
      if (!drop_catchable_exception(ctx)) return Conversion::propagate;
      d = 0;
    }
    n->SetFloatingPointPropertyValue(copy.bytes, d);
  } else if (n->IsInteger()) {
    std::int64_t i = 0;
    if (JS_ToInt64(ctx, &i, in) != 0) {
      if (!drop_catchable_exception(ctx)) return Conversion::propagate;
      i = 0;
    }
    n->SetIntPropertyValue(copy.bytes, static_cast<std::uint64_t>(i));
  } else {
    return Conversion::failed;
  }
  if (!platform::guarded_write(value, copy.bytes, static_cast<std::size_t>(copy.size))) return Conversion::failed;
  return Conversion::done;
}

Conversion numeric_to_json(const FProperty* property, const void* value, int, std::string& out) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  if (!n->IsFloatingPoint() && !n->IsInteger()) return Conversion::not_this_kind;
  NumericCopy copy;
  if (!read_numeric(n, value, copy)) return Conversion::failed;
  char text[32];
  if (n->IsFloatingPoint()) {
    const double d = n->GetFloatingPointPropertyValue(copy.bytes);
    if (!std::isfinite(d)) return Conversion::failed;  // NaN and the infinities have no JSON form
    // The default form of a stream: six significant digits, %g.
    std::snprintf(text, sizeof text, "%g", d);
  } else {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n->GetSignedIntPropertyValue(copy.bytes)));
  }
  out += text;
  return Conversion::done;
}

}  // namespace JSScript
