/*
 * Finds what implements a given interface: live actors in one search, widget classes known to the
 * asset registry in the other. Both first resolve the interface path to a class, then judge
 * candidates with class_implements_interface, which climbs the super chain and reads each class's
 * own interface list. Candidates are judged under a guard one at a time, so one that faults is
 * counted and skipped while the search continues. In the widget scan, a fault in a step that all
 * candidates share gives up the whole scan and answers an empty array.
 */
#include "objects/interface_search.h"

#include <string>
#include <unordered_set>

#include "objects/host_guard.h"
#include "objects/object_search.h"
#include "objects/uobject_wrapper.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/asset_registry.h"
#include "sdk/uobject.h"
#include "sdk/version.h"

namespace JSScript {
namespace {

// A super chain longer than this is corrupt (a cycle): the walk stops.
constexpr int kMaxSuperDepth = 256;

// Names an empty array as the fallback and sets no error texts, whereas the widget scan's boundary
// below leaves those fields at their defaults.
constexpr Boundary kFindAllActorsWithInterface{.name = "FindAllActorsWithInterface",
                                               .unknown_log_line = kUnknownExceptionLogLine,
                                               .error = nullptr,
                                               .unknown_error = nullptr,
                                               .fallback = BoundaryFallback::empty_array};
constexpr Boundary kScanBlueprintWidgetsByInterface{.name = "ScanBlueprintWidgetsByInterface",
                                                    .unknown_log_line = kUnknownExceptionLogLine};

// Two operation names, so that a logged fault shows whether it struck a step of the whole scan or
// the handling of a single asset.
constexpr const wchar_t* kScan = L"ScanBlueprintWidgetsByInterface";
constexpr const wchar_t* kScanAsset = L"ScanBlueprintWidgetsByInterface.Asset";

// cls is the ancestor or one of its subclasses. Reads directly (under the caller's guard).
bool derives_from(const UStruct* cls, const UStruct* ancestor) {
  // The comparison comes before the step up, so a class derives from itself. A null cls, or a
  // chain that reaches the depth limit without a match, gives false.
  for (int depth = 0; cls && depth < kMaxSuperDepth; ++depth, cls = cls->GetSuperStruct())
    if (cls == ancestor) return true;
  return false;
}

// The class's own interface list names the interface or one of its subclasses. The list is read
// through guarded loads: one that cannot be read, or is not a list (count above capacity), names
// nothing.
bool lists_interface(const UClass* cls, const UClass* interface_class) {
  FScriptArray list;
  // The list header is copied once, so the count checked below is the same count the loop uses,
  // even if the engine changes the original meanwhile.
  if (!platform::guarded_load(&cls->GetInterfaces(), list)) return false;
  if (list.Num() < 0 || list.Num() > list.Max()) return false;
  const auto* entries = static_cast<const FImplementedInterface*>(list.GetData());
  for (std::int32_t i = 0; i < list.Num(); ++i) {
    FImplementedInterface entry;
    if (!platform::guarded_load(entries + i, entry)) return false;
    // Each entry is a copy too, but the walk up from entry.Class reads engine memory directly, so
    // callers need a guard of their own.
    if (entry.Class && derives_from(entry.Class, interface_class)) return true;
  }
  return false;
}

bool is_class(const UObject* object) { return object->IsA(UClass::StaticClass()); }

// The object is a class (under a guard of the operation); false after a fault.
bool guarded_is_class(const UObject* object, const wchar_t* operation, bool& faulted) {
  // faulted is set here but never cleared, so a caller can collect faults from several steps in
  // one flag. Because a fault also gives false, callers that must tell it from "not a class" have
  // to look at the flag.
  bool result = false;
  if (!guarded_host_call(operation, [&] { result = is_class(object); })) faulted = true;
  return result;
}

// A None name becomes empty text instead of the word "None", so the emptiness checks further down
// recognise it as missing.
std::wstring name_text(const FName& name) { return name.IsNone() ? std::wstring() : name.ToString(); }

bool ends_with_class_suffix(const std::wstring& text) {
  // The size test must come first: with fewer than two characters, size() - 2 would wrap around
  // and compare would throw.
  return text.size() >= 2 && text.compare(text.size() - 2, 2, L"_C") == 0;
}

JSValue new_text(JSContext* ctx, const std::wstring& text) {
  const std::string utf8 = platform::to_narrow(text);
  return JS_NewStringLen(ctx, utf8.data(), utf8.size());
}

JSValue find_all_actors_with_interface(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "FindAllActorsWithInterface requires an interface path argument");
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid interface path");
  const std::wstring path = engine_name(text);
  UObject* interface_object = find_or_load_object(path, L"FindAllActorsWithInterface");
  bool faulted = false;
  // A fault during the class check ends in the same ReferenceError as a missing object or one that
  // is not a class. The static_cast to UClass further down relies on this check.
  if (!interface_object || !guarded_is_class(interface_object, L"FindAllActorsWithInterface", faulted))
    return JS_ThrowReferenceError(ctx, "Interface class not found");

