#pragma once
// The object references a property value holds: what the garbage collector follows and what
// instancing remaps.
#include <cstdint>

#include "sdk/property.h"
#include "sdk/uobject.h"
#include "simhost/engine/property_types.h"

namespace simhost {

// Calls visit with the slot of every object reference a value holds strongly (it may change the
// slot). Values are the host's own (the objects are live under the world lock); what the slots
// point at is checked by the caller.
template <class Visit>
void visit_references(const FProperty* p, void* value, Visit&& visit) {
  switch (kind_of(p)) {
    case PropertyKind::Object:
    case PropertyKind::Class:
    case PropertyKind::Interface:  // the object half comes first
      visit(*static_cast<UObject**>(value));
      break;
    case PropertyKind::Struct: {
      const UScriptStruct* s = static_cast<const FStructProperty*>(p)->GetStruct();
      if (!s) break;
      for (FProperty* m = s->GetPropertyLink(); m; m = m->GetPropertyLinkNext())
        for (std::int32_t i = 0; i < m->GetArrayDim(); ++i)
          visit_references(m, m->ContainerPtrToValuePtr<void>(value, i), visit);
      break;
    }
    case PropertyKind::Array: {
      const FProperty* inner = static_cast<const FArrayProperty*>(p)->GetInner();
      auto* array = static_cast<FScriptArray*>(value);
      if (!inner) break;
      for (std::int32_t i = 0; i < array->Num(); ++i)
        visit_references(inner, static_cast<std::uint8_t*>(array->GetData()) + i * inner->GetElementSize(), visit);
      break;
    }
    case PropertyKind::Set: {
      const FProperty* element = static_cast<const FSetProperty*>(p)->GetElementProp();
      const FScriptSetLayout layout = static_cast<const FSetProperty*>(p)->GetLayout();
      auto* set = static_cast<FScriptSet*>(value);
      for (std::int32_t i = 0; i < set->Elements.Data.Num(); ++i)
        if (set->Elements.IsAllocated(i)) visit_references(element, set->GetData(i, layout), visit);
      break;
    }
    case PropertyKind::Map: {
      const auto* map_property = static_cast<const FMapProperty*>(p);
      const FScriptMapLayout layout = map_property->GetLayout();
      auto* map = static_cast<FScriptMap*>(value);
      for (std::int32_t i = 0; i < map->Pairs.Elements.Data.Num(); ++i) {
        if (!map->Pairs.Elements.IsAllocated(i)) continue;
        auto* pair = static_cast<std::uint8_t*>(map->Pairs.GetData(i, layout.SetLayout));
        visit_references(map_property->GetKeyProp(), pair, visit);
        visit_references(map_property->GetValueProp(), pair + layout.ValueOffset, visit);
      }
      break;
    }
    default:
      break;  // weak, lazy and soft references, delegates and plain values keep nothing alive
  }
}

}  // namespace simhost
