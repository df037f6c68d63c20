// The object world: the global object array, object memory, construction and destruction,
// names and paths, search, and the core classes.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/memory_probe.h"
#include "platform/text.h"
#include "sdk/asset_registry.h"
#include "sdk/seh.h"
#include "simhost/object_system.h"
#include "simhost/property_kinds.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_LSAN 1
#endif
#endif
#ifdef OSTREL_LSAN
#include <sanitizer/lsan_interface.h>
#endif

std::int32_t Version::Major = 5;
std::int32_t Version::Minor = 1;

namespace simhost {
namespace {

// Object memory.

std::size_t round_to_pages(std::size_t size) {
  // Rounds up to whole pages. With 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, 8192 bytes;
  // 4096 stays 4096, and 0 stays 0, so callers must ask for at least one byte.
  const std::size_t page = platform::page_size();
  return (size + page - 1) / page * page;
}

void* take_pages(std::size_t size) {
  void* memory = platform::reserve_pages(size);
  if (!memory) throw std::bad_alloc();
#ifdef OSTREL_LSAN
  // Object memory holds the only pointers to what property values own.
  __lsan_register_root_region(memory, size);
#endif
  return memory;
}

// The pages stay reserved (never handed out again) but hold nothing and cannot be read.
void retire_pages(void* memory, std::size_t size, bool root_region = true) {
#ifdef OSTREL_LSAN
  // Only memory from take_pages was registered as a root region. The field arena reserves its
  // pages directly, so it passes false here.
  if (root_region) __lsan_unregister_root_region(memory, size);
#else
  (void)root_region;
#endif
  madvise(memory, size, MADV_DONTNEED);
  platform::protect(memory, size, platform::Protection::none);
}

// The global object array.

constexpr std::int32_t kMaxChunks = 64;

// The array grows by whole chunks that are never moved or freed, so an item pointer stays usable
// while other threads allocate. Readers take no lock; allocate and release need the world lock for
// the free list. The array is not reset with the world, so serial numbers go on rising and a weak
// pointer into an earlier world cannot match an object of a later one.
struct ObjectArray {
  std::atomic<FUObjectItem*> chunks[kMaxChunks] = {};
  std::atomic<std::int32_t> num_elements{0};
  std::vector<std::int32_t> free_slots;  // under the world lock
  std::atomic<std::int32_t> next_serial{1000};

  FUObjectItem* item(std::int32_t index) {
    // The acquire load pairs with the release store of the count in allocate: a reader that sees
    // the index in range also sees the chunk and the filled slot.
    if (index < 0 || index >= num_elements.load(std::memory_order_acquire)) return nullptr;
    FUObjectItem* chunk = chunks[index / FUObjectArray::NumElementsPerChunk].load(std::memory_order_acquire);
    return chunk ? &chunk[index % FUObjectArray::NumElementsPerChunk] : nullptr;
  }

  std::int32_t allocate(UObjectBase* object) {
    std::int32_t index;
    // Released slots are used again before the array grows, the last released first. An index
    // alone therefore does not identify an object over time; the serial number has to be compared
    // as well.
    if (!free_slots.empty()) {
      index = free_slots.back();
      free_slots.pop_back();
    } else {
      index = num_elements.load(std::memory_order_relaxed);
      const std::int32_t c = index / FUObjectArray::NumElementsPerChunk;
      // Past the last chunk there is no room for another index, and the allocation fails like one
      // that is out of memory.
      if (c >= kMaxChunks) throw std::bad_alloc();
      if (!chunks[c].load(std::memory_order_relaxed))
        chunks[c].store(new FUObjectItem[FUObjectArray::NumElementsPerChunk](), std::memory_order_release);
    }
    FUObjectItem* slot =
        &chunks[index / FUObjectArray::NumElementsPerChunk].load()[index % FUObjectArray::NumElementsPerChunk];
    // The slot's flags and serial are cleared before the object pointer is published, so a reader
    // that finds the new object does not take the previous owner's state for its own.
    std::atomic_ref<std::int32_t>(slot->Flags).store(0);
    std::atomic_ref<std::int32_t>(slot->SerialNumber).store(0);
    slot->ClusterRootIndex = 0;
    std::atomic_ref<UObjectBase*>(slot->Object).store(object, std::memory_order_release);
    // The count only grows, and only after the slot is filled. With 7 elements, a new index 7
    // makes it 8; reusing slot 3 leaves it at 8.
    if (index >= num_elements.load(std::memory_order_relaxed)) num_elements.store(index + 1, std::memory_order_release);
    return index;
  }

