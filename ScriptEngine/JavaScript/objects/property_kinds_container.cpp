// Containers: structs (members by the struct's field walk) and arrays (elements of the inner
// property, resized the way the engine's own script arrays are).
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "objects/layouts.h"
#include "objects/property_kinds.h"
#include "objects/property_marshal.h"  // the limits
#include "objects/struct_members.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/js_value.h"
#include "runtime/log.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

const UScriptStruct* struct_of(const FProperty* property) {
  return static_cast<const FStructProperty*>(property)->GetStruct();
}

const std::uint8_t* member_address(const void* base, const FProperty* member) {
  return static_cast<const std::uint8_t*>(base) + member->GetOffset_Internal();
}

std::string member_name(const FProperty* member) { return platform::to_narrow(member->GetName()); }

// The most bytes of a struct that its conversion to a script object copies out at once.
constexpr std::size_t kStructCopyBytes = 256;

// A number or bool member whose bytes lie within the first size bytes of its struct.
bool in_copy(const MemberLayout& member, std::size_t size) {
  if (!member.scalar) return false;
  const std::size_t end = member.offset + (member.scalar.type == ScalarShape::Type::boolean
                                               ? static_cast<std::size_t>(member.scalar.byte_offset) + 1
                                               : member.scalar.size);
  return end <= size;
}

// After a script value's conversion failed: false when the budget's interrupt is pending (the
// caller propagates), true when an ordinary error was dropped.
bool recovered(JSContext* ctx) { return drop_catchable_exception(ctx); }

// Array.isArray: an array, or a proxy whose target is one (followed without recursion, so a long
// chain of proxies cannot exhaust the stack). -1 with an exception pending for a revoked proxy.
int is_script_array(JSContext* ctx, JSValueConst in) {
  if (!JS_IsProxy(in)) return JS_IsArray(in) ? 1 : 0;
  OwnedValue target(ctx, JS_GetProxyTarget(ctx, in));
  while (!JS_IsException(target.get()) && JS_IsProxy(target.get()))
    target = OwnedValue(ctx, JS_GetProxyTarget(ctx, target.get()));
  if (JS_IsException(target.get())) return -1;
  return JS_IsArray(target.get()) ? 1 : 0;
}

// An array's storage: where element i lives.
struct Elements {
  const std::uint8_t* data;
  std::size_t size;
  const std::uint8_t* at(std::int32_t i) const { return data + static_cast<std::size_t>(i) * size; }
};

// The header of an array to be read; false when the array cannot be read (the header is gone, or
// it counts elements in storage that is not there). An array that counts no elements is empty,
// whatever else its header holds.
bool readable_array(const FProperty* inner, const void* value, ArrayHeader& header) {
  if (!read_array_header(value, header)) return false;
  if (header.num <= 0) {
    header.num = 0;
    return true;
  }
  const std::size_t size = inner ? static_cast<std::size_t>(inner->GetElementSize()) : 1;
  return array_header_plausible(header, size);
}

// Growing and shrinking an engine array the way the engine's script arrays do, with its
// allocator's sizes.

using QuantizeFn = std::size_t (*)(std::size_t, std::uint32_t);

struct ArrayShape {
  std::size_t size;         // of one element
  std::uint32_t alignment;  // of one element
  QuantizeFn quantize;      // the allocator's sizes
};

ArrayShape shape_of(const FArrayProperty* array, const FProperty* inner) {
  // Bit 0 of the array flags: the array lives in a memory image, whose allocator sizes its own way.
  const QuantizeFn quantize =
      (array->GetArrayFlags() & 1u) ? &FMemoryImageAllocator::QuantizeSize : &FMemory::QuantizeSize;
  return {static_cast<std::size_t>(inner->GetElementSize()), static_cast<std::uint32_t>(inner->GetMinAlignment()),
          quantize};
}

std::int32_t quantized_capacity(const ArrayShape& shape, std::size_t elements) {
  return static_cast<std::int32_t>(shape.quantize(elements * shape.size, shape.alignment) / shape.size);
}

void reallocate(ArrayHeader& header, const ArrayShape& shape, std::int32_t capacity) {
  if (capacity == 0) {
    FMemory::Free(header.data);
    header.data = nullptr;
  } else {
    void* data = FMemory::Realloc(header.data, static_cast<std::size_t>(capacity) * shape.size, shape.alignment);
    if (!data) throw std::bad_alloc();
    header.data = data;
  }
  header.max = capacity;
}

