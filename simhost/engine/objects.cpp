// The object world: the global object array, object memory, construction and destruction,
// names and paths, search, and the core classes.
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
#include "platform/thread.h"
#include "sdk/asset_registry.h"
#include "sdk/output.h"
#include "sdk/seh.h"
#include "simhost/engine/object_pages.h"
#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"
#include "simhost/engine/untrusted_reads.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC signals the address sanitizer with a macro, while Clang answers through __has_feature. The
// Clang test is nested because a compiler without __has_feature could not parse the call in a
// single condition.
#define OSTREL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_LSAN 1
#endif
#endif
#ifdef OSTREL_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// These values are also the input for the first build: ensure_object_system passes them to
// build_world_locked, which writes them back. After shutdown_object_system they still hold the
// last version, so the next use rebuilds a world of that version and not necessarily 5.1.
std::int32_t Version::Major = 5;
std::int32_t Version::Minor = 1;

namespace simhost {
namespace {

// Object memory.

std::size_t round_to_pages(std::size_t size) {
  // Rounds up to whole pages: with 4096-byte pages, 4097 gives (4097 + 4095) / 4096 = 2 pages, so
  // 8192. Zero stays zero, which is why allocate_object asks for at least one byte.
  const std::size_t page = platform::page_size();
  return (size + page - 1) / page * page;
}

void register_root(void* memory, std::size_t size) {
#ifdef OSTREL_LSAN
  // Object memory holds the only pointers to what property values own.
  __lsan_register_root_region(memory, size);
#else
  (void)memory;
  (void)size;
#endif
}

void unregister_root(void* memory, std::size_t size) {
#ifdef OSTREL_LSAN
  // The region must be named with the same address and size it was registered with. Both calls
  // therefore use the page-rounded size, which World::sizes keeps for each object.
  __lsan_unregister_root_region(memory, size);
#else
  (void)memory;
  (void)size;
#endif
}

// Read when an object is destroyed, not when one is made. Switching the mode off therefore stops
// new memory from entering World::freed, but take_object_memory still hands out what is already
// waiting there.
std::atomic<bool> g_reuse_freed_memory{false};

// What a destroyed object's memory holds while it waits to be handed out again.
constexpr std::uint8_t kFreedObjectFill = 0xDD;

// The global object array.

constexpr std::int32_t kMaxChunks = 64;

// Chunks are neither moved nor freed, so a slot's address stays valid and lookups need no lock.
// Allocation and release change free_slots and must run under the world lock. Resetting the world
// empties the slots one by one but keeps num_elements and next_serial, so a weak pointer from an
// earlier world cannot match an object of the new one.
struct ObjectArray {
  std::atomic<FUObjectItem*> chunks[kMaxChunks] = {};
  std::atomic<std::int32_t> num_elements{0};
  std::vector<std::int32_t> free_slots;  // under the world lock
  // Serial numbers are taken from here on demand by AllocateSerialNumber. The first one handed out
  // is 1001; 0 is kept to mean that a slot has no serial yet.
  std::atomic<std::int32_t> next_serial{1000};

  // Lock-free lookup. The acquire loads pair with the release stores in allocate, so a reader that
  // sees the larger count also sees the chunk behind it. An index outside the array gives null,
  // while a free slot is returned as it is, with a null Object.
  FUObjectItem* item(std::int32_t index) {
    if (index < 0 || index >= num_elements.load(std::memory_order_acquire)) return nullptr;
    FUObjectItem* chunk = chunks[index / FUObjectArray::NumElementsPerChunk].load(std::memory_order_acquire);
    return chunk ? &chunk[index % FUObjectArray::NumElementsPerChunk] : nullptr;
  }

  std::int32_t allocate(UObjectBase* object) {
    std::int32_t index;
    // The free list is a stack: if slot 5 and then slot 9 are released, the next object gets 9 and
    // the one after it 5. The array grows only when the list is empty.
    if (!free_slots.empty()) {
      index = free_slots.back();
      free_slots.pop_back();
    } else {
      index = num_elements.load(std::memory_order_relaxed);
      const std::int32_t c = index / FUObjectArray::NumElementsPerChunk;
      // The array cannot hold more than kMaxChunks full chunks. Beyond that the construction fails
      // as if memory had run out.
      if (c >= kMaxChunks) throw std::bad_alloc();
      if (!chunks[c].load(std::memory_order_relaxed))
        chunks[c].store(new FUObjectItem[FUObjectArray::NumElementsPerChunk](), std::memory_order_release);
    }
    FUObjectItem* slot =
        &chunks[index / FUObjectArray::NumElementsPerChunk].load()[index % FUObjectArray::NumElementsPerChunk];
    // The slot is wiped before the object pointer is published with release order. A reader that
    // acquires the new pointer then cannot see the flags or the serial number of the slot's
    // previous owner.
    std::atomic_ref<std::int32_t>(slot->Flags).store(0);
    std::atomic_ref<std::int32_t>(slot->SerialNumber).store(0);
    slot->ClusterRootIndex = 0;
    std::atomic_ref<UObjectBase*>(slot->Object).store(object, std::memory_order_release);
    // The count grows last, and only for a slot that is new. Readers bound their index by it, so
    // they cannot reach the slot before it is filled.
    if (index >= num_elements.load(std::memory_order_relaxed)) num_elements.store(index + 1, std::memory_order_release);
    return index;
  }