  // The slot stays within the count but holds null, so scans over the array must expect empty
  // items. The zero serial makes weak pointers to the old object fail at once.
  void release(std::int32_t index) {
    FUObjectItem* slot = item(index);
    if (!slot) return;
    std::atomic_ref<UObjectBase*>(slot->Object).store(nullptr, std::memory_order_release);
    std::atomic_ref<std::int32_t>(slot->Flags).store(0);
    std::atomic_ref<std::int32_t>(slot->SerialNumber).store(0);
    free_slots.push_back(index);
  }
};

ObjectArray& objects() {
  // Allocated once and never deleted, so code that runs during static destruction can still reach
  // it.
  static ObjectArray* a = new ObjectArray();
  return *a;
}

// Lookup by (outer, name) and by name alone.

struct OuterNameKey {
  // Null for top-level objects such as packages. The pointer is only compared and hashed, never
  // followed, so a key still works after its outer is gone.
  const UObject* outer;
  FName name;
  bool operator==(const OuterNameKey& o) const { return outer == o.outer && name == o.name; }
};
struct OuterNameHash {
  std::size_t operator()(const OuterNameKey& k) const {
    return std::hash<const void*>()(k.outer) ^ (std::hash<FName>()(k.name) * 31);
  }
};

// The recursive mutex covers the lookups, the sizes and the field arena; native bodies have their
// own lock, so that calling a function does not wait for the world. The name maps are multimaps
// because nothing stops two objects from sharing a name, even within one outer. The size map also
// serves as the list of objects that exist: a pointer that is not in it is not destroyed.
struct World {
  std::recursive_mutex mutex;
  bool built = false;
  bool object_properties = false;
  CoreClasses core;
  std::unordered_multimap<OuterNameKey, UObject*, OuterNameHash> by_outer_name;
  std::unordered_multimap<FName, UObject*> by_name;
  std::unordered_map<const UObjectBase*, std::size_t> sizes;  // object memory size
  // The field arena (4.25 layout properties).
  std::vector<std::pair<void*, std::size_t>> field_pages;
  std::uint8_t* field_cursor = nullptr;
  std::size_t field_left = 0;
  // Native bodies.
  std::shared_mutex bodies_mutex;
  // A body is called without the lock held and may outlive its entry while it runs: replaced and
  // removed bodies wait in the graveyard until the world goes.
  std::unordered_map<const UFunction*, std::unique_ptr<NativeBody>> bodies;
  std::vector<std::unique_ptr<NativeBody>> graveyard;
};

World& world() {
  static World* w = new World();
  return *w;
}

// A copy of the world's flag that can be read without the world lock, for the layout checks made
// on property walks.
std::atomic<bool> g_object_properties{false};

void index_object(UObject* o) {
  auto& w = world();
  w.by_outer_name.emplace(OuterNameKey{o->GetOuter(), o->GetFName()}, o);
  w.by_name.emplace(o->GetFName(), o);
}

template <class Map, class Key>
void erase_pair(Map& map, const Key& key, UObject* o) {
  // Other objects may be filed under the same key, so only the pair that holds this object is
  // erased, not the whole key.
  auto range = map.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == o) {
      map.erase(it);
      return;
    }
}

// Looks the object up by its present outer and name, so it has to run before either changes and
// before the object's memory is retired.
void unindex_object(UObject* o) {
  auto& w = world();
  erase_pair(w.by_outer_name, OuterNameKey{o->GetOuter(), o->GetFName()}, o);
  erase_pair(w.by_name, o->GetFName(), o);
}

using CppConstructor = UObject* (*)(void* memory);

template <class T>
UObject* construct_cpp(void* memory) {
  // Constructs in place in memory the caller owns; the matching end is the explicit destructor
  // call in retire_object, not delete.
  return new (memory) T();
}

// A class without a constructor of its own uses that of its nearest super that has one, so a class
// defined at run time still gets the C++ type it derives from. Without any, the object is a plain
// UObject.
CppConstructor cpp_constructor_of(const UClass* cls) {
  for (const UStruct* c = cls; c; c = c->GetSuperStruct()) {
    void* ctor = ObjectSystemAccess::class_constructor(const_cast<UClass*>(static_cast<const UClass*>(c)));
    if (ctor) return reinterpret_cast<CppConstructor>(ctor);
  }
  return &construct_cpp<UObject>;
}

// Allocation of one object of the class at its pages, entered into the array and the lookups.
UObject* allocate_object(const UClass* cls, UObject* outer, FName name, EObjectFlags flags, std::size_t cpp_size,
                         CppConstructor ctor = nullptr) {
  // The larger of the two sizes wins. While the core classes are being built, the class's own
  // property size is not set yet, and the C++ size is what makes the block large enough.
  std::size_t size =
      std::max<std::size_t>(cpp_size, cls ? static_cast<std::size_t>(cls->GetPropertiesSize()) : sizeof(UObject));
  size = round_to_pages(std::max<std::size_t>(size, 1));
  void* memory = take_pages(size);
  if (!ctor) ctor = cls ? cpp_constructor_of(cls) : &construct_cpp<UObject>;
  // The constructor runs before the header is written, because it would otherwise initialise the
  // flags, class, name and outer again.
  UObject* o = ctor(memory);
  ObjectSystemAccess::flags(o) = flags;
  ObjectSystemAccess::cls(o) = const_cast<UClass*>(cls);
  ObjectSystemAccess::name(o) = name;
  ObjectSystemAccess::outer(o) = outer;
  // The object enters the array first and the lookups last, once its name and outer are set, since
  // those form its keys. The world lock must be held, because the free list, the sizes and the
  // lookups change here.
  ObjectSystemAccess::index(o) = objects().allocate(o);
  world().sizes[o] = size;
  index_object(o);
  return o;
}

FName unique_name(const UClass* cls) {
  auto* c = const_cast<UClass*>(cls);
  // Each class counts its own generated names. The first gets number 1, the second 2, so a
  // generated name never has number 0.
  const std::int32_t n = ObjectSystemAccess::class_unique(c)++;
  FName base = cls->GetFName();
  return FName(base.GetComparisonIndex(), static_cast<std::uint32_t>(n + 1));
}

void initialize_properties(UObject* o, const UClass* cls, const UObject* source) {
  // Every element of every property is initialised before anything is copied, since the copy
  // assigns over existing values. A property of array size 3 gets three calls, for elements 0, 1
  // and 2.
  for (FProperty* p = cls->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->InitializeValue(p->ContainerPtrToValuePtr<void>(o, i));
  // Without a source the object keeps the initial values of its properties.
  if (!source) return;
  // The source's class is the object's class or one of its supers: its properties are ours.
  for (FProperty* p = source->GetClass()->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    p->CopyCompleteValue(p->ContainerPtrToValuePtr<void>(o), p->ContainerPtrToValuePtr<void>(source));
}

void destroy_properties(UObject* o) {
  const UClass* cls = o->GetClass();
  // The class may have been retired before its instance, and then its pages cannot be read. The
  // property list is out of reach in that case, so the values are left alone instead of faulting.
  if (!cls || !platform::is_readable(cls, sizeof(UClass))) return;
  for (FProperty* p = cls->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->DestroyValue(p->ContainerPtrToValuePtr<void>(o, i));
}

// Takes one object out of the world for good; the caller holds the world lock. with_values is
// false when the property values have already been destroyed, because destroying them twice would
// release what they own twice.
void retire_object(UObject* o, bool with_values) {
  auto& w = world();
  auto it = w.sizes.find(o);
  if (it == w.sizes.end()) return;
  const std::size_t size = it->second;
  w.sizes.erase(it);
  // The lookups and the array let go of the object before its values are destroyed, so a search or
  // a weak pointer no longer finds it half torn down.
  unindex_object(o);
  objects().release(o->GetInternalIndex());
  if (with_values) destroy_properties(o);
  forget_sparse_delegates(o, size);
  {
    std::unique_lock lock(w.bodies_mutex);
    // The cast only forms a key: the object need not be a function, and one that is not simply has
    // no entry.
    auto body = w.bodies.find(reinterpret_cast<const UFunction*>(o));
    if (body != w.bodies.end()) {
      // Another thread may be inside this body right now, so it is moved aside rather than
      // deleted.
      w.graveyard.push_back(std::move(body->second));
      w.bodies.erase(body);
    }
  }
  // The object was made with placement new, so its destructor is called by hand, and its pages are
  // given up only after that.
  o->~UObject();
  retire_pages(o, size);
}

// The size and constructor passed in describe the class's instances. The class object itself is
// always made as a UClass, from the core "Class" entry, which must therefore exist before the
// first call.
UClass* make_core_class(const wchar_t* name, UClass* super, UPackage* package, std::int32_t cpp_size,
                        CppConstructor ctor, EClassCastFlags cast_flags,
                        EClassFlags class_flags = CLASS_Native | CLASS_Intrinsic) {
  auto& c = world().core;
  UObject* o = allocate_object(c.Class, package, FName(name), RF_Public | RF_Standalone | RF_MarkAsNative,
                               sizeof(UClass), &construct_cpp<UClass>);
  auto* cls = static_cast<UClass*>(o);
  ObjectSystemAccess::super(cls) = super;
  ObjectSystemAccess::properties_size(cls) = cpp_size;
  ObjectSystemAccess::min_alignment(cls) = 8;
  ObjectSystemAccess::class_constructor(cls) = reinterpret_cast<void*>(ctor);
  // Cast flags accumulate down the chain, so the super has to be complete first. DelegateFunction,
  // for example, carries its own flag together with those of Function, Struct and Field.
  ObjectSystemAccess::cast_flags(cls) = cast_flags | (super ? super->GetClassCastFlags() : 0);
  ObjectSystemAccess::class_flags(cls) = class_flags | CLASS_Constructed;
  ObjectSystemAccess::class_within(cls) = c.Object;
  return cls;
}

void destroy_world_locked() {
  auto& w = world();
  if (!w.built) return;
  // Values first (they may refer to classes), then the objects, newest first.
  std::vector<UObject*> all;
  // The pointers are copied out first, because retire_object erases from the size map, which would
  // invalidate a walk over it.
  for (auto& [o, size] : w.sizes) all.push_back(const_cast<UObject*>(static_cast<const UObject*>(o)));
  std::sort(all.begin(), all.end(),
            [](UObject* a, UObject* b) { return a->GetInternalIndex() > b->GetInternalIndex(); });
  // All values go in a pass of their own, while every class and property can still be read. The
  // second pass then passes false, so that no value is destroyed again.
  for (UObject* o : all) destroy_properties(o);
  for (UObject* o : all) retire_object(o, false);
  // The field arena goes after the objects, since destroying their values walks the properties
  // kept in it.
  for (auto& [memory, size] : w.field_pages) retire_pages(memory, size, false);
  w.field_pages.clear();
  w.field_cursor = nullptr;
  // With nothing left, the next field allocation reserves a new chunk instead of writing into
  // retired pages.
  w.field_left = 0;
  w.by_outer_name.clear();
  w.by_name.clear();
  {
    std::unique_lock lock(w.bodies_mutex);
    w.bodies.clear();
    // The set-aside bodies are deleted here, so no native function may still be running when the
    // world goes.
    w.graveyard.clear();
  }
  w.core = CoreClasses{};
  w.built = false;
  clear_world_side_tables();
}

void build_world_locked(int major, int minor) {
  auto& w = world();
  Version::Major = major;
  Version::Minor = minor;
  // The layout is chosen before any object is made: versions below 4.25 describe properties by
  // objects, later ones by fields.
  w.object_properties = Version::IsBelow(4, 25);
  g_object_properties.store(w.object_properties);
  // Set at the start, not the end: steps below call ensure_object_system through construct_object,
  // and the recursive lock would let them start a second build inside this one.
  w.built = true;
  auto& c = w.core;

  // The class "Class" is its own class; it and the first package are made before the classes
  // they derive from and are completed afterwards.
  c.CoreUObjectPackage = static_cast<UPackage*>(allocate_object(nullptr, nullptr, FName(L"/Script/CoreUObject"),
                                                                RF_Public, sizeof(UPackage), &construct_cpp<UPackage>));
  // Made with a null class, as there is none yet; the C++ size and constructor are therefore given
  // explicitly.
  c.Class = static_cast<UClass*>(allocate_object(nullptr, c.CoreUObjectPackage, FName(L"Class"),
                                                 RF_Public | RF_Standalone | RF_MarkAsNative, sizeof(UClass),
                                                 &construct_cpp<UClass>));
  ObjectSystemAccess::cls(c.Class) = c.Class;
  const auto pkg = c.CoreUObjectPackage;
  c.Object = make_core_class(L"Object", nullptr, pkg, sizeof(UObject), &construct_cpp<UObject>, CastFlags::None);
  c.Field = make_core_class(L"Field", c.Object, pkg, sizeof(UField), &construct_cpp<UField>, CastFlags::UField,
                            CLASS_Native | CLASS_Abstract);
  c.Struct = make_core_class(L"Struct", c.Field, pkg, sizeof(UStruct), &construct_cpp<UStruct>, CastFlags::UStruct);
  // "Class" was made before the classes it derives from.
  {
    // Fills in by hand what make_core_class sets for the others. The cast flags of Struct and
    // Field are listed out, as nothing is inherited from the super here.
    auto* cls = c.Class;
    ObjectSystemAccess::super(cls) = c.Struct;
    ObjectSystemAccess::properties_size(cls) = sizeof(UClass);
    ObjectSystemAccess::min_alignment(cls) = 8;
    ObjectSystemAccess::class_constructor(cls) = reinterpret_cast<void*>(&construct_cpp<UClass>);
    ObjectSystemAccess::cast_flags(cls) = CastFlags::UClass | CastFlags::UStruct | CastFlags::UField;
    ObjectSystemAccess::class_flags(cls) = CLASS_Native | CLASS_Intrinsic | CLASS_Constructed;
    ObjectSystemAccess::class_within(cls) = c.Object;
  }
  c.Function =
      make_core_class(L"Function", c.Struct, pkg, sizeof(UFunction), &construct_cpp<UFunction>, CastFlags::UFunction);
  c.DelegateFunction = make_core_class(L"DelegateFunction", c.Function, pkg, sizeof(UDelegateFunction),
                                       &construct_cpp<UDelegateFunction>, CastFlags::UDelegateFunction);
  c.SparseDelegateFunction =
      make_core_class(L"SparseDelegateFunction", c.DelegateFunction, pkg, sizeof(USparseDelegateFunction),
                      &construct_cpp<USparseDelegateFunction>, CastFlags::USparseDelegateFunction);
  c.ScriptStruct = make_core_class(L"ScriptStruct", c.Struct, pkg, sizeof(UScriptStruct), &construct_cpp<UScriptStruct>,
                                   CastFlags::UScriptStruct);
  c.Enum = make_core_class(L"Enum", c.Field, pkg, sizeof(UEnum), &construct_cpp<UEnum>, CastFlags::UEnum);
  c.Package =
      make_core_class(L"Package", c.Object, pkg, sizeof(UPackage), &construct_cpp<UPackage>, CastFlags::UPackage);
  c.Interface = make_core_class(L"Interface", c.Object, pkg, sizeof(UInterface), &construct_cpp<UInterface>,
                                CastFlags::None, CLASS_Native | CLASS_Abstract | CLASS_Interface);
  // The package was made before its class existed. find_or_create_package accepts only objects of
  // class Package, so it could not find this one until now.
  ObjectSystemAccess::cls(c.CoreUObjectPackage) = c.Package;

  // Property classes exist as objects only before 4.25.
  if (w.object_properties) {
    // Each super's class is looked up while the loop runs, so the table has to list a kind after
    // the kind it derives from.
    for (const PropertyKindInfo& k : property_kind_table()) {
      UClass* super = k.super_kind ? find_property_class(k.super_kind) : c.Field;
      UClass* cls = make_core_class(k.name, super, pkg, sizeof(UPropertyObject), &construct_cpp<UPropertyObject>,
                                    k.field_class->GetCastFlags() | CastFlags::UField);
      ObjectSystemAccess::property_field_class(cls) = k.field_class;
    }
  }

  // Needs the Package class from above, which new packages are made with.
  c.EnginePackage = find_or_create_package(L"/Script/Engine");
  c.TransientPackage = find_or_create_package(L"/Engine/Transient");
  c.Blueprint = make_core_class(L"Blueprint", c.Object, c.EnginePackage, sizeof(UObject), &construct_cpp<UObject>,
                                CastFlags::None);
  c.BlueprintGeneratedClass = make_core_class(L"BlueprintGeneratedClass", c.Class, c.EnginePackage, sizeof(UClass),
                                              &construct_cpp<UClass>, CastFlags::None);
  UPackage* registry_package = find_or_create_package(L"/Script/AssetRegistry");
  c.AssetRegistry = make_core_class(L"AssetRegistryImpl", c.Object, registry_package, sizeof(UAssetRegistry),
                                    &construct_cpp<UAssetRegistry>, CastFlags::None);
  // This is the first ordinary object, and making it also creates the default objects of Object
  // and then of AssetRegistryImpl, as the template is taken from there. No construction callbacks
  // run for it.
  c.AssetRegistryObject = static_cast<UAssetRegistry*>(
      construct_object(c.AssetRegistry, c.TransientPackage, FName(L"AssetRegistry"), RF_Public, nullptr, false));
  // Rooted, so that a collection does not take it although nothing else need refer to it.
  FUObjectArray::ObjectToObjectItem(c.AssetRegistryObject)->SetRootSet();
}

}  // namespace

// World lifecycle.

std::recursive_mutex& world_mutex() { return world().mutex; }

bool uses_object_properties() { return g_object_properties.load(std::memory_order_relaxed); }

void ensure_object_system() {
  auto& w = world();
  if (w.built) return;
  std::lock_guard lock(w.mutex);
  // Checked again under the lock, since another thread may have built the world while this one
  // waited. The layout follows the Version values of the moment, 5.1 unless they were set; a world
  // that exists is not rebuilt when they change.
  if (!w.built) build_world_locked(Version::Major, Version::Minor);
}

// Object, class and property pointers from before this call are no longer usable afterwards: their
// pages are retired, and an access faults.
void reset_object_system(int major, int minor) {
  std::lock_guard lock(world().mutex);
  destroy_world_locked();
  build_world_locked(major, minor);
}

// Not final: the next call that needs a core class builds a new world with the version last set.
void shutdown_object_system() {
  std::lock_guard lock(world().mutex);
  destroy_world_locked();
}

const CoreClasses& core() {
  ensure_object_system();
  // The reference is to the world's one CoreClasses, which a reset overwrites in place. The class
  // pointers copied out of it do not survive a reset.
  return world().core;
}

// Hands out memory by moving a cursor; single pieces are not given back, and the whole arena goes
// with the world. No lock is taken here, so the caller must keep other threads out.
void* allocate_field_memory(std::size_t size) {
  auto& w = world();
  // Pieces are multiples of 16 bytes, which keeps the cursor aligned: 40 becomes 55 / 16 = 3
  // units, 48 bytes.
  size = (size + 15) / 16 * 16;
  if (size > w.field_left) {
    // Chunks are at least 64 KiB; a larger request gets its own size in whole pages, so 100000
    // bytes takes 102400 with 4096-byte pages. What was left of the previous chunk is not used any
    // more.
    const std::size_t chunk = round_to_pages(std::max<std::size_t>(size, 64 * 1024));
    void* memory = platform::reserve_pages(chunk);
    if (!memory) throw std::bad_alloc();
    w.field_pages.emplace_back(memory, chunk);
    w.field_cursor = static_cast<std::uint8_t*>(memory);
    w.field_left = chunk;
  }
  void* out = w.field_cursor;
  w.field_cursor += size;
  w.field_left -= size;
  return out;
}

// Only allocates and indexes the object. Unlike construct_object it makes no default object,
// initialises no property values and tells no observers.
UObject* allocate_property_object(const UClass* cls, UObject* outer, FName name) {
  return allocate_object(cls, outer, name, RF_Public | RF_MarkAsNative, sizeof(UPropertyObject));
}

UPackage* find_or_create_package(std::wstring_view name) {
  std::lock_guard lock(world().mutex);
  FName fname(name);
  auto range = world().by_outer_name.equal_range(OuterNameKey{nullptr, fname});
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->GetClass() == world().core.Package) return static_cast<UPackage*>(it->second);
  // Reached when no top-level object of that name is a Package; one of another class with the same
  // name is passed over above.
  return static_cast<UPackage*>(allocate_object(world().core.Package, nullptr, fname, RF_Public, sizeof(UPackage)));
}

// Makes an object whose values start as a copy of the template, or of the class's default object
// when none is given. The name is not checked for duplicates: a second object of the same outer
// and name is simply added beside the first. Returns null only for a null class; running out of
// memory throws.
UObject* construct_object(const UClass* cls, UObject* outer, FName name, EObjectFlags flags, UObject* template_object,
                          bool notify) {
  if (!cls) return nullptr;
  UObject* o = nullptr;
  {
    std::lock_guard lock(world().mutex);
    ensure_object_system();
    // An object made here always has an outer, so top-level packages have to come from
    // find_or_create_package instead.
    if (!outer) outer = world().core.TransientPackage;
    const UObject* source = template_object;
    // A default object must not ask for its class's default object: that is the one being made,
    // and the request would recurse without end.
    if (!source && !(flags & RF_ClassDefaultObject)) source = const_cast<UClass*>(cls)->GetDefaultObject(true);
    if (name.IsNone()) name = unique_name(cls);
    o = allocate_object(cls, outer, name, flags, sizeof(UObject));
    initialize_properties(o, cls, source);
  }
  // Observers are told after the scope above has released its lock and the values are set, so they
  // see a complete object and may wait for other threads that need the world.
  if (notify) notify_object_constructed(o);
  return o;
}

void destroy_object(UObject* object, bool with_inners) {
  if (!object) return;
  std::lock_guard lock(world().mutex);
  auto& w = world();
  // A membership test that does not follow the pointer, so destroying an object twice, or one that
  // was never made here, does nothing.
  if (!w.sizes.count(object)) return;
  if (with_inners) {
    // The inners are collected first, because each destruction erases from the map being walked.
    // The recursion handles deeper levels, so an object goes only after everything inside it.
    std::vector<UObject*> inners;
    for (auto& [o, size] : w.sizes) {
      auto* candidate = const_cast<UObject*>(static_cast<const UObject*>(o));
      if (candidate != object && candidate->GetOuter() == object) inners.push_back(candidate);
    }
    for (UObject* inner : inners) destroy_object(inner, true);
  }
  retire_object(object, true);
}

// A snapshot in array order, taken without the world lock. The count is read once, so objects
// appended during the walk are left out, and a returned pointer is good only as long as its object
// is not destroyed.
std::vector<UObject*> live_objects() {
  std::vector<UObject*> out;
  const std::int32_t n = FUObjectArray::GetNumElements();
  for (std::int32_t i = 0; i < n; ++i) {
    FUObjectItem* item = FUObjectArray::IndexToObject(i);
    if (item && item->IsValid()) out.push_back(item->GetUObject());
  }
  return out;
}

// Replaces the function's body; an empty one just removes it. The function's native pointer is not
// touched, so a first body takes effect only when UFunction::Bind runs.
void set_native_body(UFunction* function, NativeBody body) {
  auto& w = world();
  std::unique_lock lock(w.bodies_mutex);
  auto it = w.bodies.find(function);
  if (it != w.bodies.end()) {
    w.graveyard.push_back(std::move(it->second));
    w.bodies.erase(it);
  }
  if (body) w.bodies[function] = std::make_unique<NativeBody>(std::move(body));
}

namespace {
// One native function pointer stands for all registered bodies, and the frame tells which function
// is meant: the native function being called, or else the frame's own node.
void host_native_trampoline(UObject* context, FFrame& stack, void* result) {
  const UFunction* function = stack.CurrentNativeFunction() ? stack.CurrentNativeFunction() : stack.Node();
  const NativeBody* body = nullptr;
  {
    auto& w = world();
    std::shared_lock lock(w.bodies_mutex);
    auto it = w.bodies.find(function);
    if (it != w.bodies.end()) body = it->second.get();
  }
  // Called after the shared lock is released, so a body may replace bodies, its own included,
  // without blocking on itself. With no body registered the call does nothing and leaves the
  // result as it was.
  if (body) (*body)(context, stack, result);
}
}  // namespace

FNativeFuncPtr bound_native_function(UFunction* function) {
  auto& w = world();
  std::shared_lock lock(w.bodies_mutex);
  // Without a registered body the present pointer is returned, so binding again keeps a native
  // function set by other means.
  return w.bodies.count(function) ? &host_native_trampoline : function->GetFuncPtr();
}

}  // namespace simhost

using simhost::world;

// UObjectBase / UObject

UObjectBase::~UObjectBase() = default;

bool UObjectBase::IsA(const UClass* cls) const {
  if (!cls) return false;
  // Walks from the object's class up through its supers, so the class itself counts as a match,
  // and an object without a class matches nothing.
  for (const UStruct* c = ClassPrivate; c; c = c->GetSuperStruct())
    if (c == cls) return true;
  return false;
}

// These build the world on first use. The answer changes with reset_object_system, so a class
// pointer kept across a reset is not valid.
UClass* UObject::StaticClass() { return simhost::core().Object; }
UClass* UField::StaticClass() { return simhost::core().Field; }
UClass* UStruct::StaticClass() { return simhost::core().Struct; }
UClass* UClass::StaticClass() { return simhost::core().Class; }
UClass* UFunction::StaticClass() { return simhost::core().Function; }
UClass* UDelegateFunction::StaticClass() { return simhost::core().DelegateFunction; }
UClass* USparseDelegateFunction::StaticClass() { return simhost::core().SparseDelegateFunction; }
UClass* UScriptStruct::StaticClass() { return simhost::core().ScriptStruct; }
UClass* UEnum::StaticClass() { return simhost::core().Enum; }
UClass* UPackage::StaticClass() { return simhost::core().Package; }
UClass* UInterface::StaticClass() { return simhost::core().Interface; }
UClass* UAssetRegistry::StaticClass() { return simhost::core().AssetRegistry; }

UObject* UObject::GetOutermost() const {
  // An object without an outer is its own outermost.
  const UObject* o = this;
  while (o->GetOuter()) o = o->GetOuter();
  return const_cast<UObject*>(o);
}

UObject* UObject::GetTypedOuter(const UClass* cls) const {
  // The search starts at the outer, so an object that is itself of the class does not answer with
  // itself.
  for (UObject* o = GetOuter(); o; o = o->GetOuter())
    if (o->IsA(cls)) return o;
  return nullptr;
}

void UObject::SetFlags(EObjectFlags flags) {
  std::atomic_ref<EObjectFlags> word(ObjectFlags);
  EObjectFlags old = word.load();
  // A failed exchange loads the current word into old, and the flags are combined again with that.
  // Bits that another thread set in between are therefore kept.
  while (!word.compare_exchange_weak(old, static_cast<EObjectFlags>(old | flags))) {
  }
}
void UObject::ClearFlags(EObjectFlags flags) {
  std::atomic_ref<EObjectFlags> word(ObjectFlags);
  EObjectFlags old = word.load();
  while (!word.compare_exchange_weak(old, static_cast<EObjectFlags>(old & ~flags))) {
  }
}

std::wstring UObject::GetName() const { return NamePrivate.ToString(); }

// Joins the names from the outermost object down. An object World in the package /Game/Map,
// holding Level, which holds Actor, gives "/Game/Map.World:Level.Actor": the colon appears only
// where the outer sits directly in a package. With stop_outer the names down to and including it
// are left out, so Level relative to the package is "World:Level".
std::wstring UObject::GetPathName(const UObject* stop_outer) const {
  if (this == stop_outer) return L"None";
  std::wstring out;
  const UObject* outer = GetOuter();
  if (outer && outer != stop_outer) {
    out = outer->GetPathName(stop_outer);
    const UClass* package_class = simhost::core().Package;
    const UObject* outer_outer = outer->GetOuter();
    // Objects inside a top-level asset are its subobjects.
    if (outer->GetClass() != package_class && outer_outer && outer_outer->GetClass() == package_class)
      out += L':';
    else
      out += L'.';
  }
  out += GetName();
  return out;
}

std::wstring UObject::GetFullName(const UObject* stop_outer) const {
  // The class name, a space, then the path; an object without a class reads "None" in the first
  // place.
  std::wstring out = ClassPrivate ? ClassPrivate->GetName() : std::wstring(L"None");
  out += L' ';
  out += GetPathName(stop_outer);
  return out;
}

FProperty* UObject::GetPropertyByNameInChain(FName name) const {
  if (name.IsNone() || !ClassPrivate) return nullptr;
  return ClassPrivate->FindPropertyByName(name);
}
FProperty* UObject::GetPropertyByNameInChain(std::wstring_view name) const {
  // FNAME_Find looks the text up without adding it to the name table. Text that is no known name
  // gives None, which the overload above answers with null.
  return GetPropertyByNameInChain(FName(name, FNAME_Find));
}
UFunction* UObject::GetFunctionByNameInChain(FName name) const {
  if (name.IsNone() || !ClassPrivate) return nullptr;
  return ClassPrivate->FindFunctionByName(name, true);
}
UFunction* UObject::GetFunctionByNameInChain(std::wstring_view name) const {
  return GetFunctionByNameInChain(FName(name, FNAME_Find));
}
void* UObject::GetValuePtrByPropertyNameInChain(FName name) {
  FProperty* p = GetPropertyByNameInChain(name);
  return p ? p->ContainerPtrToValuePtr<void>(this) : nullptr;
}
void* UObject::GetValuePtrByPropertyNameInChain(std::wstring_view name) {
  return GetValuePtrByPropertyNameInChain(FName(name, FNAME_Find));
}

void UObject::AddToRoot() {
  if (FUObjectItem* item = FUObjectArray::IndexToObject(InternalIndex)) item->SetRootSet();
}
void UObject::RemoveFromRoot() {
  if (FUObjectItem* item = FUObjectArray::IndexToObject(InternalIndex)) item->UnsetRootSet();
}
bool UObject::IsRooted() const {
  FUObjectItem* item = FUObjectArray::IndexToObject(InternalIndex);
  return item && item->IsRootSet();
}
// The slot must still hold this very object, as its index may have gone to another. The index is
// read from the object itself, so the object's memory has to be readable.
bool UObject::IsValidLowLevel() const {
  FUObjectItem* item = FUObjectArray::IndexToObject(InternalIndex);
  return item && item->GetUObject() == this && item->IsValid();
}

// UStruct, UClass, UFunction, UEnum, UScriptStruct

bool UStruct::HasChildren() const {
  // Before 4.25 properties are objects in the Children list. Later they hang on a list of their
  // own, so both have to be checked.
  if (simhost::uses_object_properties()) return Children != nullptr;
  return Children != nullptr || ChildProperties != nullptr;
}

bool UStruct::IsChildOf(const UStruct* other) const {
  for (const UStruct* s = this; s; s = s->SuperStruct)
    if (s == other) return true;
  return false;
}

FProperty* UStruct::FindPropertyByName(FName name) const {
  for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
    if (p->GetFName() == name) return p;
  return nullptr;
}

std::vector<FProperty*> UStruct::GetProperties(bool include_super) const {
  std::vector<FProperty*> out;
  for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext()) {
    // The link lists a struct's own properties before the inherited ones, so the first one owned
    // by another struct ends the walk.
    if (!include_super && p->GetOwnerStruct() != this) break;
    out.push_back(p);
  }
  return out;
}

