/*
 * Pairs the property kinds with their engine classes and conversions in one compile-time table. A
 * kind's enum value is its row index, so a lookup is a plain array access. find_property_kind
 * instead classifies a property, by testing it against the classes of the kinds in the order it is
 * given.
 */
#include "bridge/property_kinds.h"

#include <array>

#include "sdk/property.h"

namespace JSScript {
namespace {

// In PropertyKind order.
constexpr std::array<PropertyKindRow, kPropertyKindCount> kRows{{
    {PropertyKind::string, "string", &FStrProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::ansi_string, "ansi string", &FAnsiStrProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::name, "name", &FNameProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::text, "text", &FTextProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::boolean, "bool", &FBoolProperty::StaticClass, bool_to_script, bool_from_script, bool_to_json},
    {PropertyKind::numeric, "numeric", &FNumericProperty::StaticClass, numeric_to_script, numeric_from_script,
     numeric_to_json},
    {PropertyKind::enumeration, "enum", &FEnumProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::object, "object", &FObjectProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::interface, "interface", &FInterfaceProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::structure, "struct", &FStructProperty::StaticClass, nullptr, nullptr, nullptr},
    {PropertyKind::array, "array", &FArrayProperty::StaticClass, nullptr, nullptr, nullptr},
}};

// Swapping two rows stops the build. So does leaving one out: the last row would be zero-filled,
// with kind string (0) at index 10.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  return true;
}
static_assert(rows_in_kind_order(), "the table is indexed by PropertyKind");

}  // namespace

const PropertyKindRow& property_kind_row(PropertyKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

// The property must not be null. The row returned belongs to the static table, so it stays valid
// and is not freed.
const PropertyKindRow* find_property_kind(const FProperty* property, std::span<const PropertyKind> order) {
  for (PropertyKind kind : order) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (property->IsA(row.static_class())) return &row;
  }
  return nullptr;
}

}  // namespace JSScript
