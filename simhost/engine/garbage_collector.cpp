// Garbage collection of transient objects: mark from the roots through strong references, destroy
// the transient objects nothing reached.
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/mutex.h"
#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"
#include "simhost/engine/references.h"

namespace simhost {
namespace {

// Marks whatever is reachable from three starting points: objects without RF_Transient, rooted
// objects, and those the installed callback supplies. A work list then follows outers, classes and
// property references until nothing new turns up, and the objects left unmarked are destroyed. The
// world mutex is held throughout, and the roots mutex is taken inside it, so the callback runs
// under both locks.
platform::Mutex g_roots_mutex;
std::function<void(std::vector<UObject*>&)> g_roots GUARDED_BY(g_roots_mutex);

}  // namespace

void set_garbage_collection_roots(std::function<void(std::vector<UObject*>&)> roots) {
  platform::MutexLock lock(g_roots_mutex);
  g_roots = std::move(roots);
}

std::size_t collect_garbage() {
  std::lock_guard world(world_mutex());
  const std::vector<UObject*> all = live_objects();
  const std::unordered_set<const UObject*> live(all.begin(), all.end());
  std::unordered_set<const UObject*> marked;
  std::vector<UObject*> work;
  auto mark = [&](UObject* o) {
    // Drops null, pointers outside the snapshot and objects already marked. Each object enters the
    // work list once at most, so reference cycles end.
    if (o && live.count(o) && marked.insert(o).second) work.push_back(o);
  };
  for (UObject* o : all)
    if (!o->HasAnyFlags(RF_Transient) || o->IsRooted()) mark(o);
  std::vector<UObject*> extra;
  {
    platform::MutexLock lock(g_roots_mutex);
    if (g_roots) g_roots(extra);
  }
  for (UObject* o : extra) mark(o);
  while (!work.empty()) {
    UObject* o = work.back();
    work.pop_back();
    mark(o->GetOuter());
    mark(o->GetClass());
    // The property chain is read through the class, so without a live class only the outer and
    // class pointers are followed.
    if (!is_live_class(o->GetClass())) continue;
    for (FProperty* p = o->GetClass()->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
      for (std::int32_t i = 0; i < p->GetArrayDim(); ++i)
        visit_references(p, p->ContainerPtrToValuePtr<void>(o, i), [&](UObject*& slot) { mark(slot); });
  }
  std::size_t destroyed = 0;
  for (UObject* o : all) {
    if (marked.count(o)) continue;
    // Counted before the liveness test, so inners that went with their outer are included in the
    // result.
    ++destroyed;
    // An unreached object's inners are unreached too: destroying it may have taken this one already.
    if (is_live_object(o)) destroy_object(o, true);
  }
  return destroyed;
}

}  // namespace simhost
