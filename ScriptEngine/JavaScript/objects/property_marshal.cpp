/*
 * Carries property values between engine memory and scripts, and turns them into JSON text or
 * string lists. A read tries the kinds that match the property's class in a fixed order and takes
 * the first one that does not answer not_this_kind. A write has two steps: staging converts the
 * script value, which may run script code, into a StagedValue, and applying puts that into engine
 * memory without a script context. Layout members with a scalar shape bypass the kinds. Failed
 * reads become null and failed writes leave nothing staged, while an uncatchable exception is
 * handed back to the caller.
 */
#include "objects/property_marshal.h"

#include <exception>
#include <optional>

#include "objects/layouts.h"
#include "objects/property_kinds.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// The value's first byte, and the property's element size and array dimension, can be read.
bool readable(const FProperty* property, const void* value) {
  // The loaded values are thrown away; what counts is whether the loads succeed.
  std::uint8_t byte = 0;
  // ArrayDim and ElementSize lie next to each other: one copy reads both.
  struct {
    // The members follow the order in the engine's property, dimension first, so that the one load
    // covers exactly those two fields.
    std::int32_t dimension;
    std::int32_t size;
  } shape{};
  static_assert(offsetof(FPropertyCore, ElementSize) == offsetof(FPropertyCore, ArrayDim) + 4);
  return platform::guarded_load(value, byte) && platform::guarded_load(&property->Core()->ArrayDim, shape);
}

// The value's first byte can be read (a member of a layout, whose descriptor its owner keeps).
bool value_readable(const void* value) {
  std::uint8_t byte = 0;
  return platform::guarded_load(value, byte);
}

// The value's first byte can be read and written back unchanged.
bool writable(void* value) {
  // Storing the same byte again finds a read-only page without changing the value. Only the first
  // byte is tested, so a longer write still needs its own check.
  std::uint8_t byte = 0;
  return platform::guarded_load(value, byte) && platform::guarded_store(value, byte);
}

// What one kind's conversion answered: a value, or (not_this_kind) no answer yet.
std::optional<JSValue> to_script_as(JSContext* ctx, const PropertyKindRow& row, const FProperty* property,
                                    const void* value) {
  // Null here is a final answer: a kind without a conversion ends the search, whereas an empty
  // optional continues it.
  if (!row.to_script) return JS_NULL;
  JSValue out = JS_NULL;
  switch (row.to_script(ctx, property, value, out)) {
    case Conversion::done:
      return out;
    case Conversion::not_this_kind:
      return std::nullopt;
    case Conversion::propagate:
      // The exception is already pending in the context; this value only signals it.
      return JS_EXCEPTION;
    case Conversion::failed:
    case Conversion::unreadable:
      return JS_NULL;
  }
  return JS_NULL;
}

JSValue to_script_by_kind(JSContext* ctx, const FProperty* property, const void* value) {
  const FFieldClass* cls = property->GetClass();
  // A class can match more than one kind, so the order decides which conversion is asked first.
  for (PropertyKind kind : kToScriptOrder) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (!class_is_kind(cls, row)) continue;
    if (std::optional<JSValue> out = to_script_as(ctx, row, property, value)) return *out;
  }
  return JS_NULL;
}

// What one kind's staging answered: false when an uncatchable exception is pending, nothing
// (not_this_kind) when the next kinds are to be tested.
std::optional<bool> stage_as(JSContext* ctx, const PropertyKindRow& row, const FProperty* property, JSValueConst in,
                             StagedValue& out) {
  // A kind that cannot be written counts as handled. The staged value has no row, so nothing is
  // applied.
  if (!row.stage) return true;
  switch (row.stage(ctx, property, in, out)) {
    case Conversion::not_this_kind:
      out = StagedValue();
      return std::nullopt;
    case Conversion::propagate:
      out = StagedValue();
      return false;
    case Conversion::done:
      return true;
    case Conversion::failed:
    case Conversion::unreadable:
      // A refused value may be half filled: interface_stage sets the pointer before it checks the
      // class. Emptying it keeps apply_staged from seeing any of that.
      out = StagedValue();
      return true;
  }
  return true;
}

