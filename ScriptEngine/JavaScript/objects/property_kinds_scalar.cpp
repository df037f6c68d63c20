// Scalar kinds: bool, numeric (integers, floating point, byte enums) and enum.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "objects/property_kinds.h"
#include "platform/guarded_memory.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// A bool's byte, read from engine memory.
bool read_bool_byte(const FBoolProperty* property, const void* value, std::uint8_t& byte) {
  // A bitfield bool may sit in a later byte than the value's first, so the property's byte offset
  // is added before the guarded load.
  return platform::guarded_load(static_cast<const std::uint8_t*>(value) + property->GetByteOffset(), byte);
}

// A numeric value's bytes, copied out of engine memory so that the host's accessors read the copy.
struct NumericCopy {
  // Eight bytes hold the widest numeric kind, and the alignment lets an accessor read them as a
  // 64-bit integer or a double.
  alignas(8) std::uint8_t bytes[8] = {};
  std::int32_t size = 0;
};

// Takes the length of the coming copy from the property and refuses it outside 1 to 8. Without the
// bound a larger size would overrun the eight-byte buffer, and a negative one would turn into a
// huge unsigned length.
bool numeric_size(const FNumericProperty* property, NumericCopy& copy) {
  copy.size = property->GetElementSize();
  return copy.size > 0 && copy.size <= static_cast<std::int32_t>(sizeof copy.bytes);
}

// The size check has to run first: it fills copy.size, which the guarded read then uses as its
// length.
bool read_numeric(const FNumericProperty* property, const void* value, NumericCopy& copy) {
  return numeric_size(property, copy) && platform::guarded_read(copy.bytes, value, static_cast<std::size_t>(copy.size));
}

// Integer kinds outside this set are read as signed, so the byte 0xFF is 255 for a byte property
// and -1 for an 8-bit signed one.
constexpr std::uint64_t kUnsignedKinds =
    CastFlags::ByteProperty | CastFlags::UInt16Property | CastFlags::UInt32Property | CastFlags::UInt64Property;

// An integer property's value, read as the engine keeps it: unsigned kinds as unsigned.
struct Integer {
  // For an unsigned kind this is only the bit pattern: 2^64 - 1 is held as -1, and must be cast
  // back before it is compared or printed.
  std::int64_t value;
  bool is_unsigned;
};
// Needs a copy that read_numeric has filled and a property that is an integer; the callers see to
// both.
Integer integer_of(const FNumericProperty* property, const NumericCopy& copy) {
  if (property->HasAnyCastFlags(kUnsignedKinds))
    return {static_cast<std::int64_t>(property->GetUnsignedIntPropertyValue(copy.bytes)), true};
  return {property->GetSignedIntPropertyValue(copy.bytes), false};
}

// An int when the value fits in 32 bits, else a double (exact up to 2^53).
JSValue integer_value(JSContext* ctx, Integer i) {
  // The unsigned case is taken first because a value with its top bit set is negative in the
  // signed field: 2^64 - 1 would pass the signed range test below and reach the script as -1.
  if (i.is_unsigned) {
    const auto u = static_cast<std::uint64_t>(i.value);
    // An unsigned 3000000000 is above 2147483647, so it leaves as a double, although it would fit
    // in 32 unsigned bits.
    if (u <= INT32_MAX) return JS_NewInt32(ctx, static_cast<std::int32_t>(u));
    return JS_NewFloat64(ctx, static_cast<double>(u));
  }
  if (i.value >= INT32_MIN && i.value <= INT32_MAX) return JS_NewInt32(ctx, static_cast<std::int32_t>(i.value));
  return JS_NewFloat64(ctx, static_cast<double>(i.value));
}

// Prints every digit without going through a double, so 9007199254740993 (2^53 + 1) stays exact
// here, while integer_value would round it to 9007199254740992. The longest result has 20
// characters, which the buffer holds with its terminator.
void append_integer(std::string& out, Integer i) {
  char text[32];
  if (i.is_unsigned)
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(static_cast<std::uint64_t>(i.value)));
  else
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i.value));
  out += text;
}

// The value's 64 bits for an integer property: JS_ToInt64 wraps modulo 2^64 (2^64 gives 0, 3.9
// gives 3); a value that does not convert gives 0. False: an uncatchable exception is pending.
bool integer_bits(JSContext* ctx, JSValueConst in, std::uint64_t& bits) {
  std::int64_t i = 0;
  if (JS_ToInt64(ctx, &i, in) != 0) {
    // An ordinary conversion error is dropped and counts as 0. One that cannot be dropped stays
    // pending, and the caller has to stop.
    if (!drop_catchable_exception(ctx)) return false;
    i = 0;
  }
  bits = static_cast<std::uint64_t>(i);
  return true;
}

