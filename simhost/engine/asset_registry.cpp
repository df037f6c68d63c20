// The asset registry of the simulated engine.
#include "sdk/asset_registry.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "simhost/engine/object_builder.h"
#include "simhost/engine/untrusted_reads.h"

namespace simhost {
namespace {

struct AssetEntry {
  AssetListing listing;
  bool loaded = false;
};

struct Assets {
  std::recursive_mutex mutex;
  std::vector<AssetEntry> entries;
};

Assets& assets() {
  static auto* a = new Assets();
  return *a;
}

bool after_5_1() { return Version::IsAtLeast(5, 1); }

std::wstring object_path_of(const AssetListing& s) { return s.package + L"." + s.asset_name; }

// The listed class when it is loaded (a live class: nothing read here can fault).
UClass* class_of_entry(const AssetListing& s) {
  auto* found =
      static_cast<UClass*>(UObjectGlobals::FindObject(nullptr, nullptr, s.class_package + L"." + s.class_name));
  return is_live_class(found) ? found : nullptr;
}

void fill(const AssetListing& s, FAssetData& out) {
  out = FAssetData();
  const std::wstring_view package(s.package);
  const auto slash = package.rfind(L'/');
  out.PackageName_ = FName(package);
  out.PackagePath_ = FName(slash == std::wstring_view::npos ? package : package.substr(0, slash));
  out.AssetName_ = FName(std::wstring_view(s.asset_name));
  if (after_5_1()) {
    out.AssetClassPath_ =
        FTopLevelAssetPath{FName(std::wstring_view(s.class_package)), FName(std::wstring_view(s.class_name))};
  } else {
    out.ObjectPath_ = FName(std::wstring_view(object_path_of(s)));
    out.AssetClass_ = FName(std::wstring_view(s.class_name));
  }
}

// Loads run one at a time. No other lock is held while a loader runs: it builds classes and binds
// their functions, and the bind callbacks of mods take locks of their own.
std::recursive_mutex& load_mutex() {
  static auto* m = new std::recursive_mutex();
  return *m;
}

}  // namespace

void RegisterAsset(AssetListing listing) {
  std::lock_guard world(world_mutex());
  auto& a = assets();
  std::lock_guard lock(a.mutex);
  a.entries.push_back({std::move(listing), false});
}

bool IsAssetLoaded(std::wstring_view object_path) {
  std::lock_guard world(world_mutex());
  auto& a = assets();
  std::lock_guard lock(a.mutex);
  for (auto& e : a.entries)
    if (object_path_of(e.listing) == object_path) return e.loaded;
  return false;
}

void clear_asset_entries() {
  auto& a = assets();
  std::lock_guard lock(a.mutex);
  a.entries.clear();
}

UObject* load_asset_by_path(std::wstring_view object_path) {
  if (UObject* o = UObjectGlobals::FindObject(nullptr, nullptr, object_path)) return o;
  UObject* loaded = nullptr;
  {
    // One load at a time; the loader runs with no other lock of the host held.
    std::lock_guard loading(load_mutex());
    std::function<UObject*()> load;
    {
      auto& a = assets();
      std::lock_guard lock(a.mutex);
      for (auto& e : a.entries)
        if (object_path_of(e.listing) == object_path && !e.loaded && e.listing.load) {
          e.loaded = true;
          load = e.listing.load;
          break;
        }
    }
    if (load) loaded = load();
  }
  // Nothing to load: it may have been loaded by another thread meanwhile.
  return loaded ? loaded : UObjectGlobals::FindObject(nullptr, nullptr, object_path);
}

}  // namespace simhost

std::wstring FTopLevelAssetPath::ToString() const {
  if (PackageName.IsNone()) return L"";
  return PackageName.ToString() + L"." + AssetName.ToString();
}

FName& FAssetData::ObjectPath() {
  if (Version::IsAtLeast(5, 1)) throw std::logic_error("FAssetData::ObjectPath does not exist from engine 5.1 on");
  return ObjectPath_;
}
const FName& FAssetData::ObjectPath() const { return const_cast<FAssetData*>(this)->ObjectPath(); }
FName& FAssetData::AssetClass() {
  if (Version::IsAtLeast(5, 1)) throw std::logic_error("FAssetData::AssetClass does not exist from engine 5.1 on");
  return AssetClass_;
}
const FName& FAssetData::AssetClass() const { return const_cast<FAssetData*>(this)->AssetClass(); }
FTopLevelAssetPath& FAssetData::AssetClassPath() {
  if (Version::IsBelow(5, 1)) throw std::logic_error("FAssetData::AssetClassPath exists from engine 5.1 on");
  return AssetClassPath_;
}
const FTopLevelAssetPath& FAssetData::AssetClassPath() const { return const_cast<FAssetData*>(this)->AssetClassPath(); }

