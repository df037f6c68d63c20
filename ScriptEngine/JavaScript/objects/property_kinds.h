#pragma once
// The kinds of engine property values, and for each kind its conversions: to a script value, from
// a script value (in two steps, below), and to JSON text. property_marshal.h runs them; this
// header is where a kind's conversions are declared and listed.
//
// A script value is written in two steps. stage takes the script value apart into a StagedValue:
// this is where script code can run (toString, valueOf, getters, proxy traps) and where the
// budget's interrupt can stop the write. apply then writes the staged value into engine memory and
// runs no script code at all. So no script code ever runs between finding a value's address and
// writing it: a getter that writes the same property again (shrinking the array being written,
// say) cannot leave the write aimed at freed storage.
//
// Adding a kind's conversion: write it in the file of its family (the comment above the
// declarations names it), declare it below, and put it in the kind's row in property_kinds.cpp.
// A conversion
// - reads and writes engine memory only through platform/guarded_memory.h, copying the value into
//   a local before it looks at it (host accessors such as GetSignedIntPropertyValue are called on
//   that copy, never on engine memory), so that a value freed under it fails the conversion
//   instead of faulting; host operations that free or grow storage (a string's, an array's) are
//   given only headers that looked live just before (array_header_plausible);
// - reads property descriptors through the host's accessors;
// - converts nested values (struct members, array elements) through property_to_jsvalue,
//   stage_value, apply_staged and json_text_at_depth again, so that each one is probed on its own;
// - takes script values apart through runtime/script_values.h, and answers propagate when an
//   uncatchable exception (the budget's interrupt) stopped a conversion of the script value.
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class FFieldClass;
class FProperty;
class UObject;

namespace JSScript {

enum class PropertyKind : std::uint8_t {
  string,       // FStrProperty
  ansi_string,  // FAnsiStrProperty
  name,         // FNameProperty
  text,         // FTextProperty
  boolean,      // FBoolProperty
  numeric,      // FNumericProperty (integers and floating point, byte enums)
  enumeration,  // FEnumProperty
  object,       // FObjectProperty (class properties too)
  interface,    // FInterfaceProperty
  structure,    // FStructProperty
  array,        // FArrayProperty
};
inline constexpr std::size_t kPropertyKindCount = 11;

// How one conversion of one value ended.
enum class Conversion : std::uint8_t {
  done,           // the value was converted (or written)
  failed,         // the value could not be converted: the operation's fallback applies
  not_this_kind,  // the property is of the kind's class, but this conversion does not apply to
                  // it (a numeric property neither integer nor floating point): the operation
                  // tests the next kinds of its order
  propagate,      // an uncatchable script exception is pending (from a script value only), or
                  // the script engine ran out of memory making a value
  unreadable,     // JSON text: memory that has no guard of its own faulted (a number, a bool,
                  // an array's storage); the whole text is null then, not just this value
};

struct PropertyKindRow;

// A number or a bool as its bytes: what it takes to read and write one without the host's
// accessors, read from its descriptor once (scalar_shape_of) and kept with a layout's member.
struct ScalarShape {
  enum class Type : std::uint8_t { none, signed_integer, unsigned_integer, floating, boolean };
  Type type = Type::none;
  std::uint8_t size = 0;         // numbers: the value's bytes (1, 2, 4 or 8; floating: 4 or 8)
  std::uint8_t byte_offset = 0;  // bools: the byte that holds the bit (from the value's address),
  std::uint8_t field_mask = 0;   // the bit,
  std::uint8_t byte_mask = 0;    // and what setting it writes
  explicit operator bool() const { return type != Type::none; }
};
struct StagedMember;

// A script value taken apart for one property, ready to be written. Which fields a kind uses is
// its own business; row is the kind that staged it and will apply it (null: nothing to write).
struct StagedValue {
  const PropertyKindRow* row = nullptr;
  std::uint64_t bits = 0;             // integers (two's complement), doubles, bools, pointers, names
  const void* pointer = nullptr;      // an object
  std::u16string text;                // strings and texts
  std::vector<StagedMember> members;  // struct members, array elements (in order)
  std::uint32_t count = 0;            // arrays: the length to give the engine array
  ScalarShape scalar;                 // a number or bool staged by its shape: written by it, not by row

