#pragma once
// The kinds of engine property values, and for each kind its three conversions: to a script
// value, from a script value, and to JSON text. property_marshal.h runs them; this header is
// where a kind's conversions are declared and listed.
//
// Adding a kind's conversion: write it in the file of its family (the row comment names it),
// declare it below, and put it in the kind's row in property_kinds.cpp. A conversion
// - reads and writes engine memory only through platform/guarded_memory.h, copying the value into
//   a local before it looks at it (host accessors such as GetSignedIntPropertyValue are called on
//   that copy, never on engine memory), so that a value freed under it fails the conversion
//   instead of faulting;
// - reads property descriptors through the host's accessors;
// - converts nested values (struct members, array elements) through property_to_jsvalue,
//   jsvalue_to_property and json_text_at_depth again, so that each one is probed on its own;
// - takes script values apart through runtime/script_values.h, and answers propagate when an
//   uncatchable exception (the budget's interrupt) stopped a conversion of the script value.
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class FFieldClass;
class FProperty;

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
  propagate,      // an uncatchable script exception is pending (from a script value only)
};

// value: the address of the value (container + offset). out is set only when the answer is done.
using ToScriptFn = Conversion (*)(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
using FromScriptFn = Conversion (*)(JSContext* ctx, const FProperty* property, void* value, JSValueConst in);
// depth: the nesting depth of this value (the top value is 0). Appends to out.
using ToJsonFn = Conversion (*)(const FProperty* property, const void* value, int depth, std::string& out);

struct PropertyKindRow {
  PropertyKind kind;
  const char* name;
  FFieldClass* (*static_class)();  // a property is of the kind when it IsA this class
  ToScriptFn to_script;            // null: not converted yet (scripts get null)
  FromScriptFn from_script;        // null: not converted yet (nothing is written)
  ToJsonFn to_json;                // null: not converted yet (the text null, a failure)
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

// The first kind of order that the property is, or null.
const PropertyKindRow* find_property_kind(const FProperty* property, std::span<const PropertyKind> order);

// The conversions, by family.

// Scalars (property_kinds_scalar.cpp): bool and numeric; enum to come.
Conversion bool_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion bool_from_script(JSContext* ctx, const FProperty* property, void* value, JSValueConst in);
Conversion bool_to_json(const FProperty* property, const void* value, int depth, std::string& out);
Conversion numeric_to_script(JSContext* ctx, const FProperty* property, const void* value, JSValue& out);
Conversion numeric_from_script(JSContext* ctx, const FProperty* property, void* value, JSValueConst in);
Conversion numeric_to_json(const FProperty* property, const void* value, int depth, std::string& out);

// Texts (property_kinds_text.cpp, to come): string, ANSI string, name, text.
// Object references (property_kinds_object.cpp, to come): object, interface.
// Containers (property_kinds_container.cpp, to come): struct, array.

}  // namespace JSScript
