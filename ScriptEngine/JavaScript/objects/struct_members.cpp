#include "objects/struct_members.h"

#include "sdk/property.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// Before 4.25 a struct's children are UFields (objects); from 4.25 its properties are FFields.
bool children_are_objects() { return Version::IsBelow(4, 25); }

const void* next_child(const void* child) {
  if (children_are_objects()) return static_cast<const UField*>(child)->GetNext();
  return static_cast<const FField*>(child)->GetNextFFieldUnsafe();
}

bool is_property(const void* child) {
  if (children_are_objects()) {
    const UClass* cls = static_cast<const UObject*>(child)->GetClass();
    return cls && cls->HasAnyCastFlags(CastFlags::Property);
  }
  const FFieldClass* cls = static_cast<const FField*>(child)->GetClass();
  return cls && cls->HasAnyCastFlags(CastFlags::Property);
}

// The first property from child on, or null.
const FProperty* property_from(const void* child) {
  while (child && !is_property(child)) child = next_child(child);
  // A property object of an old engine is reached through the same FProperty accessors.
  return static_cast<const FProperty*>(child);
}

}  // namespace

const FProperty* first_struct_member(const UStruct* s) {
  if (!s) return nullptr;
  if (children_are_objects()) return property_from(s->GetChildren());
  return property_from(s->GetChildProperties());
}

const FProperty* next_struct_member(const FProperty* member) { return property_from(next_child(member)); }

const FProperty* find_struct_member(const UStruct* s, const FName& name) {
  for (const FProperty* m = first_struct_member(s); m; m = next_struct_member(m))
    if (m->GetFName() == name) return m;
  return nullptr;
}

}  // namespace JSScript