void grow(ArrayHeader& header, const FProperty* inner, const ArrayShape& shape, std::int32_t count) {
  if (count > header.max) {
    // A first allocation takes what is needed (at least 4); later ones leave room to grow.
    const std::size_t wanted = header.max != 0
                                   ? static_cast<std::size_t>(count) + 3 * static_cast<std::size_t>(count) / 8 + 16
                                   : std::max<std::size_t>(static_cast<std::size_t>(count), 4);
    reallocate(header, shape, std::max(quantized_capacity(shape, wanted), count));
  }
  auto* first_new = static_cast<std::uint8_t*>(header.data) + static_cast<std::size_t>(header.num) * shape.size;
  const std::int32_t added = count - header.num;
  if (inner->HasAnyPropertyFlags(CPF_ZeroConstructor)) {
    FMemory::Memzero(first_new, static_cast<std::size_t>(added) * shape.size);
  } else {
    for (std::int32_t i = 0; i < added; ++i)
      inner->InitializeValue(first_new + static_cast<std::size_t>(i) * shape.size);
  }
  header.num = count;
}

void shrink(ArrayHeader& header, const FProperty* inner, const ArrayShape& shape, std::int32_t count) {
  if (!inner->HasAnyPropertyFlags(CPF_NoDestructor | CPF_IsPlainOldData)) {
    auto* data = static_cast<std::uint8_t*>(header.data);
    for (std::int32_t i = count; i < header.num; ++i)
      inner->DestroyValue(data + static_cast<std::size_t>(i) * shape.size);
  }
  header.num = count;
  // Give storage back when there is much slack (16 KiB of it, or less than two thirds in use) and
  // it is more than a little (over 64 elements, or the array became empty).
  const std::size_t slack = static_cast<std::size_t>(header.max - count);
  const bool much =
      slack * shape.size >= 16384 || 3 * static_cast<std::size_t>(count) < 2 * static_cast<std::size_t>(header.max);
  const bool more_than_a_little = slack > 64 || count == 0;
  if (much && more_than_a_little)
    reallocate(header, shape, count == 0 ? 0 : quantized_capacity(shape, static_cast<std::size_t>(count)));
}

}  // namespace

// Struct

Conversion struct_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  const UScriptStruct* s = struct_of(property);
  if (!s) return Conversion::failed;
  const std::shared_ptr<const StructLayout> layout = struct_layout(ctx, s);
  if (!layout) return Conversion::propagate;
  // A struct of a usual size is copied out in one guarded read, and its numbers and bools are read
  // from the copy; other members, and every member of a struct that could not be copied, are read
  // where they are, each under its own guard.
  alignas(16) std::uint8_t copy[kStructCopyBytes];
  const bool copied =
      layout->size > 0 && layout->size <= sizeof copy && platform::guarded_read(copy, value, layout->size);
  OwnedValue object(ctx, JS_NewObject(ctx));
  if (JS_IsException(object.get())) return Conversion::propagate;
  for (const MemberLayout& member : layout->members) {
    JSValue v = copied && in_copy(member, layout->size)
                    ? scalar_from_copy(ctx, member.scalar, copy + member.offset)
                    : member_to_jsvalue(ctx, member, static_cast<const std::uint8_t*>(value) + member.offset);
    // Defined, not assigned: a setter a script put on Object.prototype does not run.
    if (JS_IsException(v) || JS_DefinePropertyValue(ctx, object.get(), member.name, v, JS_PROP_C_W_E) < 0)
      return Conversion::propagate;
  }
  out = object.release();
  return Conversion::done;
}

Conversion struct_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  // Arrays and functions are objects too; anything else leaves the struct as it is.
  const UScriptStruct* s = struct_of(property);
  if (!JS_IsObject(in) || !s) return Conversion::failed;
  const std::shared_ptr<const StructLayout> layout = struct_layout(ctx, s);
  if (!layout) return Conversion::propagate;
  out.members.reserve(layout->members.size());
  for (const MemberLayout& member : layout->members) {
    const OwnedValue v(ctx, JS_GetProperty(ctx, in, member.name));
    // A member the object lacks keeps its value; so does one whose getter throws.
    if (JS_IsException(v.get())) {
      if (!recovered(ctx)) return Conversion::propagate;
      continue;
    }
    if (JS_IsUndefined(v.get())) continue;
    // Staged in its place; one that stages nothing is taken out again.
    StagedMember& staged =
        out.members.emplace_back(StagedMember{member.property, static_cast<std::uint32_t>(member.offset), {}});
    if (!stage_member(ctx, member, v.get(), staged.value)) return Conversion::propagate;
    if (!staged.value.row) out.members.pop_back();
  }
  out.row = &property_kind_row(PropertyKind::structure);
  return Conversion::done;
}

Conversion struct_apply(const FProperty*, void* value, const StagedValue& staged) {
  for (const StagedMember& m : staged.members)
    apply_staged(m.property, static_cast<std::uint8_t*>(value) + m.index, m.value);
  return Conversion::done;
}

Conversion struct_to_json(const FProperty* property, const void* value, int depth, std::string& out) {
  const UScriptStruct* s = struct_of(property);
  if (!s) return Conversion::failed;
  out += '{';
  int written = 0;
  for (const FProperty* member = first_struct_member(s); member && written < kMaxJsonStructMembers;
       member = next_struct_member(member), ++written) {
    if (written) out += ',';
    append_json_string(out, member_name(member));
    out += ':';
    if (json_text_at_depth(member, member_address(value, member), depth + 1, out) == Conversion::unreadable)
      return Conversion::unreadable;
  }
  out += '}';
  return Conversion::done;
}