  JSValue result = JS_NewArray(ctx);
  if (JS_IsException(result)) return result;
  std::vector<UObject*> actors;
  const std::wstring_view actor_class = L"Actor";
  // The vector and the class name are made outside the guarded call. After a fault the script
  // receives the still empty array, not an exception.
  if (!guarded_host_call(L"FindAllOf", [&] { UObjectGlobals::FindAllOf(actor_class, actors); })) return result;
  const ActorsWithInterface found = actors_implementing(actors, static_cast<UClass*>(interface_object));
  std::uint32_t index = 0;
  for (UObject* actor : found.actors) {
    JSValue wrapper = wrap_uobject(ctx, actor);
    // The define call consumes wrapper whether it succeeds or fails, so just the array is left to
    // free.
    if (JS_IsException(wrapper) || JS_DefinePropertyValueUint32(ctx, result, index++, wrapper, JS_PROP_C_W_E) < 0) {
      JS_FreeValue(ctx, result);
      return JS_EXCEPTION;
    }
  }
  log_normal(L"FindAllActorsWithInterface '{}' found {} actor(s), skipped {} crashing actor(s)\n", path,
             found.actors.size(), found.crashed);
  return result;
}

// One scan of the asset registry for widget classes that implement an interface.
class WidgetScan {
 public:
  WidgetScan(JSContext* ctx, const UClass* interface_class, const UClass* user_widget, std::wstring root)
      : ctx_(ctx), interface_(interface_class), user_widget_(user_widget), root_(std::move(root)) {}

  // Appends what the assets of one asset class (and its subclasses) add to result. False when a
  // registry call faulted (the whole scan is given up) or the result could not be built (an
  // exception is pending then).
  bool scan_class(const UAssetRegistry* registry, const wchar_t* asset_class, JSValue result) {
    TArray<FAssetData> assets;
    const FName class_name(asset_class);
    bool listed = false;
    // A fault returns false with no exception pending; scan_blueprint_widgets uses exactly that to
    // tell it from a failure to build the result.
    if (!guarded_host_call(kScan, [&] { listed = registry->GetAssetsByClass(class_name, assets, true); })) return false;
    // The registry gave no list for this asset class, which is no error: the scan goes on with the
    // next one.
    if (!listed) return true;
    log_normal(L"ScanBlueprintWidgetsByInterface: class '{}' yielded {} candidate asset(s)\n", asset_class,
               assets.Num());
    for (const FAssetData& asset : assets)
      if (!examine(asset, result)) return false;
    return true;
  }

  std::size_t found() const { return found_; }
  std::size_t crashed() const { return crashed_; }

 private:
  // Text copies describing one asset. class_path stays empty until a class has been found, and it
  // is also the key that prevents duplicates.
  struct Entry {
    std::wstring class_path, package_name, asset_name, object_path, asset_class;
  };

  // False only when the entry could not be added to the result (exception pending).
  bool examine(const FAssetData& asset, JSValue result) {
    Entry e;
    e.package_name = name_text(asset.PackageName());
    e.asset_name = name_text(asset.AssetName());
    // A plain text prefix test: root /Game/UI keeps /Game/UI/Menu and drops /Game/Maps/A. It
    // stands ahead of the lookups, so no class is loaded for an asset outside the root.
    if (e.package_name.compare(0, root_.size(), root_) != 0) return true;
    e.object_path = object_path_of(asset, e.package_name, e.asset_name);
    e.asset_class = asset_class_of(asset);

    const UClass* cls = nullptr;
    bool faulted = false;
    // An object path ending in _C already names a class, so it is first looked up among the
    // objects in memory, without loading.
    if (ends_with_class_suffix(e.object_path)) {
      UObject* found = nullptr;
      const std::wstring_view path = e.object_path;
      if (!guarded_host_call(kScanAsset, [&] { found = UObjectGlobals::FindObject(nullptr, nullptr, path); }))
        faulted = true;
      // Nothing has shown yet that the object is a class. The pointer must not be read as one
      // until accepts has run is_class on it.
      cls = reinterpret_cast<const UClass*>(found);
      if (cls) e.class_path = e.object_path;
    }
    // Otherwise the class path is built from the names and loaded if necessary: package
    // /Game/UI/Menu with asset Menu gives /Game/UI/Menu.Menu_C, while asset Menu_C keeps its
    // single suffix. After a fault the asset is not tried again.
    if (!cls && !faulted && !e.package_name.empty() && !e.asset_name.empty()) {
      std::wstring candidate = e.package_name + L"." + e.asset_name;
      if (!ends_with_class_suffix(candidate)) candidate += L"_C";
      UObject* found = find_or_load_object(candidate, kScanAsset, &faulted);
      if (found && !faulted && guarded_is_class(found, kScanAsset, faulted)) {
        cls = static_cast<const UClass*>(found);
        e.class_path = candidate;
      }
    }
    bool accepted = false;
    if (cls && !faulted && !guarded_host_call(kScanAsset, [&] { accepted = accepts(cls); })) faulted = true;
    // Returning true keeps the scan going; the asset shows up in the crash count alone.
    if (faulted) {
      ++crashed_;
      return true;
    }
    // A widget blueprint Menu and its generated class Menu_C both lead to /Game/UI/Menu.Menu_C,
    // and the second insert fails, so the class is reported once. Rejected classes never enter the
    // set, because the insert runs only for accepted ones.
    if (!accepted || !reported_.insert(e.class_path).second) return true;
    return append(e, result);
  }