// Writes an integer through the property's setter, on a copy, then the copy into engine memory.
Conversion write_integer(const FNumericProperty* property, void* value, std::uint64_t bits) {
  // The setter works on the local copy, so only the guarded write touches engine memory. It keeps
  // the low bytes: 300 (0x12C) set on a byte property becomes 44 (0x2C).
  NumericCopy copy;
  if (!numeric_size(property, copy)) return Conversion::failed;
  property->SetIntPropertyValue(copy.bytes, bits);
  if (!platform::guarded_write(value, copy.bytes, static_cast<std::size_t>(copy.size))) {
    log_unwritable();
    return Conversion::failed;
  }
  return Conversion::done;
}

}  // namespace

// Bool

Conversion bool_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  // The cast is unchecked: the caller must already have matched the property's class to this kind.
  // The same holds for the other conversions here.
  const auto* b = static_cast<const FBoolProperty*>(property);
  std::uint8_t byte = 0;
  if (!read_bool_byte(b, value, byte)) return Conversion::failed;
  // The mask picks this bool out of a shared byte: with mask 0x04 the byte 0x06 gives true and
  // 0x03 gives false.
  out = JS_NewBool(ctx, (byte & b->GetFieldMask()) != 0);
  return Conversion::done;
}

// Only a result above 0 counts as true, so the -1 that JS_ToBool gives for an exception value is
// staged as false. The bit is plain 0 or 1; the masks come in when it is applied.
Conversion bool_stage(JSContext* ctx, const FProperty*, JSValueConst in, StagedValue& out) {
  // Truthiness runs no script code.
  out.bits = JS_ToBool(ctx, in) > 0 ? 1 : 0;
  // The row names the kind whose apply function will do the write. A staged value without a row is
  // skipped by apply_staged.
  out.row = &property_kind_row(PropertyKind::boolean);
  return Conversion::done;
}

// Reads the byte, changes it and writes it back. With both masks 0x04 and an old byte of 0x03,
// true gives 0x07 and false leaves 0x03.
Conversion bool_apply(const FProperty* property, void* value, const StagedValue& staged) {
  const auto* b = static_cast<const FBoolProperty*>(property);
  std::uint8_t byte = 0;
  if (!read_bool_byte(b, value, byte)) {
    log_unwritable();
    return Conversion::failed;
  }
  // Only this bool's bits change; the other bools of a shared byte keep theirs.
  byte = static_cast<std::uint8_t>((staged.bits ? b->GetByteMask() : 0) | (byte & ~b->GetFieldMask()));
  // The earlier load proves only that the byte can be read. A read-only page still fails here, so
  // the store has its own check.
  if (!platform::guarded_store(static_cast<std::uint8_t*>(value) + b->GetByteOffset(), byte)) {
    log_unwritable();
    return Conversion::failed;
  }
  return Conversion::done;
}

// A failed load answers unreadable rather than failed, because json_text_at_depth passes the two
// on as different results.
Conversion bool_to_json(const FProperty* property, const void* value, int, std::string& out) {
  const auto* b = static_cast<const FBoolProperty*>(property);
  std::uint8_t byte = 0;
  if (!read_bool_byte(b, value, byte)) return Conversion::unreadable;
  out += (byte & b->GetFieldMask()) != 0 ? "true" : "false";
  return Conversion::done;
}

// Numeric

Conversion numeric_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  const bool floating = n->IsFloatingPoint();
  // With not_this_kind the caller goes on to the next kinds that match the class, instead of
  // settling for null.
  if (!floating && !n->IsInteger()) return Conversion::not_this_kind;
  NumericCopy copy;
  if (!read_numeric(n, value, copy)) return Conversion::failed;
  // A floating-point value is always a double in the script, even a whole one.
  out = floating ? JS_NewFloat64(ctx, n->GetFloatingPointPropertyValue(copy.bytes))
                 : integer_value(ctx, integer_of(n, copy));
  return Conversion::done;
}