UClass* UClass::GetSuperClass() const { return static_cast<UClass*>(SuperStruct); }

UObject* UClass::GetDefaultObject(bool create_if_needed) {
  if (!ClassDefaultObject && create_if_needed) CreateDefaultObject();
  return ClassDefaultObject;
}

UFunction* UClass::FindFunctionByName(FName name, bool include_super) const {
  // The most derived class is asked first, so an override hides the function of its super. Without
  // include_super the loop ends after one class.
  for (const UClass* c = this; c; c = include_super ? c->GetSuperClass() : nullptr) {
    if (UFunction* const* f = c->FuncMap.Find(name)) return *f;
  }
  return nullptr;
}

bool UClass::ImplementsInterface(const UClass* interface_class) const {
  if (!interface_class) return false;
  // Interfaces of the supers count too, and so does an interface that derives from the one asked
  // for.
  for (const UClass* c = this; c; c = c->GetSuperClass())
    for (const FImplementedInterface& i : c->Interfaces)
      if (i.Class && i.Class->IsChildOf(interface_class)) return true;
  return false;
}

FProperty* UFunction::GetReturnProperty() const {
  for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
    if (p->HasAnyPropertyFlags(CPF_ReturnParm)) return p;
  return nullptr;
}

void UFunction::Invoke(UObject* object, FFrame& stack, void* result) {
  // An unbound function does nothing, and the result memory stays as the caller left it.
  if (Func) Func(object, stack, result);
}