  // A widget class that can be made and implements the interface. Reads the class directly (under
  // the caller's guard).
  bool accepts(const UClass* cls) const {
    // This has to be the first test, since the ones after it read fields that only a class has.
    if (!is_class(cls)) return false;
    // Without a UserWidget class to compare with, this condition is dropped rather than failing
    // every candidate.
    if (user_widget_ && !derives_from(cls, user_widget_)) return false;
    if (cls->HasAnyClassFlags(CLASS_Abstract)) return false;
    return class_implements_interface(cls, interface_);
  }

  static std::wstring object_path_of(const FAssetData& asset, const std::wstring& package, const std::wstring& name) {
    // Engines before 5.1 supply the object path themselves. From 5.1 on, or when reading it
    // throws, it is composed as package.name, for example /Game/UI/Menu.Menu.
    if (Version::IsBelow(5, 1)) {
      try {
        return name_text(asset.ObjectPath());
      } catch (...) {
      }
    }
    return package.empty() || name.empty() ? std::wstring() : package + L"." + name;
  }

  static std::wstring asset_class_of(const FAssetData& asset) {
    // The asset class is reported to the script but decides nothing, so failing to read it leaves
    // the text empty and keeps the asset.
    try {
      return Version::IsAtLeast(5, 1) ? name_text(asset.AssetClassPath().AssetName) : name_text(asset.AssetClass());
    } catch (...) {
      return std::wstring();
    }
  }

  bool append(const Entry& e, JSValue result) {
    JSValue entry = JS_NewObject(ctx_);
    if (JS_IsException(entry)) return false;
    const std::pair<const char*, const std::wstring*> fields[] = {{"classPath", &e.class_path},
                                                                  {"packageName", &e.package_name},
                                                                  {"assetName", &e.asset_name},
                                                                  {"objectPath", &e.object_path},
                                                                  {"assetClass", &e.asset_class}};
    for (const auto& [key, value] : fields)
      if (JS_DefinePropertyValueStr(ctx_, entry, key, new_text(ctx_, *value), JS_PROP_C_W_E) < 0) {
        // The entry still belongs to this method here. Once it is passed to the define call on
        // result below, that call releases it even on failure, so the later error path frees
        // nothing.
        JS_FreeValue(ctx_, entry);
        return false;
      }
    if (JS_DefinePropertyValueUint32(ctx_, result, static_cast<std::uint32_t>(found_), entry, JS_PROP_C_W_E) < 0)
      return false;
    // Raised only after the entry is in place. As found_ is also the next array index, the result
    // has no gaps, even across the two asset classes.
    ++found_;
    return true;
  }

  JSContext* ctx_;
  const UClass* interface_;
  // Null when the UserWidget class could not be found.
  const UClass* user_widget_;
  std::wstring root_;
  std::unordered_set<std::wstring> reported_;
  std::size_t found_ = 0;
  std::size_t crashed_ = 0;
};

JSValue scan_blueprint_widgets(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "ScanBlueprintWidgetsByInterface requires an interface path argument");
  ScriptString text(ctx, argv[0]);
  if (!text) return conversion_failure(ctx, "Invalid interface path");
  std::wstring root;
  // Null and undefined count as an omitted root, and so does an empty string, through the default
  // below.
  if (argc >= 2 && !JS_IsNull(argv[1]) && !JS_IsUndefined(argv[1])) {
    ScriptString root_text(ctx, argv[1]);
    if (!root_text) return conversion_failure(ctx, "Second argument must be a string when provided");
    root = platform::to_wide(root_text.view());
  }
  if (root.empty()) root = L"/Game";
  const std::wstring path = platform::to_wide(text.view());