Conversion numeric_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  // A value that does not convert writes 0, unless the budget's interrupt stopped the conversion.
  if (n->IsFloatingPoint()) {
    // Float properties are staged as a double too; the narrowing waits until numeric_apply calls
    // the setter.
    double d = 0;
    if (JS_ToFloat64(ctx, &d, in) != 0) {
      if (!drop_catchable_exception(ctx)) return Conversion::propagate;
      d = 0;
    }
    // The double's bit pattern is kept, not its integer value: 1.0 is stored as
    // 0x3FF0000000000000.
    out.bits = std::bit_cast<std::uint64_t>(d);
  } else if (n->IsInteger()) {
    if (!integer_bits(ctx, in, out.bits)) return Conversion::propagate;
  } else {
    // Unlike the read side this ends the search: stage_as empties the staged value and nothing is
    // written.
    return Conversion::failed;
  }
  out.row = &property_kind_row(PropertyKind::numeric);
  return Conversion::done;
}

// The staged bits do not say whether they are a double or an integer. The property is asked again,
// so it must be the one the value was staged for.
Conversion numeric_apply(const FProperty* property, void* value, const StagedValue& staged) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  if (!n->IsFloatingPoint()) return write_integer(n, value, staged.bits);
  // As in write_integer, the setter fills a local copy and the guarded write moves just the
  // property's own size into engine memory.
  NumericCopy copy;
  if (!numeric_size(n, copy)) return Conversion::failed;
  n->SetFloatingPointPropertyValue(copy.bytes, std::bit_cast<double>(staged.bits));
  if (!platform::guarded_write(value, copy.bytes, static_cast<std::size_t>(copy.size))) {
    log_unwritable();
    return Conversion::failed;
  }
  return Conversion::done;
}

// Numbers and bools by their shape

namespace {

// One row ties a property class flag to the form of its bytes, so that a value can later be
// converted from its shape alone, without asking the property again.
struct NumericShape {
  std::uint64_t cast_flag;
  ScalarShape::Type type;
  // The element size the property must report for the row to be used; it later serves as the
  // length of the copy.
  std::uint8_t size;
};
constexpr NumericShape kNumericShapes[] = {
    {CastFlags::Int8Property, ScalarShape::Type::signed_integer, 1},
    {CastFlags::Int16Property, ScalarShape::Type::signed_integer, 2},
    {CastFlags::IntProperty, ScalarShape::Type::signed_integer, 4},
    {CastFlags::Int64Property, ScalarShape::Type::signed_integer, 8},
    {CastFlags::ByteProperty, ScalarShape::Type::unsigned_integer, 1},
    {CastFlags::UInt16Property, ScalarShape::Type::unsigned_integer, 2},
    {CastFlags::UInt32Property, ScalarShape::Type::unsigned_integer, 4},
    {CastFlags::UInt64Property, ScalarShape::Type::unsigned_integer, 8},
    {CastFlags::FloatProperty, ScalarShape::Type::floating, 4},
    {CastFlags::DoubleProperty, ScalarShape::Type::floating, 8},
};

// The value's bits as an unsigned number of its size, sign-extended for a signed shape.
Integer integer_from_bytes(const ScalarShape& shape, const std::uint8_t* bytes) {
  // Starts at zero so that the bytes above the value's size stay clear: the two bytes FF FF give
  // 65535.
  std::uint64_t u = 0;
  std::memcpy(&u, bytes, shape.size);  // little-endian: the low bytes
  if (shape.type == ScalarShape::Type::unsigned_integer) return {static_cast<std::int64_t>(u), true};
  // Moves the value's sign bit up to bit 63 and shifts back arithmetically. For the single byte
  // 0xFE, 56 bits are unused and the result is -2. The size must be 1 to 8, since a size of 0
  // would shift by the full 64 bits.
  const unsigned unused = 64 - 8 * shape.size;
  return {static_cast<std::int64_t>(u << unused) >> unused, false};
}

}  // namespace

// Null, a property that is neither bool nor numeric, and a numeric whose size disagrees with the
// table all get the default shape. An enum property is not a numeric one in the engine, so it
// takes that way too and is left to the enum conversions.
ScalarShape scalar_shape_of(const FProperty* property) {
  ScalarShape shape;
  if (!property) return shape;
  if (property->HasAnyCastFlags(CastFlags::BoolProperty)) {
    const auto* b = static_cast<const FBoolProperty*>(property);
    shape.type = ScalarShape::Type::boolean;
    shape.byte_offset = b->GetByteOffset();
    shape.field_mask = b->GetFieldMask();
    shape.byte_mask = b->GetByteMask();
    return shape;
  }
  if (!property->HasAnyCastFlags(CastFlags::NumericProperty)) return shape;
  for (const NumericShape& n : kNumericShapes) {
    if (!property->HasAnyCastFlags(n.cast_flag)) continue;
    // The size must match exactly because later reads and writes rely on it in place of the
    // property's own. On a mismatch the shape stays at its default.
    if (property->GetElementSize() == n.size) {
      shape.type = n.type;
      shape.size = n.size;
    }
    // The flag has already identified the class, so no later row can fit, whether or not the size
    // did.
    break;
  }
  return shape;
}

