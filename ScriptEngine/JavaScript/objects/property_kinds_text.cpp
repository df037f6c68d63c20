// Text kinds: string (UTF-16), ANSI string (8-bit), name and text.
#include <cstring>

#include "objects/property_kinds.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/script_values.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// The characters of an engine string or ANSI string (Num counts the terminating zero), up to the
// first zero; empty when the header says there is nothing, or the characters cannot be read.
template <class Char>
std::basic_string<Char> read_characters(const void* value) {
  ArrayHeader header;
  if (!value || !read_array_header(value, header)) return {};
  if (header.num <= 1 || !header.data || header.max < header.num) return {};
  // Both ends must be readable before the copy is made: a header of stale bytes must not make us
  // allocate for a length that was never there.
  const auto* first = static_cast<const Char*>(header.data);
  Char unit{};
  if (!platform::guarded_load(first, unit) || !platform::guarded_load(first + header.num - 1, unit)) return {};
  std::basic_string<Char> text(static_cast<std::size_t>(header.num - 1), Char{});
  if (!platform::guarded_read(text.data(), first, text.size() * sizeof(Char))) return {};
  const std::size_t zero = text.find(Char{});
  if (zero != std::basic_string<Char>::npos) text.resize(zero);
  return text;
}

JSValue new_string(JSContext* ctx, std::string_view utf8) { return JS_NewStringLen(ctx, utf8.data(), utf8.size()); }

JSValue new_string(JSContext* ctx, const std::u16string& text) {
  return new_string(ctx, platform::utf16_to_utf8(text));
}

Conversion done_unless_exception(JSValue value, JSValue& out) {
  if (JS_IsException(value)) return Conversion::propagate;  // out of memory
  out = value;
  return Conversion::done;
}

// The script value's text as UTF-16, up to its first zero. failed: it has no text (an ordinary
// error, dropped); propagate: the budget's interrupt stopped its conversion.
Conversion stage_text(JSContext* ctx, JSValueConst in, PropertyKind kind, StagedValue& out) {
  ScriptString text(ctx, in);
  if (!text) return drop_catchable_exception(ctx) ? Conversion::failed : Conversion::propagate;
  out.text = platform::utf8_to_utf16(text.c_str());
  out.row = &property_kind_row(kind);
  return Conversion::done;
}

void append_json_text(std::string& out, const std::u16string& text) {
  append_json_string(out, platform::utf16_to_utf8(text));
}

// A text value's shared data (its first word), read from engine memory.
bool read_text_data(const void* value, const FTextData*& data) { return platform::guarded_load(value, data); }

}  // namespace

std::u16string read_string_value(const void* value) { return read_characters<char16_t>(value); }

std::u16string read_name_value(const void* value) {
  // The name's two numbers are copied out; the name table itself outlives every name.
  alignas(FName) std::uint8_t bytes[sizeof(FName)];
  if (!platform::guarded_read(bytes, value, sizeof bytes)) return {};
  FName name;
  std::memcpy(static_cast<void*>(&name), bytes, sizeof name);
  return platform::to_utf16(name.ToString());
}

std::u16string read_text_value(const void* value) {
  const FTextData* data = nullptr;
  if (!read_text_data(value, data) || !data) return {};
  return read_characters<char16_t>(FText::DisplayStringOf(data));
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

// String

Conversion string_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return done_unless_exception(new_string(ctx, read_string_value(value)), out);
}

Conversion string_stage(JSContext* ctx, const FProperty*, JSValueConst in, StagedValue& out) {
  return stage_text(ctx, in, PropertyKind::string, out);
}

Conversion string_apply(const FProperty* property, void* value, const StagedValue& staged) {
  // The string's old storage is freed by the copy: it must be storage the allocator handed out.
  ArrayHeader header;
  if (!read_array_header(value, header) || !array_header_plausible(header, sizeof(TCHAR))) {
    log_unwritable();
    return Conversion::failed;
  }
  const FString temporary(std::u16string_view(staged.text));
  property->CopySingleValue(value, &temporary);
  return Conversion::done;
}

Conversion string_to_json(const FProperty*, const void* value, int, std::string& out) {
  append_json_text(out, read_string_value(value));
  return Conversion::done;
}

// ANSI string: read only; the bytes are taken as UTF-8.

Conversion ansi_string_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return done_unless_exception(new_string(ctx, read_characters<char>(value)), out);
}

// Name

Conversion name_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return done_unless_exception(new_string(ctx, read_name_value(value)), out);
}

Conversion name_stage(JSContext* ctx, const FProperty*, JSValueConst in, StagedValue& out) {
  const Conversion staged = stage_text(ctx, in, PropertyKind::name, out);
  if (staged != Conversion::done) return staged;
  // A name that the table does not hold yet is added.
  const FName name(std::u16string_view(out.text), FNAME_Add);
  std::memcpy(&out.bits, &name, sizeof name);
  return Conversion::done;
}

Conversion name_apply(const FProperty*, void* value, const StagedValue& staged) {
  static_assert(sizeof(FName) == sizeof staged.bits);
  // A name owns nothing: its bytes are the whole value.
  if (!platform::guarded_store(value, staged.bits)) {
    log_unwritable();
    return Conversion::failed;
  }
  return Conversion::done;
}

Conversion name_to_json(const FProperty*, const void* value, int, std::string& out) {
  append_json_text(out, read_name_value(value));
  return Conversion::done;
}

// Text

Conversion text_to_script(JSContext* ctx, const FProperty*, const void* value, JSValue& out) {
  return done_unless_exception(new_string(ctx, read_text_value(value)), out);
}

Conversion text_stage(JSContext* ctx, const FProperty*, JSValueConst in, StagedValue& out) {
  return stage_text(ctx, in, PropertyKind::text, out);
}

Conversion text_apply(const FProperty*, void* value, const StagedValue& staged) {
  // SetString lets go of the old shared data: it must be data whose string looks live.
  const FTextData* data = nullptr;
  if (!read_text_data(value, data)) {
    log_unwritable();
    return Conversion::failed;
  }
  if (data) {
    ArrayHeader header;
    if (!read_array_header(FText::DisplayStringOf(data), header) || !array_header_plausible(header, sizeof(TCHAR))) {
      log_unwritable();
      return Conversion::failed;
    }
  }
  static_cast<FText*>(value)->SetString(FString(std::u16string_view(staged.text)));
  return Conversion::done;
}

Conversion text_to_json(const FProperty*, const void* value, int, std::string& out) {
  append_json_text(out, read_text_value(value));
  return Conversion::done;
}

}  // namespace JSScript