void UFunction::Bind() {
  // The pointer is set before the callbacks run, so they see the function as it is now bound.
  Func = simhost::bound_native_function(this);
  simhost::notify_function_bound(this);
}

FName UEnum::GetNameByIndex(std::int32_t index) const {
  return Names.IsValidIndex(index) ? Names[index].Key : NAME_None;
}
FName UEnum::GetNameByValue(std::int64_t value) const {
  // When several names share a value, the first in the list is returned.
  for (const auto& p : Names)
    if (p.Value == value) return p.Key;
  return NAME_None;
}
std::int64_t UEnum::GetValueByName(FName name) const {
  const std::wstring wanted = name.ToString();
  for (const auto& p : Names) {
    if (p.Key == name) return p.Value;
    const std::wstring full = p.Key.ToString();
    const auto sep = full.rfind(L"::");
    // Accepts the short form as well. For "EColor::Red" the separator is at 6, and the text from 8
    // on, "Red", is compared. The comparison is on exact text, unlike the name comparison above
    // it.
    if (sep != std::wstring::npos && full.substr(sep + 2) == wanted) return p.Value;
  }
  // Also returned for an enumerator whose value is -1, so the two cases cannot be told apart here.
  return -1;
}
std::wstring UEnum::GetNameStringByValue(std::int64_t value) const {
  const std::wstring full = GetNameByValue(value).ToString();
  const auto sep = full.rfind(L"::");
  return sep == std::wstring::npos ? full : full.substr(sep + 2);
}