JSValue scalar_to_script(JSContext* ctx, const ScalarShape& shape, const void* value) {
  const auto* at = static_cast<const std::uint8_t*>(value);
  alignas(8) std::uint8_t bytes[8] = {};
  // A bool is finished here, not in scalar_from_copy: only its one byte is loaded, into bytes[0],
  // and scalar_from_copy would add the byte offset a second time. With an offset of 3 it would
  // look at bytes[3], which is still zero.
  if (shape.type == ScalarShape::Type::boolean) {
    if (!platform::guarded_load(at + shape.byte_offset, bytes[0])) {
      log_unreadable();
      return JS_NULL;
    }
    return JS_NewBool(ctx, (bytes[0] & shape.field_mask) != 0);
  }
  if (!platform::guarded_read(bytes, at, shape.size)) {
    log_unreadable();
    return JS_NULL;
  }
  return scalar_from_copy(ctx, shape, bytes);
}

// Reads without a guard, so the pointer must lead to memory the caller owns, not to a live engine
// value. It has to be the start of the value, since a bool's byte offset is applied here.
JSValue scalar_from_copy(JSContext* ctx, const ScalarShape& shape, const void* copy) {
  const auto* bytes = static_cast<const std::uint8_t*>(copy);
  switch (shape.type) {
    case ScalarShape::Type::boolean:
      return JS_NewBool(ctx, (bytes[shape.byte_offset] & shape.field_mask) != 0);
    case ScalarShape::Type::floating: {
      if (shape.size == 4) {
        float f = 0;
        // Copied byte by byte because the caller's buffer need not be aligned for a float.
        std::memcpy(&f, bytes, sizeof f);
        return JS_NewFloat64(ctx, f);
      }
      double d = 0;
      std::memcpy(&d, bytes, sizeof d);
      return JS_NewFloat64(ctx, d);
    }
    case ScalarShape::Type::signed_integer:
    case ScalarShape::Type::unsigned_integer:
      return integer_value(ctx, integer_from_bytes(shape, bytes));
    case ScalarShape::Type::none:
      break;
  }
  return JS_NULL;
}

// Does the work of bool_stage and numeric_stage from the shape alone. False means only that an
// uncatchable exception is pending; a value that does not convert is staged as 0.
bool scalar_stage(JSContext* ctx, const ScalarShape& shape, JSValueConst in, StagedValue& out) {
  out.clear();
  switch (shape.type) {
    case ScalarShape::Type::boolean:
      out.bits = JS_ToBool(ctx, in) > 0 ? 1 : 0;  // truthiness runs no script code
      out.row = &property_kind_row(PropertyKind::boolean);
      break;
    case ScalarShape::Type::floating: {
      double d = 0;
      if (JS_ToFloat64(ctx, &d, in) != 0) {
        if (!drop_catchable_exception(ctx)) return false;
        d = 0;
      }
      out.bits = std::bit_cast<std::uint64_t>(d);
      out.row = &property_kind_row(PropertyKind::numeric);
      break;
    }
    case ScalarShape::Type::signed_integer:
    case ScalarShape::Type::unsigned_integer:
      if (!integer_bits(ctx, in, out.bits)) return false;
      out.row = &property_kind_row(PropertyKind::numeric);
      break;
    // No row is set, so apply_staged will write nothing, and this is not an error.
    case ScalarShape::Type::none:
      return true;
  }
  // With the shape on board, apply_staged goes straight to scalar_apply and does not call the
  // row's apply function. The row is still needed, as a value without one is skipped.
  out.scalar = shape;
  return true;
}

