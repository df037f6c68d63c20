// Instanced subobjects. An object made from a template gets copies of the subobjects that the
// template's instanced properties hold, with everything inside them (a user widget's widget tree
// and every widget in it), as the engine's instancing graph gives it, instead of sharing the
// template's. References among the copies, and back to the template, are remapped to the copies.
#include <unordered_map>
#include <vector>

#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"
#include "simhost/engine/references.h"

namespace simhost {
namespace {

// Copies are made from their originals as templates: they take their values and nothing more.
thread_local int t_instancing = 0;

void remap(UObject* o, const std::unordered_map<UObject*, UObject*>& copies) {
  for (FProperty* p = o->GetClass()->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i)
      visit_references(p, p->ContainerPtrToValuePtr<void>(o, i), [&](UObject*& slot) {
        const auto it = copies.find(slot);
        if (it != copies.end()) slot = it->second;
      });
}

}  // namespace

void instance_subobjects(UObject* made, UObject* template_object) {
  if (t_instancing > 0 || !made || !template_object) return;
  std::lock_guard lock(world_mutex());
  std::vector<UObject*> order;
  for (FProperty* p = made->GetClass()->GetPropertyLink(); p; p = p->GetPropertyLinkNext()) {
    if (!p->HasAnyPropertyFlags(CPF_InstancedReference) || kind_of(p) != PropertyKind::Object) continue;
    UObject* sub = *p->ContainerPtrToValuePtr<UObject*>(made);
    if (sub && sub->GetOuter() == template_object) order.push_back(sub);
  }
  if (order.empty()) return;
  std::unordered_map<UObject*, std::vector<UObject*>> inners;
  for (UObject* o : live_objects()) inners[o->GetOuter()].push_back(o);

  // Outers before their inners, so that every copy's outer is made already.
  std::unordered_map<UObject*, UObject*> copies{{template_object, made}};
  ++t_instancing;
  for (std::size_t i = 0; i < order.size(); ++i) {
    UObject* original = order[i];
    if (copies.count(original)) continue;
    UObject* copy = construct_object(original->GetClass(), copies.at(original->GetOuter()), original->GetFName(),
                                     original->HasAnyFlags(RF_Transient) ? RF_Transient : RF_NoFlags, original, false);
    if (!copy) continue;
    copies[original] = copy;
    for (UObject* inner : inners[original]) order.push_back(inner);
  }
  --t_instancing;
  for (auto& [original, copy] : copies) remap(copy, copies);
}

}  // namespace simhost