void UScriptStruct::InitializeStruct(void* dest, std::int32_t count) const {
  auto* base = static_cast<std::uint8_t*>(dest);
  for (std::int32_t i = 0; i < count; ++i) {
    // The structs lie PropertiesSize apart: with 24 bytes and a count of 3 they start at 0, 24 and
    // 48. Clearing first also covers the padding. Values already in the memory are overwritten
    // without being destroyed, so it must hold none.
    std::memset(base + i * PropertiesSize, 0, PropertiesSize);
    for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
      for (std::int32_t e = 0; e < p->GetArrayDim(); ++e)
        p->InitializeValue(p->ContainerPtrToValuePtr<void>(base + i * PropertiesSize, e));
  }
}
// Releases what the values own but leaves the bytes there; the memory needs InitializeStruct again
// before it is used as a struct.
void UScriptStruct::DestroyStruct(void* dest, std::int32_t count) const {
  auto* base = static_cast<std::uint8_t*>(dest);
  for (std::int32_t i = 0; i < count; ++i)
    for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
      for (std::int32_t e = 0; e < p->GetArrayDim(); ++e)
        p->DestroyValue(p->ContainerPtrToValuePtr<void>(base + i * PropertiesSize, e));
}
// Assigns over values that exist, so the destination must have been initialised before.
void UScriptStruct::CopyScriptStruct(void* dest, const void* src, std::int32_t count) const {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(src);
  for (std::int32_t i = 0; i < count; ++i)
    for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
      p->CopyCompleteValue(p->ContainerPtrToValuePtr<void>(d + i * PropertiesSize),
                           p->ContainerPtrToValuePtr<void>(s + i * PropertiesSize));
}