// The bits are read according to the shape, so it must be the shape they were staged with. False
// means nothing was written; the caller does the logging.
bool scalar_apply(const ScalarShape& shape, void* value, std::uint64_t bits) {
  auto* at = static_cast<std::uint8_t*>(value);
  switch (shape.type) {
    case ScalarShape::Type::boolean: {
      // Only this bool's bits change; the other bools of a shared byte keep theirs.
      std::uint8_t byte = 0;
      if (!platform::guarded_load(at + shape.byte_offset, byte)) return false;
      // For a bool that owns its whole byte, with field mask 0xFF and byte mask 0x01, the old
      // contents vanish: 0xCD becomes 0x01 for true and 0x00 for false.
      byte = static_cast<std::uint8_t>((bits ? shape.byte_mask : 0) | (byte & ~shape.field_mask));
      return platform::guarded_store(at + shape.byte_offset, byte);
    }
    case ScalarShape::Type::floating: {
      const double d = std::bit_cast<double>(bits);
      // The staged value is a double in either case. Narrowing rounds to the nearest float, so 0.1
      // reads back as about 0.100000001.
      if (shape.size == 4) return platform::guarded_store(at, static_cast<float>(d));
      return platform::guarded_store(at, d);
    }
    // Both kinds share one write because two's complement makes the low bytes the same: -1 into
    // two bytes gives FF FF, and 70000 gives 4464.
    case ScalarShape::Type::signed_integer:
    case ScalarShape::Type::unsigned_integer:
      // Truncated to the value's size, as the engine's setters do: the low bytes.
      return platform::guarded_write(at, &bits, shape.size);
    case ScalarShape::Type::none:
      break;
  }
  return false;
}

Conversion numeric_to_json(const FProperty* property, const void* value, int, std::string& out) {
  const auto* n = static_cast<const FNumericProperty*>(property);
  const bool floating = n->IsFloatingPoint();
  if (!floating && !n->IsInteger()) return Conversion::not_this_kind;
  NumericCopy copy;
  if (!read_numeric(n, value, copy)) return Conversion::unreadable;
  if (!floating) {
    append_integer(out, integer_of(n, copy));
    return Conversion::done;
  }
  const double d = n->GetFloatingPointPropertyValue(copy.bytes);
  // The caller turns this answer into null in the text.
  if (!std::isfinite(d)) return Conversion::failed;  // NaN and the infinities have no JSON form
  // The default form of a stream: six significant digits, %g.
  char text[32];
  // The text can lose precision: 1234567.0 comes out as 1.23457e+06.
  std::snprintf(text, sizeof text, "%g", d);
  out += text;
  return Conversion::done;
}

// Enum: an integer of its underlying numeric property's width.

Conversion enum_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  const FNumericProperty* underlying = static_cast<const FEnumProperty*>(property)->GetUnderlyingProperty();
  // The enum has no numeric accessors of its own. Without an integer property beneath it neither
  // width nor sign is known, and the script gets null.
  if (!underlying || !underlying->IsInteger()) return Conversion::failed;
  NumericCopy copy;
  if (!read_numeric(underlying, value, copy)) return Conversion::failed;
  out = integer_value(ctx, integer_of(underlying, copy));
  return Conversion::done;
}

Conversion enum_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  // Tested before the conversion, which may run script code such as a valueOf, so that none runs
  // for a write that cannot happen.
  if (!static_cast<const FEnumProperty*>(property)->GetUnderlyingProperty()) return Conversion::failed;
  if (!integer_bits(ctx, in, out.bits)) return Conversion::propagate;
  out.row = &property_kind_row(PropertyKind::enumeration);
  return Conversion::done;
}

// The width comes from the underlying property, not the enum: 256 staged for a one-byte enum
// writes 0.
Conversion enum_apply(const FProperty* property, void* value, const StagedValue& staged) {
  const FNumericProperty* underlying = static_cast<const FEnumProperty*>(property)->GetUnderlyingProperty();
  if (!underlying) return Conversion::failed;
  return write_integer(underlying, value, staged.bits);
}

// Answers done on every path, so an enum that cannot be read does not make the enclosing value
// unreadable. The text is the number, not the enumerator's name.
Conversion enum_to_json(const FProperty* property, const void* value, int, std::string& out) {
  const FNumericProperty* underlying = static_cast<const FEnumProperty*>(property)->GetUnderlyingProperty();
  // Without an underlying property the enum is taken as one byte; what cannot be read is 0.
  Integer i{0, true};
  if (!underlying) {
    std::uint8_t byte = 0;
    if (platform::guarded_load(value, byte)) i.value = byte;
  } else {
    NumericCopy copy;
    if (read_numeric(underlying, value, copy)) i = integer_of(underlying, copy);
  }
  append_integer(out, i);
  return Conversion::done;
}

}  // namespace JSScript
