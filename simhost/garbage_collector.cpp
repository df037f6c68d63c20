// Garbage collection of transient objects: mark from the roots through strong references, destroy
// the transient objects nothing reached.
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "simhost/object_system.h"
#include "simhost/property_kinds.h"

namespace simhost {
namespace {

std::mutex g_roots_mutex;
std::function<void(std::vector<UObject*>&)> g_roots;

// Calls visit with every object a value holds a strong reference to. Values are the host's own
// (the objects are live under the world lock); what they point at is checked by the caller.
template <class Visit>
void visit_references(const FProperty* p, const void* value, Visit& visit) {
  switch (kind_of(p)) {
    case PropertyKind::Object:
    case PropertyKind::Class:
    case PropertyKind::Interface:  // the object half comes first
      visit(*static_cast<UObject* const*>(value));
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
      const auto* array = static_cast<const FScriptArray*>(value);
      if (!inner) break;
      for (std::int32_t i = 0; i < array->Num(); ++i)
        visit_references(inner, static_cast<const std::uint8_t*>(array->GetData()) + i * inner->GetElementSize(),
                         visit);
      break;
    }
    case PropertyKind::Set: {
      const FProperty* element = static_cast<const FSetProperty*>(p)->GetElementProp();
      const FScriptSetLayout layout = static_cast<const FSetProperty*>(p)->GetLayout();
      const auto* set = static_cast<const FScriptSet*>(value);
      for (std::int32_t i = 0; i < set->Elements.Data.Num(); ++i)
        if (set->Elements.IsAllocated(i)) visit_references(element, set->GetData(i, layout), visit);
      break;
    }
    case PropertyKind::Map: {
      const auto* map_property = static_cast<const FMapProperty*>(p);
      const FScriptMapLayout layout = map_property->GetLayout();
      const auto* map = static_cast<const FScriptMap*>(value);
      for (std::int32_t i = 0; i < map->Pairs.Elements.Data.Num(); ++i) {
        if (!map->Pairs.Elements.IsAllocated(i)) continue;
        const std::uint8_t* pair = map->Pairs.GetData(i, layout.SetLayout);
        visit_references(map_property->GetKeyProp(), pair, visit);
        visit_references(map_property->GetValueProp(), pair + layout.ValueOffset, visit);
      }
      break;
    }
    default:
      break;  // weak, lazy and soft references, delegates and plain values keep nothing alive
  }
}

}  // namespace

void set_garbage_collection_roots(std::function<void(std::vector<UObject*>&)> roots) {
  std::lock_guard lock(g_roots_mutex);
  g_roots = std::move(roots);
}

std::size_t collect_garbage() {
  std::lock_guard world(world_mutex());
  const std::vector<UObject*> all = live_objects();
  const std::unordered_set<const UObject*> live(all.begin(), all.end());
  std::unordered_set<const UObject*> marked;
  std::vector<UObject*> work;
  auto mark = [&](UObject* o) {
    if (o && live.count(o) && marked.insert(o).second) work.push_back(o);
  };
  for (UObject* o : all)
    if (!o->HasAnyFlags(RF_Transient) || o->IsRooted()) mark(o);
  std::vector<UObject*> extra;
  {
    std::lock_guard lock(g_roots_mutex);
    if (g_roots) g_roots(extra);
  }
  for (UObject* o : extra) mark(o);
  while (!work.empty()) {
    UObject* o = work.back();
    work.pop_back();
    mark(o->GetOuter());
    mark(o->GetClass());
    if (!is_live_class(o->GetClass())) continue;
    for (FProperty* p = o->GetClass()->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
      for (std::int32_t i = 0; i < p->GetArrayDim(); ++i)
        visit_references(p, p->ContainerPtrToValuePtr<void>(o, i), mark);
  }
  std::size_t destroyed = 0;
  for (UObject* o : all) {
    if (marked.count(o)) continue;
    ++destroyed;
    // An unreached object's inners are unreached too: destroying it may have taken this one already.
    if (is_live_object(o)) destroy_object(o, true);
  }
  return destroyed;
}

}  // namespace simhost