UObject* UClass::CreateDefaultObject() {
  if (ClassDefaultObject) return ClassDefaultObject;
  std::lock_guard lock(simhost::world_mutex());
  // Checked again under the lock: another thread may have made the default object in the meantime,
  // and a class must have only one.
  if (ClassDefaultObject) return ClassDefaultObject;
  UObject* super_default = nullptr;
  // The super's default object comes first, recursively up to Object, and serves as the template.
  // Inherited properties thus start with the super's defaults.
  if (UClass* super = GetSuperClass()) super_default = super->GetDefaultObject(true);
  std::wstring name = L"Default__" + GetName();
  UObject* outer = GetOuter();
  UObject* cdo =
      simhost::construct_object(this, outer, FName(std::wstring_view(name)),
                                RF_Public | RF_ClassDefaultObject | RF_ArchetypeObject, super_default, false);
  // Stored before the class defaults run, so code there that asks for the default object gets this
  // one instead of starting another.
  ClassDefaultObject = cdo;
  simhost::run_class_defaults(this, cdo);
  return cdo;
}

// The object array

std::int32_t FUObjectArray::GetNumElements() { return simhost::objects().num_elements.load(std::memory_order_acquire); }
std::int32_t FUObjectArray::GetMaxElements() { return simhost::kMaxChunks * NumElementsPerChunk; }
FUObjectItem* FUObjectArray::IndexToObject(std::int32_t index) { return simhost::objects().item(index); }