// False: an uncatchable exception is pending.
bool stage_by_kind(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  const FFieldClass* cls = property->GetClass();
  for (PropertyKind kind : kFromScriptOrder) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (!class_is_kind(cls, row)) continue;
    if (std::optional<bool> go_on = stage_as(ctx, row, property, in, out)) return *go_on;
  }
  return true;
}

void log_write_exception(const std::exception* e) {
  // A null pointer stands for something thrown that was not a std::exception.
  if (e)
    log_error(L"jsvalue_to_property exception: {}\n", platform::to_wide(e->what()));
  else
    log_error(L"jsvalue_to_property: unknown exception\n");
}

// Runs a conversion to a script value under the catch every one has: an exception gives null.
template <class Convert>
JSValue converting(Convert&& convert) {
  // A C++ exception must not unwind into the script engine, whose frames are C, so it ends here.
  try {
    return convert();
  } catch (const std::exception& e) {
    log_warning(L"property_to_jsvalue_inner exception: {}\n", platform::to_wide(e.what()));
  } catch (...) {
    log_warning(L"property_to_jsvalue_inner: unknown exception\n");
  }
  return JS_NULL;
}

// Runs a staging (out starts empty) under the catch every one has: an exception stages nothing,
// and only an uncatchable one pending is handed on (false).
template <class Stage>
bool staging(JSContext* ctx, StagedValue& out, Stage&& stage) {
  out = StagedValue();
  try {
    return stage();
  } catch (const std::exception& e) {
    log_write_exception(&e);
  } catch (...) {
    log_write_exception(nullptr);
  }
  out = StagedValue();
  // A catchable exception does not stop the caller, but an uncatchable one must still end the
  // script, even though the staging itself broke off for another reason.
  return !pending_exception_is_uncatchable(ctx);
}

}  // namespace

void log_unreadable() { log_warning(L"property_to_jsvalue: SEH caught access violation on stale property memory\n"); }

void log_unwritable() { log_warning(L"jsvalue_to_property: target memory not writable (stale pointer)\n"); }

JSValue property_to_jsvalue(JSContext* ctx, const FProperty* property, const void* value) {
  if (!property || !value) return JS_NULL;
  // Probed before the kinds are searched, because the property may be as stale as the value and
  // the search starts by asking it for its class.
  if (!readable(property, value)) {
    log_unreadable();
    return JS_NULL;
  }
  return converting([&] { return to_script_by_kind(ctx, property, value); });
}

JSValue member_to_jsvalue(JSContext* ctx, const MemberLayout& member, const void* value) {
  // The scalar path guards its own read, so it needs neither the probe nor the search by kind.
  if (member.scalar) return scalar_to_script(ctx, member.scalar, value);
  if (!member.to_script) return JS_NULL;
  if (!value_readable(value)) {
    log_unreadable();
    return JS_NULL;
  }
  return converting([&] {
    // The layout already names the kind to ask first. Only when that one answers not_this_kind is
    // the full search run.
    if (std::optional<JSValue> out = to_script_as(ctx, *member.to_script, member.property, value)) return *out;
    return to_script_by_kind(ctx, member.property, value);
  });
}

bool stage_value(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out) {
  // A null property stages nothing and still counts as success.
  return staging(ctx, out, [&] { return !property || stage_by_kind(ctx, property, in, out); });
}

bool stage_member(JSContext* ctx, const MemberLayout& member, JSValueConst in, StagedValue& out) {
  if (member.scalar) return scalar_stage(ctx, member.scalar, in, out);
  return staging(ctx, out, [&] {
    if (!member.from_script) return true;
    if (std::optional<bool> go_on = stage_as(ctx, *member.from_script, member.property, in, out)) return *go_on;
    return stage_by_kind(ctx, member.property, in, out);
  });
}

// Must be given the same property the value was staged for, since the staged data does not
// describe its own type in full. An empty staged value leaves the target as it was.
void apply_staged(const FProperty* property, void* value, const StagedValue& staged) {
  if (!property || !value || !staged.row) return;
  if (staged.scalar) {
    if (!scalar_apply(staged.scalar, value, staged.bits)) log_unwritable();
    return;
  }
  // The string and text kinds end in engine calls on the value itself rather than in guarded
  // stores, so a target that cannot be written is turned away first.
  if (!writable(value)) {
    log_unwritable();
    return;
  }
  try {
    // The answer is not used: the write is over either way, and the kinds log an unwritable target
    // themselves.
    staged.row->apply(property, value, staged);
  } catch (const std::exception& e) {
    log_write_exception(&e);
  } catch (...) {
    log_write_exception(nullptr);
  }
}