  // Nothing staged again (the strings' and lists' storage is kept for reuse).
  void clear();
};
struct StagedMember {
  const FProperty* property;  // a struct member, or an array's inner property
  std::uint32_t index;        // array elements: the element's index; struct members: the member's offset
  StagedValue value;
};

inline void StagedValue::clear() {
  row = nullptr;
  bits = 0;
  pointer = nullptr;
  text.clear();
  members.clear();
  count = 0;
  scalar = ScalarShape();
}

// value: the address of the value (container + offset). out is set only when the answer is done.
using ToScriptFn = Conversion (*)(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
// Takes in apart for the property; fills out (row included) when the answer is done.
using StageFn = Conversion (*)(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
// Writes what stage made. Runs no script code and needs no context.
using ApplyFn = Conversion (*)(const FProperty* property, void* value, const StagedValue& staged);
// depth: the nesting depth of this value (the top value is 0). Appends to out.
using ToJsonFn = Conversion (*)(const FProperty* property, const void* value, int depth, std::string& out);

struct PropertyKindRow {
  PropertyKind kind;
  const char* name;
  FFieldClass* (*static_class)();  // a property is of the kind when it IsA this class
  ToScriptFn to_script;            // null: not converted (scripts get null)
  StageFn stage;                   // null: not written (nothing is written)
  ApplyFn apply;
  ToJsonFn to_json;  // null: not converted (the text null, a failure)
};

// The row of a kind.
const PropertyKindRow& property_kind_row(PropertyKind kind);

// The order in which each operation tests the kinds; the first kind whose class the property IsA
// decides (a derived kind counts as its base). The orders differ on purpose; a kind missing from
// an order is never converted by that operation.
inline constexpr PropertyKind kToScriptOrder[] = {
    PropertyKind::string,    PropertyKind::ansi_string, PropertyKind::name,        PropertyKind::boolean,
    PropertyKind::numeric,   PropertyKind::object,      PropertyKind::interface,   PropertyKind::text,
    PropertyKind::structure, PropertyKind::array,       PropertyKind::enumeration,
};
inline constexpr PropertyKind kFromScriptOrder[] = {
    PropertyKind::string,    PropertyKind::boolean,     PropertyKind::numeric, PropertyKind::name,
    PropertyKind::text,      PropertyKind::structure,   PropertyKind::array,   PropertyKind::object,
    PropertyKind::interface, PropertyKind::enumeration,
};
inline constexpr PropertyKind kToJsonOrder[] = {
    PropertyKind::string,  PropertyKind::text,   PropertyKind::name,  PropertyKind::enumeration, PropertyKind::boolean,
    PropertyKind::numeric, PropertyKind::object, PropertyKind::array, PropertyKind::structure,
};
// The element kinds whose arrays give a string list.
inline constexpr PropertyKind kStringListKinds[] = {PropertyKind::string, PropertyKind::text, PropertyKind::name};

// The property is of the row's kind, for a property whose class (FField::GetClass) is cls: the
// class is read once for a whole walk through an order rather than once a row.
bool class_is_kind(const FFieldClass* cls, const PropertyKindRow& row);

// The first kind of order that the property is, or null.
const PropertyKindRow* find_property_kind(const FProperty* property, std::span<const PropertyKind> order);

// Nested values, each probed and guarded on its own (property_marshal.cpp). stage_value: false
// when an uncatchable exception is pending (nothing staged then). apply_staged writes nothing
// for a value whose row is null. json_text_at_depth appends the value's text; when it fails
// (done is not the answer) it appends null, and unreadable tells the enclosing value to give up
// as well.
bool stage_value(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
void apply_staged(const FProperty* property, void* value, const StagedValue& staged);
Conversion json_text_at_depth(const FProperty* property, const void* value, int depth, std::string& out);
// Logs that a value's memory cannot be written (nested values whose storage looks gone, too).
void log_unwritable();
// Logs that a value's memory cannot be read.
void log_unreadable();

// Engine arrays and strings (property_kinds.cpp): a {data, Num, Max} header.
struct ArrayHeader {
  void* data = nullptr;
  std::int32_t num = 0;
  std::int32_t max = 0;
};
// The header at the address; false when it cannot be read.
bool read_array_header(const void* value, ArrayHeader& out);
// The header is one the engine's allocator could have made (counts in order, storage present
// exactly when there is capacity), and the first and last byte of its storage can be read.
// Host operations that free or grow storage are given only such headers: one made of freed
// memory's fill pattern or of another value's bytes would have them free something that was never
// handed out.
bool array_header_plausible(const ArrayHeader& header, std::size_t element_size);

// The conversions, by family.

// Scalars (property_kinds_scalar.cpp): bool, numeric, enum.
Conversion bool_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion bool_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion bool_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion bool_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion numeric_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion numeric_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion numeric_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion numeric_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion enum_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion enum_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion enum_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion enum_to_json(const FProperty* property, const void* value, int depth, std::string& out);

// Texts (property_kinds_text.cpp): string, ANSI string, name, text.
Conversion string_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion string_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion string_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion string_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion ansi_string_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion name_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion name_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion name_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion name_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion text_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion text_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion text_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion text_to_json(const FProperty* property, const void* value, int depth, std::string& out);
// The texts of string, name and text values, UTF-16; empty when the value cannot be read.
std::u16string read_string_value(const void* value);
std::u16string read_name_value(const void* value);
std::u16string read_text_value(const void* value);
// Appends text (UTF-8) as a JSON string: quoted, with tab, line feed, carriage return, double
// quote and backslash escaped, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// Object references (property_kinds_object.cpp): object, interface.
Conversion object_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion object_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
// Whether a reference property (object, class, weak, soft, lazy, interface) may hold the object:
// an instance of its class (and for class references, a class of its meta class), or an
// implementation of its interface. True for null and for properties that are not references.
bool can_refer_to(const FProperty* property, UObject* object);
Conversion object_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion object_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion interface_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion interface_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion interface_apply(const FProperty* property, void* value, const StagedValue& staged);

// Numbers and bools by their shape (property_kinds_scalar.cpp), as the numeric and bool kinds
// convert them. scalar_shape_of: none for a property that is neither a number of the engine's
// integer or floating-point kinds nor a bool. scalar_to_script: null (logged) when the value cannot
// be read. scalar_stage: false when an uncatchable exception is pending. scalar_apply: false (not
// logged) when the value cannot be written.
ScalarShape scalar_shape_of(const FProperty* property);
JSValue scalar_to_script(JSContext* ctx, const ScalarShape& shape, const void* value);
// The same from a copy of the value's bytes in memory of ours (read without a guard).
JSValue scalar_from_copy(JSContext* ctx, const ScalarShape& shape, const void* copy);
bool scalar_stage(JSContext* ctx, const ScalarShape& shape, JSValueConst in, StagedValue& out);
bool scalar_apply(const ScalarShape& shape, void* value, std::uint64_t bits);

// Containers (property_kinds_container.cpp): struct, array.
Conversion struct_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion struct_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion struct_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion struct_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion array_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion array_stage(JSContext* ctx, const FProperty* property, JSValueConst in, StagedValue& out);
Conversion array_apply(const FProperty* property, void* value, const StagedValue& staged);
Conversion array_to_json(const FProperty* property, const void* value, int depth, std::string& out);

}  // namespace JSScript