FUObjectItem* FUObjectArray::ObjectToObjectItem(const UObjectBase* object) {
  if (!object) return nullptr;
  FUObjectItem* item = IndexToObject(object->GetInternalIndex());
  // The slot is compared with the object, because the index it carries may by now belong to
  // another one.
  return item && item->GetUObject() == object ? item : nullptr;
}

bool FUObjectArray::IsValid(const UObjectBase* object) {
  FUObjectItem* item = ObjectToObjectItem(object);
  return item && item->IsValid();
}

std::int32_t FUObjectArray::AllocateSerialNumber(std::int32_t index) {
  FUObjectItem* item = IndexToObject(index);
  if (!item) return 0;
  std::atomic_ref<std::int32_t> serial(item->SerialNumber);
  std::int32_t current = serial.load();
  if (current != 0) return current;
  // Serials are handed out only when a weak pointer first needs one; the counter starts at 1000,
  // so the first is 1001. Zero is left to mean that there is none.
  const std::int32_t fresh = simhost::objects().next_serial.fetch_add(1) + 1;
  // When two threads race, one exchange wins. The loser's failed exchange has loaded the winner's
  // serial into current, so both return the same number, and the unused one is just skipped.
  if (serial.compare_exchange_strong(current, fresh)) return fresh;
  return current;
}

bool FUObjectItem::IsValid(bool even_if_pending_kill) const {
  const std::int32_t flags = GetFlags();
  if (!GetUObject()) return false;
  // An unreachable object is invalid in any case, while a pending kill one passes if the caller
  // asks for it.
  if (flags & static_cast<std::int32_t>(EInternalObjectFlags::Unreachable)) return false;
  if (!even_if_pending_kill && (flags & static_cast<std::int32_t>(EInternalObjectFlags::PendingKill))) return false;
  return true;
}
void FUObjectItem::SetRootSet() {
  std::atomic_ref<std::int32_t>(Flags).fetch_or(static_cast<std::int32_t>(EInternalObjectFlags::RootSet));
}
void FUObjectItem::UnsetRootSet() {
  std::atomic_ref<std::int32_t>(Flags).fetch_and(~static_cast<std::int32_t>(EInternalObjectFlags::RootSet));
}

FWeakObjectPtr& FWeakObjectPtr::operator=(const UObject* object) {
  if (!object) {
    Reset();
    return *this;
  }
  ObjectIndex = object->GetInternalIndex();
  // An index outside the array gives serial 0, which makes this a null pointer.
  ObjectSerialNumber = FUObjectArray::AllocateSerialNumber(ObjectIndex);
  return *this;
}

UObject* FWeakObjectPtr::Get(bool even_if_pending_kill) const {
  if (ObjectSerialNumber == 0) return nullptr;
  FUObjectItem* item = FUObjectArray::IndexToObject(ObjectIndex);
  // The serial tells the slot's owners apart. A pointer with index 7 and serial 1001 fails once
  // the object is gone, as the slot's serial is 0; a later object in slot 7 gets a different one,
  // such as 1002.
  if (!item || item->GetSerialNumber() != ObjectSerialNumber) return nullptr;
  if (!item->IsValid(even_if_pending_kill)) return nullptr;
  return item->GetUObject();
}

// A pointer that was never set is not stale, nor is one to an object that is merely pending kill.
bool FWeakObjectPtr::IsStale() const { return ObjectSerialNumber != 0 && Get(true) == nullptr; }

// Search

namespace UObjectGlobals {
namespace {

bool class_matches(const UObject* o, const UClass* cls, bool exact) {
  if (!cls) return true;
  return exact ? o->GetClass() == cls : o->IsA(cls);
}

bool is_instance(const UObject* o) { return !o->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject); }

UObject* find_inner(const UObject* outer, std::u16string_view name) {
  // A name that is not in the table cannot belong to an object, so the search ends without adding
  // it. A null outer searches the top level.
  FName fname(name, FNAME_Find);
  if (fname.IsNone()) return nullptr;
  auto range = world().by_outer_name.equal_range(simhost::OuterNameKey{outer, fname});
  UObject* found = nullptr;
  // The oldest object of that name wins, as a hash walk of the engine would find it first.
  for (auto it = range.first; it != range.second; ++it)
    if (!found || it->second->GetInternalIndex() < found->GetInternalIndex()) found = it->second;
  return found;
}

std::vector<UClass*> classes_named(FName name) {
  std::vector<UClass*> out;
  if (name.IsNone()) return out;
  const UClass* class_class = simhost::core().Class;
  auto range = world().by_name.equal_range(name);
  // More than one class may have the name, in different packages, so all of them are returned.
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->IsA(class_class)) out.push_back(static_cast<UClass*>(it->second));
  return out;
}

}  // namespace

