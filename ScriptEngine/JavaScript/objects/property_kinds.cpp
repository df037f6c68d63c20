#include "objects/property_kinds.h"

#include <array>

#include "platform/guarded_memory.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// The host's StaticClass functions come from its library: their addresses are only known once it
// is loaded (imported functions on Windows), too late for a constant table. A function of ours that
// calls one has an address known at build time.
template <class P>
FFieldClass* static_class_of() {
  return P::StaticClass();
}

// In PropertyKind order.
constexpr std::array<PropertyKindRow, kPropertyKindCount> kRows{{
    {PropertyKind::string, "string", &static_class_of<FStrProperty>, string_to_script, string_stage, string_apply,
     string_to_json},
    {PropertyKind::ansi_string, "ansi string", &static_class_of<FAnsiStrProperty>, ansi_string_to_script, nullptr,
     nullptr, nullptr},
    {PropertyKind::name, "name", &static_class_of<FNameProperty>, name_to_script, name_stage, name_apply, name_to_json},
    {PropertyKind::text, "text", &static_class_of<FTextProperty>, text_to_script, text_stage, text_apply, text_to_json},
    {PropertyKind::boolean, "bool", &static_class_of<FBoolProperty>, bool_to_script, bool_stage, bool_apply,
     bool_to_json},
    {PropertyKind::numeric, "numeric", &static_class_of<FNumericProperty>, numeric_to_script, numeric_stage,
     numeric_apply, numeric_to_json},
    {PropertyKind::enumeration, "enum", &static_class_of<FEnumProperty>, enum_to_script, enum_stage, enum_apply,
     enum_to_json},
    {PropertyKind::object, "object", &static_class_of<FObjectProperty>, object_to_script, object_stage, object_apply,
     object_to_json},
    {PropertyKind::interface, "interface", &static_class_of<FInterfaceProperty>, interface_to_script, interface_stage,
     interface_apply, nullptr},
    {PropertyKind::structure, "struct", &static_class_of<FStructProperty>, struct_to_script, struct_stage, struct_apply,
     struct_to_json},
    {PropertyKind::array, "array", &static_class_of<FArrayProperty>, array_to_script, array_stage, array_apply,
     array_to_json},
}};

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  return true;
}
static_assert(rows_in_kind_order(), "the table is indexed by PropertyKind");

}  // namespace

const PropertyKindRow& property_kind_row(PropertyKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

bool class_is_kind(const FFieldClass* cls, const PropertyKindRow& row) {
  return cls && cls->IsChildOf(row.static_class());
}

const PropertyKindRow* find_property_kind(const FProperty* property, std::span<const PropertyKind> order) {
  const FFieldClass* cls = property->GetClass();
  for (PropertyKind kind : order) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (class_is_kind(cls, row)) return &row;
  }
  return nullptr;
}

bool read_array_header(const void* value, ArrayHeader& out) {
  // data, Num and Max in one copy: a header that changes under the read is not seen half old.
  static_assert(sizeof(ArrayHeader) == sizeof(FScriptArray));
  return platform::guarded_load(value, out);
}

bool array_header_plausible(const ArrayHeader& header, std::size_t element_size) {
  if (header.num < 0 || header.max < header.num) return false;
  if ((header.data == nullptr) != (header.max == 0)) return false;
  if (!header.data) return true;
  if (element_size == 0) return false;
  const auto* first = static_cast<const std::uint8_t*>(header.data);
  const std::uint8_t* last = first + static_cast<std::size_t>(header.max) * element_size - 1;
  std::uint8_t byte = 0;
  return platform::guarded_load(first, byte) && platform::guarded_load(last, byte);
}

}  // namespace JSScript