// Array

Conversion array_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out) {
  const FProperty* inner = static_cast<const FArrayProperty*>(property)->GetInner();
  ArrayHeader header;
  if (!readable_array(inner, value, header)) {
    log_unreadable();
    return Conversion::failed;
  }
  OwnedValue array(ctx, JS_NewArray(ctx));
  if (JS_IsException(array.get())) return Conversion::propagate;
  const Elements elements{static_cast<const std::uint8_t*>(header.data),
                          inner ? static_cast<std::size_t>(inner->GetElementSize()) : 0};
  for (std::int32_t i = 0; i < header.num; ++i) {
    JSValue v = inner ? property_to_jsvalue(ctx, inner, elements.at(i)) : JS_NULL;
    if (JS_IsException(v) ||
        JS_DefinePropertyValueUint32(ctx, array.get(), static_cast<std::uint32_t>(i), v, JS_PROP_C_W_E) < 0)
      return Conversion::propagate;
  }
  out = array.release();
  return Conversion::done;
}

Conversion array_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  const FProperty* inner = static_cast<const FArrayProperty*>(property)->GetInner();
  const int is_array = is_script_array(ctx, in);
  if (is_array < 0) return recovered(ctx) ? Conversion::failed : Conversion::propagate;
  if (!is_array || !inner) return Conversion::failed;
  const OwnedValue length_value(ctx, JS_GetPropertyStr(ctx, in, "length"));
  if (JS_IsException(length_value.get())) return recovered(ctx) ? Conversion::failed : Conversion::propagate;
  std::int32_t length = 0;
  if (JS_ToInt32(ctx, &length, length_value.get()) != 0)
    return recovered(ctx) ? Conversion::failed : Conversion::propagate;
  // Compared unsigned: a negative length is refused as well.
  if (static_cast<std::uint32_t>(length) > static_cast<std::uint32_t>(kMaxScriptArrayWrite)) {
    log_warning(L"jsvalue_to_property: refusing to write oversized array ({} elements)\n", length);
    return Conversion::failed;
  }
  out.count = static_cast<std::uint32_t>(length);
  out.members.reserve(out.count);
  for (std::uint32_t i = 0; i < out.count; ++i) {
    // A hole reads as undefined; an element whose getter throws is left as the resize leaves it.
    const OwnedValue v(ctx, JS_GetPropertyUint32(ctx, in, i));
    if (JS_IsException(v.get())) {
      if (!recovered(ctx)) return Conversion::propagate;
      continue;
    }
    StagedMember staged{inner, i, {}};
    if (!stage_value(ctx, inner, v.get(), staged.value)) return Conversion::propagate;
    if (staged.value.row) out.members.push_back(std::move(staged));
  }
  out.row = &property_kind_row(PropertyKind::array);
  return Conversion::done;
}

Conversion array_apply(const FProperty* property, void* value, const StagedValue& staged) {
  const auto* array = static_cast<const FArrayProperty*>(property);
  const FProperty* inner = array->GetInner();
  if (!inner) return Conversion::failed;
  const ArrayShape shape = shape_of(array, inner);
  ArrayHeader header;
  if (!read_array_header(value, header) || !array_header_plausible(header, shape.size)) {
    log_unwritable();
    return Conversion::failed;
  }
  const auto count = static_cast<std::int32_t>(staged.count);
  if (count > header.num)
    grow(header, inner, shape, count);
  else if (count < header.num)
    shrink(header, inner, shape, count);
  if (!platform::guarded_store(value, header)) {
    log_unwritable();
    return Conversion::failed;
  }
  auto* data = static_cast<std::uint8_t*>(header.data);
  for (const StagedMember& m : staged.members)
    apply_staged(inner, data + static_cast<std::size_t>(m.index) * shape.size, m.value);
  return Conversion::done;
}

Conversion array_to_json(const FProperty* property, const void* value, int depth, std::string& out) {
  const FProperty* inner = static_cast<const FArrayProperty*>(property)->GetInner();
  ArrayHeader header;
  if (!readable_array(inner, value, header)) return Conversion::unreadable;
  const Elements elements{static_cast<const std::uint8_t*>(header.data),
                          inner ? static_cast<std::size_t>(inner->GetElementSize()) : 0};
  const std::int32_t count = std::min(header.num, kMaxJsonArrayElements);
  out += '[';
  for (std::int32_t i = 0; i < count; ++i) {
    if (i) out += ',';
    if (json_text_at_depth(inner, elements.at(i), depth + 1, out) == Conversion::unreadable)
      return Conversion::unreadable;
  }
  out += ']';
  return Conversion::done;
}

}  // namespace JSScript