UObject* FindObject(UClass* cls, UObject* outer, std::wstring_view name, bool exact_class) {
  simhost::ensure_object_system();
  std::lock_guard lock(simhost::world_mutex());
  const std::u16string path = platform::to_utf16(name);
  if (path.empty()) return nullptr;
  auto check = [&](UObject* o) { return o && class_matches(o, cls, exact_class) ? o : nullptr; };
  // A path: the top-level object, then one segment after each '.' or ':'.
  std::vector<std::u16string_view> segments;
  std::size_t start = 0;
  // Runs one step past the end to close the last segment: "/Game/Map.World:Level" gives
  // "/Game/Map", "World" and "Level".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'.' || path[i] == u':') {
      segments.emplace_back(std::u16string_view(path).substr(start, i - start));
      start = i + 1;
    }
  }
  // Two separators in a row, or one at either end, leave an empty segment, and such a path names
  // nothing.
  for (auto s : segments)
    if (s.empty()) return nullptr;
  // A single segment is taken as a path when an outer is given or when it starts with a slash. Any
  // other single name is looked up across the whole world.
  if (outer || segments.size() > 1 || path.front() == u'/') {
    const UObject* current = outer;
    UObject* o = nullptr;
    for (auto s : segments) {
      o = find_inner(current, s);
      if (!o) return nullptr;
      current = o;
    }
    // The class is tested on the last object only; those on the way there may be of any class.
    return check(o);
  }
  // A bare name: any object of that name.
  FName fname(std::u16string_view(path), FNAME_Find);
  if (fname.IsNone()) return nullptr;
  UObject* found = nullptr;
  auto range = world().by_name.equal_range(fname);
  // The class is tested before the index, so an older object of another class does not hide a
  // matching one.
  for (auto it = range.first; it != range.second; ++it)
    if (class_matches(it->second, cls, exact_class) &&
        (!found || it->second->GetInternalIndex() < found->GetInternalIndex()))
      found = it->second;
  return found;
}

UObject* StaticFindObject(UClass* cls, UObject* outer, std::wstring_view name, bool exact_class) {
  return FindObject(cls, outer, name, exact_class);
}

namespace {
// Visits, in array order, every live instance (not a class default object or archetype) of a
// class with that name or of one of its subclasses, until visit answers false. Holds the world
// lock for the scan: nothing is destroyed under it.
template <class Visit>
void for_each_instance_of(FName class_name, Visit visit) {
  simhost::ensure_object_system();
  std::lock_guard lock(simhost::world_mutex());
  const std::vector<UClass*> classes = classes_named(class_name);
  if (classes.empty()) return;
  const std::int32_t n = FUObjectArray::GetNumElements();
  for (std::int32_t i = 0; i < n; ++i) {
    FUObjectItem* item = FUObjectArray::IndexToObject(i);
    if (!item || !item->IsValid()) continue;
    UObject* o = item->GetUObject();
    if (!is_instance(o)) continue;
    for (UClass* c : classes)
      if (o->IsA(c)) {
        if (!visit(o)) return;
        // An object that derives from two classes of that name is visited once, not once for each.
        break;
      }
  }
}
}  // namespace

UObject* FindFirstOf(FName class_name) {
  UObject* found = nullptr;
  for_each_instance_of(class_name, [&](UObject* o) {
    found = o;
    // Stops at the first match, which is the one with the lowest index.
    return false;
  });
  return found;
}

UObject* FindFirstOf(std::wstring_view class_name) { return FindFirstOf(FName(class_name, FNAME_Find)); }

void FindAllOf(FName class_name, std::vector<UObject*>& out_objects) {
  for_each_instance_of(class_name, [&](UObject* o) {
    // Appends to the caller's vector, so what it already holds stays.
    out_objects.push_back(o);
    return true;
  });
}

void FindAllOf(std::wstring_view class_name, std::vector<UObject*>& out_objects) {
  FindAllOf(FName(class_name, FNAME_Find), out_objects);
}

UObject* StaticConstructObject(const FStaticConstructObjectParameters& params) {
  if (!params.Class) return nullptr;
  EObjectFlags flags = params.SetFlags;
  UObject* o = simhost::construct_object(params.Class, params.Outer, params.Name, flags, params.Template, true);
  if (o &&
      (static_cast<std::int32_t>(params.InternalSetFlags) & static_cast<std::int32_t>(EInternalObjectFlags::RootSet)))
    o->AddToRoot();
  return o;
}

}  // namespace UObjectGlobals

// Guarded calls

namespace {
// The guarded call takes a plain function and one pointer, so the arguments travel in a struct on
// the caller's stack, and the result comes back in one.
struct SafeProcessEventCall {
  UObject* object;
  UFunction* function;
  void* params;
};
struct SafeFindCall {
  const wchar_t* path;
  UObject* result;
};
}  // namespace

bool Seh::SafeProcessEvent(UObject* object, UFunction* function, void* params) {
  SafeProcessEventCall call{object, function, params};
  Seh::FilterAndLogContext filter{L"Seh", L"ProcessEvent"};
  auto result = platform::guarded_invoke(
      [](void* c) {
        auto* call = static_cast<SafeProcessEventCall*>(c);
        call->object->ProcessEvent(call->function, call->params);
      },
      &call, platform::GuardScope::hardware, &Seh::filter_and_log_adapter, &filter);
  // False means the call faulted and may have stopped partway, so the parameters and any result in
  // them cannot be relied on.
  return !result.faulted;
}

UObject* Seh::SafeStaticFindObject(const wchar_t* path) {
  if (!path) return nullptr;
  SafeFindCall call{path, nullptr};
  Seh::FilterAndLogContext filter{L"Seh", L"StaticFindObject"};
  auto result = platform::guarded_invoke(
      [](void* c) {
        auto* call = static_cast<SafeFindCall*>(c);
        call->result = UObjectGlobals::FindObject(nullptr, nullptr, std::wstring_view(call->path));
      },
      &call, platform::GuardScope::hardware, &Seh::filter_and_log_adapter, &filter);
  // Null stands for both a fault and an object that was not found.
  return result.faulted ? nullptr : call.result;
}