  // Makes a fresh empty array, so entries gathered before the fault are not returned.
  auto hit_fault = [&] {
    log_warning(L"ScanBlueprintWidgetsByInterface hit SEH, returning empty result for '{}'\n", path);
    return JS_NewArray(ctx);
  };
  bool faulted = false;
  UObject* interface_object = find_or_load_object(path, kScan, &faulted);
  const bool interface_is_class = interface_object && !faulted && guarded_is_class(interface_object, kScan, faulted);
  // Tested before the class check's result, because a fault also makes interface_is_class false
  // and would otherwise be reported as a missing interface.
  if (faulted) return hit_fault();
  if (!interface_is_class) return JS_ThrowReferenceError(ctx, "Interface class not found");
  UObject* user_widget = find_or_load_object(L"/Script/UMG.UserWidget", kScan, &faulted);
  // An object that is not a class is treated like a missing one: the scan runs without the
  // UserWidget condition. A fault also clears the pointer, but then the flag ends the scan at the
  // next check.
  if (user_widget && !faulted && !guarded_is_class(user_widget, kScan, faulted)) user_widget = nullptr;
  UAssetRegistry* registry = nullptr;
  if (faulted || !guarded_host_call(kScan, [&] { registry = UAssetRegistryHelpers::GetAssetRegistry(); }))
    return hit_fault();
  if (!registry) {
    log_warning(L"ScanBlueprintWidgetsByInterface: AssetRegistry unavailable\n");
    return JS_NewArray(ctx);
  }

  JSValue result = JS_NewArray(ctx);
  if (JS_IsException(result)) return result;
  WidgetScan scan(ctx, static_cast<const UClass*>(interface_object), static_cast<const UClass*>(user_widget), root);
  // Blueprint assets are scanned first, so for a class that both passes reach, the reported fields
  // come from the blueprint asset.
  for (const wchar_t* asset_class : {L"WidgetBlueprint", L"WidgetBlueprintGeneratedClass"}) {
    if (!scan.scan_class(registry, asset_class, result)) {
      // False has two causes: a pending exception is passed on to the script, while its absence
      // means the registry call faulted. The partial array is freed in both cases.
      const bool pending = JS_HasException(ctx);
      JS_FreeValue(ctx, result);
      return pending ? JS_EXCEPTION : hit_fault();
    }
  }
  log_normal(L"ScanBlueprintWidgetsByInterface '{}' found {} widget(s), skipped {} crashing asset(s)\n", path,
             scan.found(), scan.crashed());
  return result;
}

}  // namespace

// A class's list holds just the interfaces it names itself, so inherited ones are found by
// climbing: a child with an empty list still implements what its parent lists. The climb reads
// super pointers directly, so call this under a guard. A null class or interface gives false.
bool class_implements_interface(const UClass* cls, const UClass* interface_class) {
  if (!cls || !interface_class) return false;
  const UStruct* c = cls;
  for (int depth = 0; c && depth < kMaxSuperDepth; ++depth, c = c->GetSuperStruct())
    if (lists_interface(static_cast<const UClass*>(c), interface_class)) return true;
  return false;
}

ActorsWithInterface actors_implementing(const std::vector<UObject*>& actors, const UClass* interface_class) {
  ActorsWithInterface out;
  std::unordered_set<const UObject*> seen;
  for (UObject* actor : actors) {
    // Null pointers and repeats are dropped before the guarded check, so an actor listed twice is
    // returned, or counted as crashed, at most once.
    if (!actor || !seen.insert(actor).second) continue;
    bool implements = false;
    // The guard surrounds one actor at a time, and the push_back, which may allocate, stays
    // outside it.
    if (!guarded_host_call(L"FindAllActorsWithInterface.Actor", [&] {
          implements = class_implements_interface(actor->GetClassPrivate(), interface_class);
        })) {
      ++out.crashed;
      continue;
    }
    if (implements) out.actors.push_back(actor);
  }
  return out;
}

JSValue js_find_all_actors_with_interface(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kFindAllActorsWithInterface,
                         [&] { return find_all_actors_with_interface(ctx, argc, argv); });
}

JSValue js_scan_blueprint_widgets_by_interface(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kScanBlueprintWidgetsByInterface,
                         [&] { return scan_blueprint_widgets(ctx, argc, argv); });
}

}  // namespace JSScript