  void release(std::int32_t index) {
    FUObjectItem* slot = item(index);
    if (!slot) return;
    // The pointer goes first, so that lookups see an empty slot. Setting the serial to 0 then
    // makes every weak pointer to the old object fail its comparison, since a weak pointer that
    // was set holds a nonzero serial.
    std::atomic_ref<UObjectBase*>(slot->Object).store(nullptr, std::memory_order_release);
    std::atomic_ref<std::int32_t>(slot->Flags).store(0);
    std::atomic_ref<std::int32_t>(slot->SerialNumber).store(0);
    free_slots.push_back(index);
  }
};

ObjectArray& objects() {
  static ObjectArray* a = new ObjectArray();
  return *a;
}

// Lookup by (outer, name) and by name alone.

struct OuterNameKey {
  // Null for top-level objects such as packages. The pointer is compared and hashed but not
  // followed, so a key may name an outer that has already been destroyed.
  const UObject* outer;
  FName name;
  bool operator==(const OuterNameKey& o) const { return outer == o.outer && name == o.name; }
};
struct OuterNameHash {
  std::size_t operator()(const OuterNameKey& k) const {
    return std::hash<const void*>()(k.outer) ^ (std::hash<FName>()(k.name) * 31);
  }
};

// The bookkeeping of the one world, allocated once and reused across resets. The recursive mutex
// guards everything except bodies and graveyard, which have a lock of their own so that calling a
// native function does not have to wait for a construction.
struct World {
  std::recursive_mutex mutex;
  bool built = false;
  bool object_properties = false;
  CoreClasses core;
  // A multimap, because several objects may share an outer and a name. find_inner settles such
  // ties by the lowest array index.
  std::unordered_multimap<OuterNameKey, UObject*, OuterNameHash> by_outer_name;
  std::unordered_multimap<FName, UObject*> by_name;
  // The objects directly inside each object, so that destroying one does not walk every object.
  std::unordered_map<const UObject*, std::unordered_set<UObject*>> inners;
  // This map is also the record of what is alive: an address counts as a live object exactly while
  // it has an entry here. Checking it reads no object memory, so it works for any pointer value.
  std::unordered_map<const UObjectBase*, std::size_t> sizes;  // object memory size
  // Memory of destroyed objects, by size, newest last (reuse mode only).
  std::unordered_map<std::size_t, std::vector<void*>> freed;
  // The field arena (4.25 layout properties).
  std::vector<std::pair<void*, std::size_t>> field_pages;
  // Bump allocator state: the next free byte of the newest arena chunk, with field_left bytes
  // after it. Both are meaningful only under the world lock.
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

// Lock-free copy of World::object_properties for code that asks about the layout without holding
// the world lock.
std::atomic<bool> g_object_properties{false};
std::atomic<bool> g_tagged_field_owner{false};

// The outer and the name form the keys, so both must be set before this runs and must not change
// while the object is indexed. To change either, unindex the object first, or unindex_object will
// look under the wrong key and leave a dangling entry.
void index_object(UObject* o) {
  auto& w = world();
  w.by_outer_name.emplace(OuterNameKey{o->GetOuter(), o->GetFName()}, o);
  w.by_name.emplace(o->GetFName(), o);
  if (o->GetOuter()) w.inners[o->GetOuter()].insert(o);
}

template <class Map, class Key>
void erase_pair(Map& map, const Key& key, UObject* o) {
  // Erasing by key would drop other objects that share the name, so the range is searched for the
  // one entry that holds this object.
  auto range = map.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == o) {
      map.erase(it);
      return;
    }
}

// Must run while the object's own memory is still readable, since the keys come from its outer and
// name. The outer itself serves only as a key and may already be gone.
void unindex_object(UObject* o) {
  auto& w = world();
  erase_pair(w.by_outer_name, OuterNameKey{o->GetOuter(), o->GetFName()}, o);
  erase_pair(w.by_name, o->GetFName(), o);
  if (const UObject* outer = o->GetOuter()) {
    auto it = w.inners.find(outer);
    // The set of an outer is dropped along with its last member, so inners does not collect empty
    // sets for objects that no longer contain anything.
    if (it != w.inners.end() && it->second.erase(o) && it->second.empty()) w.inners.erase(it);
  }
}

using CppConstructor = UObject* (*)(void* memory);

template <class T>
UObject* construct_cpp(void* memory) {
  return new (memory) T();
}

// Takes the constructor of the nearest class in the super chain that has one, so a class without
// its own gets the C++ type of its parent: a class derived from Function is built as a UFunction.
// The stored void* is cast back to CppConstructor, so whatever is stored there must have exactly
// that signature.
CppConstructor cpp_constructor_of(const UClass* cls) {
  for (const UStruct* c = cls; c; c = c->GetSuperStruct()) {
    void* ctor = ObjectSystemAccess::class_constructor(const_cast<UClass*>(static_cast<const UClass*>(c)));
    if (ctor) return reinterpret_cast<CppConstructor>(ctor);
  }
  return &construct_cpp<UObject>;
}

// Pages for an object: in the reuse mode the most recently freed memory of that size, as a game's
// allocator would hand it out; otherwise (and when there is none) pages never used before.
void* take_object_memory(std::size_t size) {
  auto& w = world();
  void* memory = nullptr;
  // The list is looked up by exact size. Sizes are whole pages, so objects of different classes
  // share it: with 4096-byte pages, an object of 300 bytes and one of 3000 both use the 4096 list.
  auto it = w.freed.find(size);
  if (it != w.freed.end() && !it->second.empty()) {
    memory = it->second.back();
    it->second.pop_back();
    // Clears the freed-object pattern, since the constructors and the property setup expect the
    // zeroed memory that fresh pages provide.
    std::memset(memory, 0, size);
  } else {
    memory = take_fresh_pages(size);
    if (!memory) throw std::bad_alloc();
  }
  register_root(memory, size);
  return memory;
}

// A destroyed object's pages: unreadable for good, or (reuse mode) kept readable, filled with a
// pattern, for the next object of that size.
void give_back_object_memory(void* memory, std::size_t size) {
  // The leak checker must stop treating the range as a root before its contents are overwritten or
  // its pages are given up.
  unregister_root(memory, size);
  if (g_reuse_freed_memory.load(std::memory_order_relaxed)) {
    std::memset(memory, kFreedObjectFill, size);
    world().freed[size].push_back(memory);
  } else {
    retire_pages(memory, size);
  }
}

// Allocation of one object of the class at its pages, entered into the array and the lookups.
UObject* allocate_object(const UClass* cls, UObject* outer, FName name, EObjectFlags flags, std::size_t cpp_size,
                         CppConstructor ctor = nullptr) {
  // The object needs room for its C++ type and for the properties its class declares, so the
  // larger of the two counts. The class may be null, or not have its layout yet, while the core
  // classes are being built; cpp_size carries the real size then.
  std::size_t size =
      std::max<std::size_t>(cpp_size, cls ? static_cast<std::size_t>(cls->GetPropertiesSize()) : sizeof(UObject));
  size = round_to_pages(std::max<std::size_t>(size, 1));
  void* memory = take_object_memory(size);
  if (!ctor) ctor = cls ? cpp_constructor_of(cls) : &construct_cpp<UObject>;
  // The constructor runs before the fields are written, because it initialises the same memory and
  // could overwrite them.
  UObject* o = ctor(memory);
  ObjectSystemAccess::flags(o) = flags;
  ObjectSystemAccess::cls(o) = const_cast<UClass*>(cls);
  ObjectSystemAccess::name(o) = name;
  ObjectSystemAccess::outer(o) = outer;
  // The array slot is what makes the object visible to readers without the lock, so class, name
  // and outer are set first. The size entry makes it count as live, and the index entries make it
  // findable by name.
  ObjectSystemAccess::index(o) = objects().allocate(o);
  world().sizes[o] = size;
  index_object(o);
  return o;
}

FName unique_name(const UClass* cls) {
  auto* c = const_cast<UClass*>(cls);
  // The counter belongs to the class and is changed without atomics, so the world lock must be
  // held. With the counter at 0 the name gets number 1 and the next one number 2; number 0 is not
  // used because it stands for the plain name without a number.
  const std::int32_t n = ObjectSystemAccess::class_unique(c)++;
  FName base = cls->GetFName();
  return FName(base.GetComparisonIndex(), static_cast<std::uint32_t>(n + 1));
}

void initialize_properties(UObject* o, const UClass* cls, const UObject* source) {
  // The first pass makes every element of a static array valid, and the second overwrites the
  // values with those of the source. CopyCompleteValue handles all elements of a property at once,
  // hence no inner loop there.
  for (FProperty* p = cls->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->InitializeValue(p->ContainerPtrToValuePtr<void>(o, i));
  // Without a source the object keeps its freshly initialised values. This is the case for the
  // default object of a class that has no super class.
  if (!source) return;
  // The source's class is the object's class or one of its supers: its properties are ours.
  for (FProperty* p = source->GetClass()->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    p->CopyCompleteValue(p->ContainerPtrToValuePtr<void>(o), p->ContainerPtrToValuePtr<void>(source));
}

// Under the world lock. Bookkeeping only: no object memory is read that is not known to be live,
// so nothing here can fault.
bool is_live_locked(const void* o) { return o && world().sizes.count(static_cast<const UObjectBase*>(o)) != 0; }

// Every pointer is checked against the live set before it is read, so a stale class pointer ends
// the walk instead of faulting. An object is a class when the super chain of its own class reaches
// Class.
bool is_live_class_locked(const UClass* cls) {
  if (!is_live_locked(cls)) return false;
  const UClass* class_class = world().core.Class;
  int depth = 0;
  // The limit of 64 steps ends the walk even if a damaged super chain leads back to itself.
  for (const UStruct* c = cls->GetClassPrivate(); c && depth < 64; c = c->GetSuperStruct(), ++depth) {
    if (!is_live_locked(c)) return false;
    if (c == class_class) return true;
  }
  return false;
}

void destroy_properties(UObject* o) {
  const UClass* cls = o->GetClass();
  // Values are destroyed through the class they were made with; an object whose class pointer no
  // longer names a live class keeps them (as an engine would leak them).
  if (!is_live_class_locked(cls)) return;
  for (FProperty* p = cls->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->DestroyValue(p->ContainerPtrToValuePtr<void>(o, i));
}

void retire_object(UObject* o, bool with_values) {
  auto& w = world();
  auto it = w.sizes.find(o);
  // Handles an object that has already been retired. Dropping the size entry before anything else
  // makes the object count as dead for any code that the later steps call.
  if (it == w.sizes.end()) return;
  const std::size_t size = it->second;
  w.sizes.erase(it);
  // The order matters: the index keys and the array index are read from the object, and its values
  // are destroyed through its class, so all of that must happen before the destructor runs and the
  // memory is given up.
  unindex_object(o);
  objects().release(o->GetInternalIndex());
  if (with_values) destroy_properties(o);
  forget_sparse_delegates(o, size);
  forget_function_hooks(o);
  {
    std::unique_lock lock(w.bodies_mutex);
    // The object need not be a function. The cast only forms a lookup key, and for any other
    // object nothing is found.
    auto body = w.bodies.find(reinterpret_cast<const UFunction*>(o));
    if (body != w.bodies.end()) {
      w.graveyard.push_back(std::move(body->second));
      w.bodies.erase(body);
    }
  }
  // The destructor is called in place, without delete, because the memory came from
  // take_object_memory and goes back through give_back_object_memory.
  o->~UObject();
  give_back_object_memory(o, size);
}

// Core.Class must already exist, since it becomes the class of the object made here. The super
// must be made first as well, because its cast flags are read below.
UClass* make_core_class(const wchar_t* name, UClass* super, UPackage* package, std::int32_t cpp_size,
                        CppConstructor ctor, EClassCastFlags cast_flags,
                        EClassFlags class_flags = CLASS_Native | CLASS_Intrinsic) {
  auto& c = world().core;
  UObject* o = allocate_object(c.Class, package, FName(name), RF_Public | RF_Standalone | RF_MarkAsNative,
                               sizeof(UClass), &construct_cpp<UClass>);
  auto* cls = static_cast<UClass*>(o);
  ObjectSystemAccess::super(cls) = super;
  set_struct_layout(cls, cpp_size, 8);
  ObjectSystemAccess::class_constructor(cls) = reinterpret_cast<void*>(ctor);
  // Cast flags accumulate down the hierarchy, so one bit test answers whether a class derives from
  // a core type. ScriptStruct, for example, ends up with its own flag plus those of Struct and
  // Field.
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
  // The pointers are copied out because retire_object erases from sizes, which would break a loop
  // running over it.
  for (auto& [o, size] : w.sizes) all.push_back(const_cast<UObject*>(static_cast<const UObject*>(o)));
  std::sort(all.begin(), all.end(),
            [](UObject* a, UObject* b) { return a->GetInternalIndex() > b->GetInternalIndex(); });
  // All values go before the first object is retired, because destroy_properties needs the class
  // to be alive and walks its property list. The second loop passes false so that no value is
  // destroyed twice.
  for (UObject* o : all) destroy_properties(o);
  for (UObject* o : all) retire_object(o, false);
  // Properties of the newer layout live in these pages, so they must stay readable until the last
  // value has been destroyed.
  for (auto& [memory, size] : w.field_pages) retire_pages(memory, size);
  w.field_pages.clear();
  // This has to come after the objects are retired: in the reuse mode retire_object has just put
  // their memory on these lists.
  for (auto& [size, list] : w.freed)
    for (void* memory : list) retire_pages(memory, size);
  w.freed.clear();
  w.field_cursor = nullptr;
  w.field_left = 0;
  w.by_outer_name.clear();
  w.by_name.clear();
  w.inners.clear();
  {
    std::unique_lock lock(w.bodies_mutex);
    w.bodies.clear();
    // The graveyard is emptied here and nowhere else, so a replaced native body keeps its address
    // until the world is destroyed.
    w.graveyard.clear();
  }
  w.core = CoreClasses{};
  w.built = false;
  clear_world_side_tables();
}

void build_world_locked(int major, int minor) {
  auto& w = world();
  // The version must be stored first, because the checks below read it. The layout flags in turn
  // must be set before the first class is made, since set_struct_layout behaves differently for
  // the older layout.
  Version::Major = major;
  Version::Minor = minor;
  w.object_properties = Version::IsBelow(4, 25);
  g_object_properties.store(w.object_properties);
  g_tagged_field_owner.store(Version::IsAtLeast(5, 3));
  refresh_property_core_offset();
  // Set before the world is complete. construct_object and core() call ensure_object_system during
  // the build, and as the mutex is recursive, a false value here would start a second build inside
  // the first.
  w.built = true;
  auto& c = w.core;

  // The class "Class" is its own class; it and the first package are made before the classes
  // they derive from and are completed afterwards.
  c.CoreUObjectPackage = static_cast<UPackage*>(allocate_object(nullptr, nullptr, FName(L"/Script/CoreUObject"),
                                                                RF_Public, sizeof(UPackage), &construct_cpp<UPackage>));
  c.Class = static_cast<UClass*>(allocate_object(nullptr, c.CoreUObjectPackage, FName(L"Class"),
                                                 RF_Public | RF_Standalone | RF_MarkAsNative, sizeof(UClass),
                                                 &construct_cpp<UClass>));
  // Closes the loop by making Class an instance of itself. This must happen before the next core
  // class is made, because the live-class check compares against this object.
  ObjectSystemAccess::cls(c.Class) = c.Class;
  const auto pkg = c.CoreUObjectPackage;
  c.Object = make_core_class(L"Object", nullptr, pkg, sizeof(UObject), &construct_cpp<UObject>, CastFlags::None);
  c.Field = make_core_class(L"Field", c.Object, pkg, sizeof(UField), &construct_cpp<UField>, CastFlags::UField,
                            CLASS_Native | CLASS_Abstract);
  c.Struct = make_core_class(L"Struct", c.Field, pkg, sizeof(UStruct), &construct_cpp<UStruct>, CastFlags::UStruct);
  // "Class" was made before the classes it derives from.
  {
    // Does by hand what make_core_class does for the others. The super could not be set earlier
    // because Struct did not exist yet, and the cast flags are listed in full because nothing was
    // inherited.
    auto* cls = c.Class;
    ObjectSystemAccess::super(cls) = c.Struct;
    set_struct_layout(cls, sizeof(UClass), 8);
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
  // The package was made before its class existed and is completed here. Until then its class
  // pointer is null, and find_or_create_package, which compares classes, would not recognise it.
  ObjectSystemAccess::cls(c.CoreUObjectPackage) = c.Package;

  // Property classes exist as objects only before 4.25.
  if (w.object_properties) {
    for (const PropertyKindInfo& k : property_kind_table()) {
      // The super kind is looked up among the classes made so far, so the table has to list a kind
      // before the kinds derived from it. A kind without a super derives from Field.
      UClass* super = k.super_kind ? find_property_class(k.super_kind) : c.Field;
      UClass* cls = make_core_class(k.name, super, pkg, sizeof(UPropertyObject), &construct_cpp<UPropertyObject>,
                                    k.field_class->GetCastFlags() | CastFlags::UField);
      ObjectSystemAccess::property_field_class(cls) = k.field_class;
    }
  }

  // Packages can be made this way only once core.Package is set, as it is both the class of a new
  // package and the test for an existing one.
  c.EnginePackage = find_or_create_package(L"/Script/Engine");
  c.TransientPackage = find_or_create_package(L"/Engine/Transient");
  c.Blueprint = make_core_class(L"Blueprint", c.Object, c.EnginePackage, sizeof(UObject), &construct_cpp<UObject>,
                                CastFlags::None);
  c.BlueprintGeneratedClass = make_core_class(L"BlueprintGeneratedClass", c.Class, c.EnginePackage, sizeof(UClass),
                                              &construct_cpp<UClass>, CastFlags::None);
  UPackage* registry_package = find_or_create_package(L"/Script/AssetRegistry");
  c.AssetRegistry = make_core_class(L"AssetRegistryImpl", c.Object, registry_package, sizeof(UAssetRegistry),
                                    &construct_cpp<UAssetRegistry>, CastFlags::None);
  // The first full construction in the build. It also creates the default objects of
  // AssetRegistryImpl and of Object, so it has to follow the core classes and the transient
  // package. Construction callbacks are not notified.
  c.AssetRegistryObject = static_cast<UAssetRegistry*>(
      construct_object(c.AssetRegistry, c.TransientPackage, FName(L"AssetRegistry"), RF_Public, nullptr, false));
  FUObjectArray::ObjectToObjectItem(c.AssetRegistryObject)->SetRootSet();
}

}  // namespace

// World lifecycle.

std::recursive_mutex& world_mutex() { return world().mutex; }

bool uses_object_properties() { return g_object_properties.load(std::memory_order_relaxed); }

bool uses_tagged_field_owner() { return g_tagged_field_owner.load(std::memory_order_relaxed); }

void set_struct_layout(UStruct* s, std::int32_t size, std::int32_t alignment) {
  ObjectSystemAccess::properties_size(s) = size;
  ObjectSystemAccess::min_alignment(s) = alignment;
  // The older layout gets both numbers packed into the pointer field, size in the low half and
  // alignment in the high half: size 64 and alignment 8 give 0x0000000800000040. The casts through
  // uint32 keep a negative size from spilling into the upper half. The result is not an address
  // and must not be followed.
  if (uses_object_properties())
    ObjectSystemAccess::child_properties(s) =
        reinterpret_cast<FField*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(size)) |
                                  (static_cast<std::uintptr_t>(static_cast<std::uint32_t>(alignment)) << 32));
}

namespace {
std::atomic<std::uint32_t> g_game_thread{0};
}  // namespace

void set_game_thread(std::uint32_t thread_id) { g_game_thread.store(thread_id); }
std::uint32_t game_thread() { return g_game_thread.load(); }
bool on_game_thread() {
  const std::uint32_t game = g_game_thread.load();
  return game == 0 || game == platform::current_thread_id();
}

void set_freed_memory_reuse(bool reuse) { g_reuse_freed_memory.store(reuse); }
bool freed_memory_reuse() { return g_reuse_freed_memory.load(); }

void ensure_object_system() {
  auto& w = world();
  if (w.built) return;
  std::lock_guard lock(w.mutex);
  // Checked again under the lock, since another thread may have finished the build while this one
  // was waiting.
  if (!w.built) build_world_locked(Version::Major, Version::Minor);
}

void reset_object_system(int major, int minor) {
  // One hold of the lock covers both steps, so no thread that takes it finds the world missing in
  // between. Pointers to objects, classes and properties obtained earlier are invalid afterwards.
  std::lock_guard lock(world().mutex);
  destroy_world_locked();
  build_world_locked(major, minor);
}

void shutdown_object_system() {
  std::lock_guard lock(world().mutex);
  destroy_world_locked();
}

const CoreClasses& core() {
  ensure_object_system();
  // The reference stays valid across resets, but its contents are replaced. Keep the reference or
  // ask again, and do not store the class pointers beyond a reset.
  return world().core;
}

void* allocate_field_memory(std::size_t size) {
  auto& w = world();
  // Keeps every allocation aligned to 16 bytes: a request for 40 becomes (40 + 15) / 16 = 3 units,
  // so 48.
  size = (size + 15) / 16 * 16;
  // When the current chunk is too small, a new one is started and the rest of the old one is
  // abandoned. Nothing is freed singly; the chunks are retired together in destroy_world_locked.
  // This function takes no lock, so the caller must hold the world lock.
  if (size > w.field_left) {
    const std::size_t chunk = round_to_pages(std::max<std::size_t>(size, 64 * 1024));
    void* memory = take_fresh_pages(chunk);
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

// Goes straight to allocate_object: no default values are copied and nobody is notified. No
// constructor is passed, so the one stored in the property class or its nearest super is used.
UObject* allocate_property_object(const UClass* cls, UObject* outer, FName name) {
  return allocate_object(cls, outer, name, RF_Public | RF_MarkAsNative, sizeof(UPropertyObject));
}

UPackage* find_or_create_package(std::wstring_view name) {
  // Does not make sure the world exists, because the build itself calls it. Anyone else must have
  // a world built already, or core.Package is still null.
  std::lock_guard lock(world().mutex);
  FName fname(name);
  auto range = world().by_outer_name.equal_range(OuterNameKey{nullptr, fname});
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->GetClass() == world().core.Package) return static_cast<UPackage*>(it->second);
  return static_cast<UPackage*>(allocate_object(world().core.Package, nullptr, fname, RF_Public, sizeof(UPackage)));
}

UObject* construct_object(const UClass* cls, UObject* outer, FName name, EObjectFlags flags, UObject* template_object,
                          bool notify) {
  if (!cls) return nullptr;
  UObject* o = nullptr;
  {
    // The lock is held for the checks and the setup and released before the notification, so other
    // threads can see the object before its callbacks have run. In a nested construction the outer
    // call still holds the lock.
    std::lock_guard lock(world().mutex);
    ensure_object_system();
    // A pointer that is not a live class, or a template the class cannot take values from, makes
    // nothing (where the engine would stop on an assertion).
    if (!is_live_class_locked(cls)) return nullptr;
    // The tests are ordered so that the template is known to be live before its class is read, and
    // that class before it is used. The new class must be the template's class or derive from it,
    // because values are copied at the offsets of the template's properties.
    if (template_object && (!is_live_locked(template_object) || !is_live_class_locked(template_object->GetClass()) ||
                            !cls->IsChildOf(template_object->GetClass())))
      return nullptr;
    if (outer && !is_live_locked(outer)) return nullptr;
    if (!outer) outer = world().core.TransientPackage;
    const UObject* source = template_object;
    // Without a template the values come from the class default object, which is created if
    // needed. The default object itself must skip this: its class has no default yet, so asking
    // for one would lead back here without end.
    if (!source && !(flags & RF_ClassDefaultObject)) source = const_cast<UClass*>(cls)->GetDefaultObject(true);
    if (name.IsNone()) name = unique_name(cls);
    o = allocate_object(cls, outer, name, flags, sizeof(UObject));
    initialize_properties(o, cls, source);
    // Only an explicit template leads to copies of subobjects. An object that took its values from
    // the class default object does not pass through this step.
    if (template_object) instance_subobjects(o, template_object);
  }
  if (notify) notify_object_constructed(o);
  return o;
}

void destroy_object(UObject* object, bool with_inners) {
  if (!object) return;
  std::lock_guard lock(world().mutex);
  auto& w = world();
  // Makes the call harmless for a pointer whose object is already gone, for instance one destroyed
  // along with another object. The pointer is looked up but not read.
  if (!w.sizes.count(object)) return;
  if (with_inners) {
    // The inner objects are copied first, because destroying each one removes it from the set
    // being walked and finally removes the set itself. They go before the object, so their outer
    // is still there while they are destroyed.
    std::vector<UObject*> inners;
    if (auto it = w.inners.find(object); it != w.inners.end())
      for (UObject* inner : it->second)
        if (inner != object) inners.push_back(inner);
    for (UObject* inner : inners) destroy_object(inner, true);
  }
  retire_object(object, true);
}

bool is_live_object(const void* object) {
  std::lock_guard lock(world().mutex);
  return is_live_locked(object);
}

bool is_live_class(const UClass* cls) {
  std::lock_guard lock(world().mutex);
  return is_live_class_locked(cls);
}

std::vector<UObject*> live_objects() {
  std::vector<UObject*> out;
  // The count is read once and no lock is taken, so the result is a snapshot: objects made
  // meanwhile may be missing. Hold world_mutex() for as long as the pointers must stay valid.
  const std::int32_t n = FUObjectArray::GetNumElements();
  for (std::int32_t i = 0; i < n; ++i) {
    FUObjectItem* item = FUObjectArray::IndexToObject(i);
    if (item && item->IsValid()) out.push_back(item->GetUObject());
  }
  return out;
}

void set_native_body(UFunction* function, NativeBody body) {
  auto& w = world();
  std::unique_lock lock(w.bodies_mutex);
  auto it = w.bodies.find(function);
  if (it != w.bodies.end()) {
    // Moving the unique_ptr leaves the body at its address, so a thread that is running it right
    // now is not disturbed.
    w.graveyard.push_back(std::move(it->second));
    w.bodies.erase(it);
  }
  // An empty body just removes the old one. Setting a function's first body does not redirect
  // calls by itself: Bind must run afterwards to install the trampoline. Later replacements are
  // picked up by the next call.
  if (body) w.bodies[function] = std::make_unique<NativeBody>(std::move(body));
}

namespace {
void host_native_trampoline(UObject* context, FFrame& stack, void* result) {
  // The frame's current native function wins when it is set; otherwise the call belongs to the
  // frame's own node.
  const UFunction* function = stack.CurrentNativeFunction() ? stack.CurrentNativeFunction() : stack.Node();
  const NativeBody* body = nullptr;
  {
    auto& w = world();
    // The lock covers only the lookup. The body runs without it and may therefore call
    // set_native_body, even for its own function.
    std::shared_lock lock(w.bodies_mutex);
    auto it = w.bodies.find(function);
    if (it != w.bodies.end()) body = it->second.get();
  }
  if (body) (*body)(context, stack, result);
}
}  // namespace

FNativeFuncPtr bound_native_function(UFunction* function) {
  auto& w = world();
  std::shared_lock lock(w.bodies_mutex);
  // Without a body the function keeps its present pointer. If that is still the trampoline from an
  // earlier body, the call finds no entry and does nothing.
  return w.bodies.count(function) ? &host_native_trampoline : function->GetFuncPtr();
}

}  // namespace simhost

using simhost::world;

// UObjectBase / UObject

UObjectBase::~UObjectBase() = default;

// True for the object's own class and for each of its supers. A null class, or an object without a
// class, gives false.
bool UObjectBase::IsA(const UClass* cls) const {
  if (!cls) return false;
  for (const UStruct* c = ClassPrivate; c; c = c->GetSuperStruct())
    if (c == cls) return true;
  return false;
}

// This and the functions below go through core(), which builds the world if needed. Their results
// change with a reset, so a caller must not keep one in a static variable.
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

// An object without an outer is its own outermost object, so the result is not null.
UObject* UObject::GetOutermost() const {
  const UObject* o = this;
  while (o->GetOuter()) o = o->GetOuter();
  return const_cast<UObject*>(o);
}

UObject* UObject::GetTypedOuter(const UClass* cls) const {
  // Starts at the outer, so the object itself is not returned even when it is of that class.
  for (UObject* o = GetOuter(); o; o = o->GetOuter())
    if (o->IsA(cls)) return o;
  return nullptr;
}

void UObject::SetFlags(EObjectFlags flags) {
  std::atomic_ref<EObjectFlags> word(ObjectFlags);
  EObjectFlags old = word.load();
  // A failed exchange reloads the current value into old, and the new word is computed from it
  // again. Flags changed by another thread in the meantime are therefore not lost.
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

std::wstring UObject::GetPathName(const UObject* stop_outer) const {
  // Also ends the path for a caller that passes the object itself as the stop. Below, a stop outer
  // is left out of the result together with its separator.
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
  // FNAME_Find looks the name up without adding it to the name table. A name that was never
  // registered comes back as None, and the lookup ends with null.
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
  // Points at the first element when the property is a static array.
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
bool UObject::IsValidLowLevel() const {
  FUObjectItem* item = FUObjectArray::IndexToObject(InternalIndex);
  // The slot must still hold this very object, which rules out a slot that has gone to another
  // one. The index is read from the object itself, so its memory has to be readable.
  return item && item->GetUObject() == this && item->IsValid();
}

// UStruct, UClass, UFunction, UEnum, UScriptStruct

bool UStruct::HasChildren() const {
  // In the older layout ChildProperties holds the packed size and alignment from
  // set_struct_layout, so testing it would report children for a struct that has none.
  if (simhost::uses_object_properties()) return Children != nullptr;
  return Children != nullptr || ChildProperties != nullptr;
}

bool UStruct::IsChildOf(const UStruct* other) const {
  // A struct counts as a child of itself. A null argument gives false, because the walk stops
  // before it compares a null pointer.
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
    // Leaves the loop instead of skipping, which relies on the link order: a struct's own
    // properties come before the inherited ones.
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

namespace {
// The reader-writer lock of a class's two function maps, made on first use and kept where the
// engine keeps its own.
std::shared_mutex& function_map_lock(const UClass* cls) {
  // The field belongs to the engine's class layout and holds a heap-allocated mutex here. It is
  // read atomically because two threads may ask for the lock of the same class for the first time
  // together.
  std::atomic_ref<void*> slot(ObjectSystemAccess::function_map_lock(const_cast<UClass*>(cls)));
  void* lock = slot.load(std::memory_order_acquire);
  if (!lock) {
    auto* fresh = new std::shared_mutex();
    // Exactly one thread installs its mutex. For the loser the failed exchange has put the
    // winner's pointer into lock, so it deletes its own and all threads use the same one.
    if (slot.compare_exchange_strong(lock, fresh, std::memory_order_acq_rel))
      lock = fresh;
    else
      delete fresh;
  }
  return *static_cast<std::shared_mutex*>(lock);
}
}  // namespace

// The field is still null if the maps of this class were never used, and deleting null does
// nothing.
UClass::~UClass() { delete static_cast<std::shared_mutex*>(SuperFuncMapLock[0]); }

void UClass::AddFunctionToFunctionMap(UFunction* function, FName name) {
  std::unique_lock lock(function_map_lock(this));
  FuncMap.Add(name, function);
}

void UClass::ClearFunctionMapsCaches() {
  std::unique_lock lock(function_map_lock(this));
  // Drops only the functions this class has remembered from its supers. Subclasses have caches of
  // their own, which must be cleared separately after a function changes.
  SuperFuncMap.Empty();
}

UFunction* UClass::FindFunctionByName(FName name, bool include_super) const {
  std::shared_mutex& lock = function_map_lock(this);
  {
    std::shared_lock read(lock);
    // The class's own functions are tried first, so an override hides the function of the same
    // name in a super class.
    if (UFunction* const* f = FuncMap.Find(name)) return *f;
    if (!include_super) return nullptr;
    if (UFunction* const* f = SuperFuncMap.Find(name)) return *f;
  }
  // The shared lock has been released by now. A shared_mutex cannot be upgraded, so asking for
  // exclusive access while still holding the read lock would deadlock.
  UClass* super = GetSuperClass();
  UFunction* found = super ? super->FindFunctionByName(name, true) : nullptr;
  // Only hits are remembered; a name that does not exist is searched through all supers each time.
  // Two threads may both store the result, which is harmless because they store it under the same
  // key.
  if (found) {
    std::unique_lock write(lock);
    const_cast<UClass*>(this)->SuperFuncMap.Add(name, found);
  }
  return found;
}

bool UClass::ImplementsInterface(const UClass* interface_class) const {
  if (!interface_class) return false;
  // Each class lists just the interfaces it adds, so the supers are searched too. Implementing an
  // interface derived from the wanted one also counts.
  for (const UClass* c = this; c; c = c->GetSuperClass())
    for (const FImplementedInterface& i : c->Interfaces)
      if (i.Class && i.Class->IsChildOf(interface_class)) return true;
  return false;
}

FProperty* UFunction::GetReturnProperty() const {
  // A function that returns nothing has no property with this flag and gives null.
  for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
    if (p->HasAnyPropertyFlags(CPF_ReturnParm)) return p;
  return nullptr;
}

// The game binds a function again on its own thread while other threads call it: the pointer is
// read and written whole.
void UFunction::Invoke(UObject* object, FFrame& stack, void* result) {
  // A function without a native pointer does nothing, and the result memory is left as the caller
  // prepared it.
  if (const FNativeFuncPtr func = std::atomic_ref<FNativeFuncPtr>(Func).load(std::memory_order_acquire))
    func(object, stack, result);
}

void UFunction::Bind() {
  // The pointer is stored before the notification, so listeners already find the function bound.
  std::atomic_ref<FNativeFuncPtr>(Func).store(simhost::bound_native_function(this), std::memory_order_release);
  simhost::notify_function_bound(this);
}

FName UEnum::GetNameByIndex(std::int32_t index) const {
  return Names.IsValidIndex(index) ? Names[index].Key : NAME_None;
}
FName UEnum::GetNameByValue(std::int64_t value) const {
  for (const auto& p : Names)
    if (p.Value == value) return p.Key;
  return NAME_None;
}
std::int64_t UEnum::GetValueByName(FName name) const {
  const std::wstring wanted = name.ToString();
  for (const auto& p : Names) {
    // The full name is compared first, then the part after the last "::", so both EColor::Red and
    // Red find the same entry.
    if (p.Key == name) return p.Value;
    const std::wstring full = p.Key.ToString();
    const auto sep = full.rfind(L"::");
    if (sep != std::wstring::npos && full.substr(sep + 2) == wanted) return p.Value;
  }
  // -1 also stands for a missing name, so it cannot be told apart from an entry whose value really
  // is -1.
  return -1;
}
std::wstring UEnum::GetNameStringByValue(std::int64_t value) const {
  const std::wstring full = GetNameByValue(value).ToString();
  const auto sep = full.rfind(L"::");
  // For EColor::Red the separator is at 6, so the text from 8 on, Red, is returned. A value
  // without an entry gives the text of NAME_None.
  return sep == std::wstring::npos ? full : full.substr(sep + 2);
}

void UScriptStruct::InitializeStruct(void* dest, std::int32_t count) const {
  auto* base = static_cast<std::uint8_t*>(dest);
  for (std::int32_t i = 0; i < count; ++i) {
    // Elements lie PropertiesSize bytes apart. The memory is treated as raw: values already in it
    // are overwritten without being destroyed, so call DestroyStruct first when there are any.
    std::memset(base + i * PropertiesSize, 0, PropertiesSize);
    for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
      for (std::int32_t e = 0; e < p->GetArrayDim(); ++e)
        p->InitializeValue(p->ContainerPtrToValuePtr<void>(base + i * PropertiesSize, e));
  }
}
void UScriptStruct::DestroyStruct(void* dest, std::int32_t count) const {
  auto* base = static_cast<std::uint8_t*>(dest);
  for (std::int32_t i = 0; i < count; ++i)
    for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
      for (std::int32_t e = 0; e < p->GetArrayDim(); ++e)
        p->DestroyValue(p->ContainerPtrToValuePtr<void>(base + i * PropertiesSize, e));
}
void UScriptStruct::CopyScriptStruct(void* dest, const void* src, std::int32_t count) const {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(src);
  // The memmove allows overlapping ranges and copies padding as well. The property-wise path below
  // copies declared properties only, so bytes between them keep their old content in the
  // destination.
  if ((StructFlags & STRUCT_IsPlainOldData) != 0 && PropertiesSize > 0 && count > 0) {
    // Plain old data, as the engine copies it: the bytes.
    std::memmove(d, s, static_cast<std::size_t>(PropertiesSize) * static_cast<std::size_t>(count));
    return;
  }
  for (std::int32_t i = 0; i < count; ++i)
    for (FProperty* p = PropertyLink; p; p = p->GetPropertyLinkNext())
      p->CopyCompleteValue(p->ContainerPtrToValuePtr<void>(d + i * PropertiesSize),
                           p->ContainerPtrToValuePtr<void>(s + i * PropertiesSize));
}

UObject* UClass::CreateDefaultObject() {
  if (ClassDefaultObject) return ClassDefaultObject;
  std::lock_guard lock(simhost::world_mutex());
  // Checked again after waiting for the lock, so two threads asking at once get the same object.
  if (ClassDefaultObject) return ClassDefaultObject;
  UObject* super_default = nullptr;
  // The super's default object is made first, recursively up to the root. It serves as the
  // template, so a class starts from its parent's defaults, including copies of instanced
  // subobjects.
  if (UClass* super = GetSuperClass()) super_default = super->GetDefaultObject(true);
  std::wstring name = L"Default__" + GetName();
  UObject* outer = GetOuter();
  UObject* cdo =
      simhost::construct_object(this, outer, FName(std::wstring_view(name)),
                                RF_Public | RF_ClassDefaultObject | RF_ArchetypeObject, super_default, false);
  // Stored before the defaults run, so that code asking for the default object from in there gets
  // this one and does not start another creation.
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
  // An object whose slot has been emptied or given to another object yields null, so the caller
  // cannot change flags that belong to someone else.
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
  // A serial is given on the first weak reference and then kept, so all weak pointers to one
  // object hold the same number.
  if (current != 0) return current;
  const std::int32_t fresh = simhost::objects().next_serial.fetch_add(1) + 1;
  // If two threads race, the loser returns the winner's number, which the failed exchange has left
  // in current. The number it drew itself is simply skipped.
  if (serial.compare_exchange_strong(current, fresh)) return fresh;
  return current;
}

bool FUObjectItem::IsValid(bool even_if_pending_kill) const {
  const std::int32_t flags = GetFlags();
  if (!GetUObject()) return false;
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
  ObjectSerialNumber = FUObjectArray::AllocateSerialNumber(ObjectIndex);
  return *this;
}

UObject* FWeakObjectPtr::Get(bool even_if_pending_kill) const {
  // A pointer that was never set must stop here: a slot without a serial also holds 0, and the
  // comparison below would otherwise accept it.
  if (ObjectSerialNumber == 0) return nullptr;
  FUObjectItem* item = FUObjectArray::IndexToObject(ObjectIndex);
  // Suppose slot 7 holds an object with serial 1001. Once it is destroyed the slot's serial is 0,
  // and a later object in slot 7 gets a higher number, so the old pointer does not resolve to it.
  if (!item || item->GetSerialNumber() != ObjectSerialNumber) return nullptr;
  if (!item->IsValid(even_if_pending_kill)) return nullptr;
  return item->GetUObject();
}

// A pointer that was never set is null but not stale. An object that is merely pending kill does
// not make it stale either, because Get(true) still returns it.
bool FWeakObjectPtr::IsStale() const { return ObjectSerialNumber != 0 && Get(true) == nullptr; }

// Search

namespace UObjectGlobals {
namespace {

// The reads below run under the world lock on objects that may be corrupt: each goes through a
// guarded read (see guarded_memory.h), and a fault ends the operation once the lock is released.

// False when a read faulted; else match says whether the object's class is cls (exactly, or cls
// or a subclass).
bool class_matches(const UObject* o, const UClass* cls, bool exact, bool& match, simhost::MemoryFault& fault) {
  match = true;
  if (!cls) return true;
  if (!exact) return simhost::guarded_is_a(o, cls, match, fault);
  // The exact comparison needs just the object's class pointer, so one guarded read is enough.
  const UClass* own = nullptr;
  if (!simhost::guarded_class_of(o, own, fault)) return false;
  match = own == cls;
  return true;
}

UObject* find_inner(const UObject* outer, std::u16string_view name) {
  FName fname(name, FNAME_Find);
  // An unknown name cannot belong to any object, so the search ends without touching the index. A
  // null outer is a valid key and finds top-level objects.
  if (fname.IsNone()) return nullptr;
  auto range = world().by_outer_name.equal_range(simhost::OuterNameKey{outer, fname});
  UObject* found = nullptr;
  // The oldest object of that name wins, as a hash walk of the engine would find it first.
  for (auto it = range.first; it != range.second; ++it)
    if (!found || it->second->GetInternalIndex() < found->GetInternalIndex()) found = it->second;
  return found;
}

// The classes of that short name, in a list the caller provides (no allocation under a guard).
void classes_named(FName name, std::vector<UClass*>& out, simhost::MemoryFault& fault) {
  if (name.IsNone()) return;
  const UClass* class_class = simhost::core().Class;
  // Classes in different packages may share a short name, and all of them are collected. Objects
  // of that name that are not classes are skipped.
  auto range = world().by_name.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    UObject* o = it->second;
    bool is_class = false;
    if (!simhost::guarded_is_a(o, class_class, is_class, fault)) return;
    if (is_class) out.push_back(static_cast<UClass*>(o));
  }
}

// The search itself; a fault is noted, not raised (its locals have been destroyed when the caller
// raises it).
UObject* find_object(UClass* cls, UObject* outer, std::wstring_view name, bool exact_class,
                     simhost::MemoryFault& fault) {
  simhost::ensure_object_system();
  const std::u16string path = platform::to_utf16(name);
  if (path.empty()) return nullptr;
  // A path: the top-level object, then one segment after each '.' or ':'.
  std::vector<std::u16string_view> segments;
  std::size_t start = 0;
  // Runs one step past the end to close the last segment. /Game/Maps/Arena.Arena:Level gives
  // /Game/Maps/Arena, Arena and Level; slashes do not split.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'.' || path[i] == u':') {
      segments.emplace_back(std::u16string_view(path).substr(start, i - start));
      start = i + 1;
    }
  }
  // A doubled, leading or trailing separator leaves an empty segment, and such a path names
  // nothing.
  for (auto s : segments)
    if (s.empty()) return nullptr;
  // A leading slash marks a package even in a single segment, so /Script/Engine is looked up at
  // the top level. Engine alone, without an outer, is searched as a bare name in the whole world.
  const bool by_path = outer || segments.size() > 1 || path.front() == u'/';
  FName bare;
  if (!by_path) {
    bare = FName(std::u16string_view(path), FNAME_Find);
    if (bare.IsNone()) return nullptr;
  }
  UObject* found = nullptr;
  {
    std::lock_guard lock(simhost::world_mutex());
    auto matches = [&](UObject* o) {
      bool match = false;
      return class_matches(o, cls, exact_class, match, fault) && match;
    };
    if (by_path) {
      const UObject* current = outer;
      UObject* o = nullptr;
      // Each object found becomes the outer for the next segment. Only the last one is checked
      // against the class; the objects on the way may be of any class.
      for (auto s : segments) {
        o = find_inner(current, s);
        if (!o) break;
        current = o;
      }
      if (o && matches(o)) found = o;
    } else {
      // A bare name: the oldest object of that name anywhere.
      auto range = world().by_name.equal_range(bare);
      // The index comparison comes before the class check, so a newer object than the one already
      // found costs no guarded read. The loop stops at the first fault.
      for (auto it = range.first; it != range.second && !fault.happened; ++it)
        if ((!found || it->second->GetInternalIndex() < found->GetInternalIndex()) && matches(it->second))
          found = it->second;
    }
  }
  return found;
}

}  // namespace

UObject* FindObject(UClass* cls, UObject* outer, std::wstring_view name, bool exact_class) {
  simhost::MemoryFault fault;
  UObject* found = find_object(cls, outer, name, exact_class, fault);
  simhost::raise_noted_fault(fault);
  return found;
}

UObject* StaticFindObject(UClass* cls, UObject* outer, std::wstring_view name, bool exact_class) {
  return FindObject(cls, outer, name, exact_class);
}

namespace {
// Visits, in array order, every live instance (not a class default object or archetype) of a
// class with that name or of one of its subclasses, until visit answers false. Holds the world
// lock for the scan (nothing is destroyed under it); a fault on a corrupt object ends the scan and
// is raised again after the lock is released.
template <class Visit>
void visit_instances_of(FName class_name, Visit& visit, simhost::MemoryFault& fault) {
  simhost::ensure_object_system();
  std::vector<UClass*> classes;
  classes.reserve(4);
  {
    std::lock_guard lock(simhost::world_mutex());
    classes_named(class_name, classes, fault);
    // With no class of that name, or after a fault, the count is 0 and the array is not scanned.
    const std::int32_t n = classes.empty() || fault.happened ? 0 : FUObjectArray::GetNumElements();
    UClass* const* wanted = classes.data();
    const std::size_t wanted_count = classes.size();
    for (std::int32_t i = 0; i < n; ++i) {
      FUObjectItem* item = FUObjectArray::IndexToObject(i);
      if (!item || !item->IsValid()) continue;
      UObject* o = item->GetUObject();
      // Class default objects and archetypes are no instances.
      bool template_object = false;
      if (!simhost::guarded_has_any_flags(o, RF_ClassDefaultObject | RF_ArchetypeObject, template_object, fault)) break;
      if (template_object) continue;
      bool match = false;
      for (std::size_t c = 0; c < wanted_count && !match && !fault.happened; ++c)
        simhost::guarded_is_a(o, wanted[c], match, fault);
      if (fault.happened) break;
      // The visitor runs under the world lock, so it should be short and must not wait for a
      // thread that needs that lock.
      if (match && !visit(o)) break;
    }
  }
}

template <class Visit>
void for_each_instance_of(FName class_name, Visit visit) {
  simhost::MemoryFault fault;
  visit_instances_of(class_name, visit, fault);
  // The fault is raised after the scan has returned. Objects visited before it stay with the
  // caller, so FindAllOf may already have appended part of its results.
  simhost::raise_noted_fault(fault);
}
}  // namespace

UObject* FindFirstOf(FName class_name) {
  UObject* found = nullptr;
  for_each_instance_of(class_name, [&](UObject* o) {
    found = o;
    // Returning false ends the scan, so the result is the match with the lowest array index.
    return false;
  });
  return found;
}

UObject* FindFirstOf(std::wstring_view class_name) { return FindFirstOf(FName(class_name, FNAME_Find)); }

void FindAllOf(FName class_name, std::vector<UObject*>& out_objects) {
  for_each_instance_of(class_name, [&](UObject* o) {
    // Results are appended; whatever the list held before stays in it.
    out_objects.push_back(o);
    return true;
  });
}

void FindAllOf(std::wstring_view class_name, std::vector<UObject*>& out_objects) {
  FindAllOf(FName(class_name, FNAME_Find), out_objects);
}

UObject* StaticConstructObject(const FStaticConstructObjectParameters& params) {
  if (!simhost::on_game_thread()) {
    Output::send<LogLevel::Error>(
        L"[SimHost] StaticConstructObject called on thread {}, not on the game thread ({}): nothing constructed\n",
        platform::current_thread_id(), simhost::game_thread());
    return nullptr;
  }
  if (!params.Class) return nullptr;
  EObjectFlags flags = params.SetFlags;
  UObject* o = simhost::construct_object(params.Class, params.Outer, params.Name, flags, params.Template, true);
  // The root flag is set after construct_object has returned, so the construction callbacks see
  // the object before it is rooted.
  if (o &&
      (static_cast<std::int32_t>(params.InternalSetFlags) & static_cast<std::int32_t>(EInternalObjectFlags::RootSet)))
    o->AddToRoot();
  return o;
}

}  // namespace UObjectGlobals

// Guarded calls

namespace {
// The guarded call takes a plain function and one pointer, so a lambda with captures will not do.
// The arguments travel in this struct on the caller's stack.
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
  // Taken before the call, because a fault jumps out of ProcessEvent without undoing the hook
  // walks it had started. Passing this count to abandon_hook_walks gives back just those and keeps
  // the walks of calls further out.
  const std::int64_t walks = simhost::hook_walks_of_this_thread();
  auto result = platform::guarded_invoke(
      [](void* c) {
        auto* call = static_cast<SafeProcessEventCall*>(c);
        call->object->ProcessEvent(call->function, call->params);
      },
      &call, platform::GuardScope::hardware, &Seh::filter_and_log_adapter, &filter);
  if (result.faulted) simhost::abandon_hook_walks(walks);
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
  // Null means either that nothing was found or that the search faulted; the caller cannot tell
  // which.
  return result.faulted ? nullptr : call.result;
}
