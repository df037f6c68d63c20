#pragma once
// Property kinds of the simulated engine: their field classes, sizes and value operations.
#include <cstdint>
#include <vector>

#include "sdk/property.h"

namespace simhost {

enum class PropertyKind : std::uint8_t {
  Int8,
  Int16,
  Int,
  Int64,
  Byte,
  UInt16,
  UInt32,
  UInt64,
  Float,
  Double,
  Bool,
  Str,
  AnsiStr,
  Name,
  Text,
  Object,
  Class,
  Weak,
  Lazy,
  Soft,
  SoftClass,
  Interface,
  Struct,
  Array,
  Map,
  Set,
  Enum,
  Delegate,
  MulticastInline,
  MulticastSparse,
};

// A property object of engines before 4.25: a UField followed by the property part.
class UPropertyObject : public UField {
 public:
  alignas(8) std::uint8_t payload[sizeof(FPropertyCore) + 32] = {};
};
static_assert(sizeof(UPropertyObject) == 0x30 + sizeof(FPropertyCore) + 32);

struct PropertyKindInfo {
  const wchar_t* name;  // "IntProperty"
  FFieldClass* field_class;
  const wchar_t* super_kind;  // null: derives from the field itself
};

// Every property class, supers before the classes derived from them.
const std::vector<PropertyKindInfo>& property_kind_table();
// The class of a property kind in a world before 4.25.
UClass* find_property_class(const wchar_t* name);
UClass* property_class_for(const FFieldClass* field_class);
FFieldClass* field_class_of(PropertyKind kind);
// The concrete kind of a property (null property: Int8, never asked).
PropertyKind kind_of(const FProperty* property);

// Host parts that other files of the host provide.
void forget_sparse_delegates(const void* begin, std::size_t size);
void clear_world_side_tables();
void forget_demo_world();
void notify_object_constructed(UObject* object);
void run_class_defaults(UClass* cls, UObject* default_object);
void* allocate_field_memory(std::size_t size);
// Fields in the layout of the running engine version (4.25 on).
std::size_t field_header_size();
// Works out again where a property's own part starts, after the engine version changed.
void refresh_property_core_offset();
void init_field(FField* field, FFieldClass* cls, FName name, void* owner, bool owner_is_object);
void set_field_next(FField* field, FField* next);
void set_array_inner(FArrayProperty* array, FProperty* inner, std::uint32_t flags);
// Map and set values (hash_containers.cpp).
void init_hash_container(void* value);
void destroy_hash_container(const FProperty* container, void* value);
void copy_hash_container(const FProperty* container, void* dest, const void* src);
bool identical_hash_containers(const FProperty* container, const void* a, const void* b);
UObject* allocate_property_object(const UClass* cls, UObject* outer, FName name);

}  // namespace simhost