bool jsvalue_to_property(JSContext* ctx, const FProperty* property, void* value, JSValueConst in) {
  if (!property || !value) return true;
  // Tested before staging so that no script code runs for a dead target. apply_staged tests again,
  // because that script code may have led to the target being freed.
  if (!writable(value)) {
    log_unwritable();
    return true;
  }
  StagedValue staged;
  if (!stage_value(ctx, property, in, staged)) return false;
  apply_staged(property, value, staged);
  return true;
}

Conversion json_text_at_depth(const FProperty* property, const void* value, int depth, std::string& out) {
  // The enclosing value's text may already be in the string, so a failure cuts back only to this
  // point: after "[1," a half-written member is removed and the result is "[1,null".
  const std::size_t start = out.size();
  auto fail = [&](Conversion why) {
    out.resize(start);
    out += "null";
    return why;
  };
  // The depth limit ends chains of values that contain or refer to one another.
  if (!property || !value || depth > kMaxJsonDepth) return fail(Conversion::failed);
  const FFieldClass* cls = property->GetClass();
  for (PropertyKind kind : kToJsonOrder) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (!class_is_kind(cls, row)) continue;
    if (!row.to_json) return fail(Conversion::failed);
    switch (const Conversion c = row.to_json(property, value, depth, out)) {
      case Conversion::done:
        return c;
      case Conversion::not_this_kind:
        // Removes whatever this kind wrote before the next one starts. The continue belongs to the
        // loop, not the switch.
        out.resize(start);
        continue;
      case Conversion::unreadable:
        return fail(c);
      case Conversion::failed:
      // There is no script context here to carry an exception, so propagate is treated as a plain
      // failure.
      case Conversion::propagate:
        return fail(Conversion::failed);
    }
  }
  return fail(Conversion::failed);
}

// False does not mean there is no text: after a failed conversion the string holds null. It is
// empty only when the property or the value was null.
bool property_to_json_text(const FProperty* property, const void* value, std::string& out) {
  out.clear();
  if (!property || !value) return false;
  try {
    // Whatever failed, the text is null then; only a fault reaches through the enclosing values.
    return json_text_at_depth(property, value, 0, out) == Conversion::done;
  } catch (...) {
    // Out of memory while building the text, most likely.
    out = "null";
    return false;
  }
}

bool property_to_string_list(const FProperty* array_property, const void* value, std::vector<std::wstring>& out) {
  out.clear();
  if (!array_property || !value || !array_property->IsA(FArrayProperty::StaticClass())) return false;
  const FProperty* inner = static_cast<const FArrayProperty*>(array_property)->GetInner();
  if (!inner) return false;
  const PropertyKindRow* row = find_property_kind(inner, kStringListKinds);
  if (!row) return false;
  // Names are the fallback, so the list of accepted kinds must hold nothing beyond string, text
  // and name.
  std::u16string (*read)(const void*) = row->kind == PropertyKind::string ? read_string_value
                                        : row->kind == PropertyKind::text ? read_text_value
                                                                          : read_name_value;
  try {
    ArrayHeader header;
    if (!read_array_header(value, header)) return false;
    // An empty array is a success with an empty list, unlike a header that cannot be read.
    if (header.num <= 0) return true;
    const std::int32_t count = header.num < kMaxStringListEntries ? header.num : kMaxStringListEntries;
    // The distance between elements: with a size of 16, element 2 starts 32 bytes into the data.
    // The readers guard their own loads and give an empty string for an element they cannot read,
    // so later entries keep their positions.
    const std::size_t size = static_cast<std::size_t>(inner->GetElementSize());
    out.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      out.push_back(platform::from_utf16(read(static_cast<const std::uint8_t*>(header.data) + i * size)));
    return true;
  } catch (...) {
    // A list cut short by an exception is not handed out.
    out.clear();
    return false;
  }
}

}  // namespace JSScript