std::wstring FAssetData::GetObjectPathString() const {
  if (Version::IsBelow(5, 1) && !ObjectPath_.IsNone()) return ObjectPath_.ToString();
  if (PackageName_.IsNone() || AssetName_.IsNone()) return L"";
  return PackageName_.ToString() + L"." + AssetName_.ToString();
}

bool FAssetData::IsValid() const { return !GetObjectPathString().empty(); }

namespace simhost {
namespace {
// The registry's listings of a class name, under the registry's locks. A fault on a corrupt object
// is noted and raised by the caller once the locks are released.
bool listings_of_class(FName class_name, bool search_sub_classes, TArray<FAssetData>& out, MemoryFault& fault) {
  std::lock_guard world(world_mutex());
  auto& a = assets();
  std::lock_guard lock(a.mutex);
  // The classes of that name (a short name may name classes of several packages).
  const UClass* class_class = UClass::StaticClass();
  std::vector<UClass*> wanted;
  for (UObject* o : live_objects()) {
    if (o->GetFName() != class_name) continue;
    bool is_class = false;
    if (!guarded_is_a(o, class_class, is_class, fault)) return false;
    if (is_class) wanted.push_back(static_cast<UClass*>(o));
  }
  bool known = !wanted.empty();
  for (auto& e : a.entries) {
    bool match = FName(std::wstring_view(e.listing.class_name), FNAME_Find) == class_name;
    if (match) known = true;
    if (!match && search_sub_classes) {
      if (UClass* c = class_of_entry(e.listing))
        for (UClass* w : wanted)
          if (c->IsChildOf(w)) match = true;
    }
    if (!match) continue;
    FAssetData data;
    fill(e.listing, data);
    out.Add(data);
  }
  return known;
}
}  // namespace
}  // namespace simhost

bool UAssetRegistry::GetAssetsByClass(FName class_name, TArray<FAssetData>& out, bool search_sub_classes) const {
  if (class_name.IsNone()) return false;
  simhost::MemoryFault fault;
  const bool known = simhost::listings_of_class(class_name, search_sub_classes, out, fault);
  simhost::raise_noted_fault(fault);
  return known;
}

bool UAssetRegistry::GetAssetsByClass(const FTopLevelAssetPath& class_path, TArray<FAssetData>& out,
                                      bool search_sub_classes) const {
  return GetAssetsByClass(class_path.AssetName, out, search_sub_classes);
}

bool UAssetRegistry::GetAssetByObjectPath(const std::wstring& object_path, FAssetData& out) const {
  std::lock_guard world(simhost::world_mutex());
  auto& a = simhost::assets();
  std::lock_guard lock(a.mutex);
  for (auto& e : a.entries)
    if (simhost::object_path_of(e.listing) == object_path) {
      simhost::fill(e.listing, out);
      return true;
    }
  return false;
}

UAssetRegistry* UAssetRegistryHelpers::GetAssetRegistry() { return simhost::core().AssetRegistryObject; }

UObject* UAssetRegistryHelpers::GetAsset(const FAssetData& asset) {
  const std::wstring path = asset.GetObjectPathString();
  if (path.empty()) return nullptr;
  if (UObject* o = UObjectGlobals::FindObject(nullptr, nullptr, path)) return o;
  return simhost::load_asset_by_path(path);
}

UObject* UObjectGlobals::StaticLoadObject(UClass* cls, UObject* outer, std::wstring_view name) {
  if (UObject* o = FindObject(cls, outer, name)) return o;
  if (outer) return nullptr;
  UObject* o = simhost::load_asset_by_path(name);
  if (!o) {
    // A generated class lives beside its asset: loading the asset makes it.
    const std::wstring_view n = name;
    const auto dot = n.rfind(L'.');
    if (n.size() > 2 && n.substr(n.size() - 2) == L"_C" && dot != std::wstring_view::npos)
      simhost::load_asset_by_path(std::wstring(n.substr(0, n.size() - 2)));
    o = FindObject(cls, outer, name);
  }
  return o && (!cls || o->IsA(cls)) ? o : nullptr;
}
