// Fields and properties: field classes, both memory layouts, and value operations by kind.
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "platform/mutex.h"
#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"

namespace simhost {
namespace {

// Gives one set of property operations to fields that can have two memory layouts: the older one,
// where a property is an object, and the newer one, where it is a plain field block. A single
// table of field classes, built on first use, maps a field's class to a kind, and nearly every
// value operation switches on that kind. Accessors first ask which layout and version is running,
// then read at the matching offset. Values are raw memory owned by the caller, expected to go from
// initialize through copy or set to destroy. Sparse delegate lists are the exception: they live in
// a shared map, under a mutex, keyed by the value's address.
struct Kinds {
  // Order of declaration matters here: each FFieldClass constructor reads its parent's cast flags,
  // and members are built from top to bottom, so a parent must stand above its children. Int8 thus
  // ends up with the flags of Int8Property, NumericProperty and Property together, which lets a
  // cast test check one bit.
  FFieldClass Field{L"Field", 0, 0, nullptr};
  FFieldClass Property{L"Property", CastFlags::Property, 0, &Field};
  FFieldClass Numeric{L"NumericProperty", CastFlags::NumericProperty, 0, &Property};
  FFieldClass Int8{L"Int8Property", CastFlags::Int8Property, 0, &Numeric};
  FFieldClass Int16{L"Int16Property", CastFlags::Int16Property, 0, &Numeric};
  FFieldClass Int{L"IntProperty", CastFlags::IntProperty, 0, &Numeric};
  FFieldClass Int64{L"Int64Property", CastFlags::Int64Property, 0, &Numeric};
  FFieldClass Byte{L"ByteProperty", CastFlags::ByteProperty, 0, &Numeric};
  FFieldClass UInt16{L"UInt16Property", CastFlags::UInt16Property, 0, &Numeric};
  FFieldClass UInt32{L"UInt32Property", CastFlags::UInt32Property, 0, &Numeric};
  FFieldClass UInt64{L"UInt64Property", CastFlags::UInt64Property, 0, &Numeric};
  FFieldClass Float{L"FloatProperty", CastFlags::FloatProperty, 0, &Numeric};
  FFieldClass Double{L"DoubleProperty", CastFlags::DoubleProperty, 0, &Numeric};
  FFieldClass Bool{L"BoolProperty", CastFlags::BoolProperty, 0, &Property};
  FFieldClass Str{L"StrProperty", CastFlags::StrProperty, 0, &Property};
  FFieldClass AnsiStr{L"AnsiStrProperty", CastFlags::AnsiStrProperty, 0, &Property};
  FFieldClass Name{L"NameProperty", CastFlags::NameProperty, 0, &Property};
  FFieldClass Text{L"TextProperty", CastFlags::TextProperty, 0, &Property};
  FFieldClass ObjectBase{L"ObjectPropertyBase", CastFlags::ObjectPropertyBase, 0, &Property};
  FFieldClass Object{L"ObjectProperty", CastFlags::ObjectProperty, 0, &ObjectBase};
  FFieldClass Class{L"ClassProperty", CastFlags::ClassProperty, 0, &Object};
  FFieldClass Weak{L"WeakObjectProperty", CastFlags::WeakObjectProperty, 0, &ObjectBase};
  FFieldClass Lazy{L"LazyObjectProperty", CastFlags::LazyObjectProperty, 0, &ObjectBase};
  FFieldClass Soft{L"SoftObjectProperty", CastFlags::SoftObjectProperty, 0, &ObjectBase};
  FFieldClass SoftClass{L"SoftClassProperty", CastFlags::SoftClassProperty, 0, &Soft};
  FFieldClass Interface{L"InterfaceProperty", CastFlags::InterfaceProperty, 0, &Property};
  FFieldClass Struct{L"StructProperty", CastFlags::StructProperty, 0, &Property};
  FFieldClass Array{L"ArrayProperty", CastFlags::ArrayProperty, 0, &Property};
  FFieldClass Map{L"MapProperty", CastFlags::MapProperty, 0, &Property};
  FFieldClass Set{L"SetProperty", CastFlags::SetProperty, 0, &Property};
  FFieldClass Enum{L"EnumProperty", CastFlags::EnumProperty, 0, &Property};
  FFieldClass Delegate{L"DelegateProperty", CastFlags::DelegateProperty, 0, &Property};
  FFieldClass Multicast{L"MulticastDelegateProperty", CastFlags::MulticastDelegateProperty, 0, &Property};
  FFieldClass MulticastInline{L"MulticastInlineDelegateProperty", CastFlags::MulticastInlineDelegateProperty, 0,
                              &Multicast};
  FFieldClass MulticastSparse{L"MulticastSparseDelegateProperty", CastFlags::MulticastSparseDelegateProperty, 0,
                              &Multicast};

  // Holds only the classes a property can really have; field_class_of searches it backwards, from
  // kind to class.
  std::unordered_map<const FFieldClass*, PropertyKind> concrete;
  // The concrete kind of each class id bit (a class's id is one bit), -1 for abstract classes: a
  // kind test is one index, as the engine's is one virtual call.
  std::array<std::int8_t, 64> kind_by_id_bit;
  // The entries hold raw text pointers into names below, so that container has to live as long as
  // the table and must not lose or change an element.
  std::vector<PropertyKindInfo> table;
  std::deque<std::wstring> names;  // the table's texts (a deque never moves them)

  Kinds() {
    const std::pair<FFieldClass*, PropertyKind> list[] = {
        {&Int8, PropertyKind::Int8},
        {&Int16, PropertyKind::Int16},
        {&Int, PropertyKind::Int},
        {&Int64, PropertyKind::Int64},
        {&Byte, PropertyKind::Byte},
        {&UInt16, PropertyKind::UInt16},
        {&UInt32, PropertyKind::UInt32},
        {&UInt64, PropertyKind::UInt64},
        {&Float, PropertyKind::Float},
        {&Double, PropertyKind::Double},
        {&Bool, PropertyKind::Bool},
        {&Str, PropertyKind::Str},
        {&AnsiStr, PropertyKind::AnsiStr},
        {&Name, PropertyKind::Name},
        {&Text, PropertyKind::Text},
        {&Object, PropertyKind::Object},
        {&Class, PropertyKind::Class},
        {&Weak, PropertyKind::Weak},
        {&Lazy, PropertyKind::Lazy},
        {&Soft, PropertyKind::Soft},
        {&SoftClass, PropertyKind::SoftClass},
        {&Interface, PropertyKind::Interface},
        {&Struct, PropertyKind::Struct},
        {&Array, PropertyKind::Array},
        {&Map, PropertyKind::Map},
        {&Set, PropertyKind::Set},
        {&Enum, PropertyKind::Enum},
        {&Delegate, PropertyKind::Delegate},
        {&MulticastInline, PropertyKind::MulticastInline},
        {&MulticastSparse, PropertyKind::MulticastSparse},
    };
    // -1 has to be in place before the loop, since abstract classes such as Numeric are not in the
    // list and kind_of recognises them by the negative value.
    kind_by_id_bit.fill(-1);
    for (auto& [cls, kind] : list) {
      concrete[cls] = kind;
      // The bit's position is the index: an id of 0x10 has four zero bits below it and so fills
      // slot 4. Two classes sharing an id bit would overwrite each other here.
      kind_by_id_bit[static_cast<std::size_t>(std::countr_zero(cls->GetId()))] = static_cast<std::int8_t>(kind);
    }
    // Unlike the list above, this one includes the abstract classes, and each parent comes before
    // its children, so a reader that goes through the table in order meets a super class first.
    FFieldClass* ordered[] = {
        &Property, &Numeric, &Int8,   &Int16,    &Int,       &Int64,           &Byte,           &UInt16, &UInt32,
        &UInt64,   &Float,   &Double, &Bool,     &Str,       &AnsiStr,         &Name,           &Text,   &ObjectBase,
        &Object,   &Class,   &Weak,   &Lazy,     &Soft,      &SoftClass,       &Interface,      &Struct, &Array,
        &Map,      &Set,     &Enum,   &Delegate, &Multicast, &MulticastInline, &MulticastSparse};
    for (FFieldClass* c : ordered) {
      const std::wstring& name = names.emplace_back(c->GetName());
      // Field itself has no row in the table, so Property is given a null super name instead of
      // one that could not be looked up there.
      const bool has_super = c->GetSuperClass() && c->GetSuperClass() != &Field;
      // Adding a second text while the reference to the first is still in use works because a
      // deque's growth at its end leaves references to existing elements valid; a vector would not
      // allow this.
      const std::wstring* super = has_super ? &names.emplace_back(c->GetSuperClass()->GetName()) : nullptr;
      table.push_back({name.c_str(), c, super ? super->c_str() : nullptr});
    }
  }
};

// Created on first use, so statics in other files may ask for a field class at any time, and never
// freed, so the class pointers stay valid until the process ends.
Kinds& kinds() {
  static Kinds* k = new Kinds();
  return *k;
}

// The first word of every field: a table the engine's would be, never called through.
const void* const kFieldVTable[8] = {};

// Sparse delegate storage: the invocation lists of sparse delegates, by the address of their flag.
struct SparseStorage {
  // Guards the map, not the lists in it: GetMulticastDelegate and GetMulticastDelegateForWrite
  // hand out list pointers that are used after the lock is released.
  platform::Mutex mutex;
  // An ordered map for two reasons: forget_sparse_delegates needs address ranges, and its nodes
  // stay in place, so a list pointer survives the insertion or removal of other entries.
  std::map<const void*, FMulticastScriptDelegate> lists GUARDED_BY(mutex);
};
SparseStorage& sparse() {
  static SparseStorage* s = new SparseStorage();
  return *s;
}

// Must agree with the switch in DestroyValue, which returns early on false: a kind with a case
// there but not listed here would never have its value released.
bool needs_destruction(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Str:
    case PropertyKind::AnsiStr:
    case PropertyKind::Text:
    case PropertyKind::Array:
    case PropertyKind::Struct:
    case PropertyKind::Soft:
    case PropertyKind::SoftClass:
    case PropertyKind::Map:
    case PropertyKind::Set:
    case PropertyKind::MulticastInline:
    case PropertyKind::MulticastSparse:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<PropertyKindInfo>& property_kind_table() { return kinds().table; }

// Looks only inside the CoreUObject package, and the result is cast without a check of its type,
// so the name passed in must be that of a class.
UClass* find_property_class(const wchar_t* name) {
  return static_cast<UClass*>(
      UObjectGlobals::FindObject(nullptr, core().CoreUObjectPackage, std::wstring_view(name), false));
}

// Relies on field classes carrying the same names as the property classes of the object layout,
// for example IntProperty.
UClass* property_class_for(const FFieldClass* field_class) {
  return find_property_class(field_class->GetName().c_str());
}

// A linear search, unlike the indexed lookup in kind_of. A kind with no concrete class gives null.
FFieldClass* field_class_of(PropertyKind kind) {
  for (auto& [cls, k] : kinds().concrete)
    if (k == kind) return const_cast<FFieldClass*>(cls);
  return nullptr;
}

// Walks from the property's class towards the root and takes the first class with a concrete kind,
// so a class without a slot of its own counts as its nearest known ancestor. A plain Numeric class
// finds -1 for itself and for Property, skips Field, and ends at the fallback.
PropertyKind kind_of(const FProperty* property) {
  const auto& by_bit = kinds().kind_by_id_bit;
  for (const FFieldClass* cls = property->GetClass(); cls; cls = cls->GetSuperClass()) {
    const std::uint64_t id = cls->GetId();
    // Counting the trailing zeros of 0 gives 64, one past the end of the 64 slots, so the root
    // class with its id of 0 has to be skipped.
    if (id == 0) continue;
    const std::int8_t kind = by_bit[static_cast<std::size_t>(std::countr_zero(id))];
    if (kind >= 0) return static_cast<PropertyKind>(kind);
  }
  // Also the answer for a property without any class, so callers cannot tell an unknown kind from
  // a real Int8.
  return PropertyKind::Int8;
}

// Drops the lists of every sparse delegate whose flag lies in a block of memory about to go away.
// Otherwise a new value placed at the same address would inherit the old bindings.
void forget_sparse_delegates(const void* begin, std::size_t size) {
  auto& s = sparse();
  platform::MutexLock lock(s.mutex);
  auto first = s.lists.lower_bound(begin);
  // The end is exclusive: for a block at 0x1000 of size 0x20, addresses 0x1000 to 0x101F are
  // erased and 0x1020 stays. With size 1 only the flag's own address is hit, as DestroyValue uses
  // it.
  auto last = s.lists.lower_bound(static_cast<const std::uint8_t*>(begin) + size);
  s.lists.erase(first, last);
}

namespace {
// Where an FField keeps its members in the running engine version (4.25 on).
struct FieldOffsets {
  int next;
  int name;
  int core;  // the property part
};
// The owner starts at byte 16 in both layouts. As one tagged pointer it takes 8 bytes, so the next
// pointer follows at 24; as a pointer with a separate bool it takes 16, which moves next and
// everything after it up by 8.
constexpr FieldOffsets kTaggedOwnerOffsets{24, 32, 48};  // 5.3 on
constexpr FieldOffsets kOwnerVariantOffsets{32, 40, 56};
FieldOffsets field_offsets() { return uses_tagged_field_owner() ? kTaggedOwnerOffsets : kOwnerVariantOffsets; }
// Copies bytes instead of dereferencing a cast pointer, because the offset is chosen at run time
// and need not match the member the C++ declaration has there.
template <class T>
T read_at(const void* base, int offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
  return value;
}
template <class T>
void write_at(void* base, int offset, const T& value) {
  std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof(T));
}
constexpr int kFieldClassOffset = 8;
constexpr int kFieldOwnerOffset = 16;
}  // namespace

// The header ends where the property part begins: 48 bytes with a tagged owner, 56 without.
std::size_t field_header_size() { return static_cast<std::size_t>(field_offsets().core); }

// Fills the header only and leaves the next pointer unwritten, so the memory must be zeroed
// beforehand, as allocate_property does, or the field would seem to be linked to something.
void init_field(FField* field, FFieldClass* cls, FName name, void* owner, bool owner_is_object) {
  const FieldOffsets at = field_offsets();
  write_at(field, 0, static_cast<const void*>(kFieldVTable));
  write_at(field, kFieldClassOffset, cls);
  if (uses_tagged_field_owner()) {
    // The lowest bit of the pointer says that the owner is an object. This works only while owners
    // sit at even addresses; GetOwnerVariant takes the bit off again.
    write_at(field, kFieldOwnerOffset, reinterpret_cast<std::uintptr_t>(owner) | (owner_is_object ? 1u : 0u));
  } else {
    write_at(field, kFieldOwnerOffset, FFieldVariant{owner, owner_is_object});
  }
  write_at(field, at.name, name);
}

void set_field_next(FField* field, FField* next) { write_at(field, field_offsets().next, next); }

// The two members swapped places in 5.3: flags first and the inner property at 8, where before the
// inner property came first. GetInner and GetArrayFlags make the same choice, and all three must
// change together.
void set_array_inner(FArrayProperty* array, FProperty* inner, std::uint32_t flags) {
  void* data = array->KindData<void>();
  if (Version::IsAtLeast(5, 3)) {
    write_at(data, 0, flags);
    write_at(data, 8, inner);
  } else {
    write_at(data, 0, inner);
    write_at(data, 8, flags);
  }
}

// Creates a property in whichever layout is running. In the object layout kind_data_size is not
// used here; in the field layout the block is header, then core, then that many bytes for the
// kind's own data.
FProperty* allocate_property(FFieldClass* kind, std::int32_t kind_data_size, FName name, void* owner,
                             bool owner_is_object) {
  // The owner is taken as an object here whatever owner_is_object says, since in this layout
  // fields and containers are objects alike.
  if (uses_object_properties()) {
    UClass* cls = property_class_for(kind);
    UObject* o = allocate_property_object(cls, static_cast<UObject*>(owner), name);
    auto* p = reinterpret_cast<FProperty*>(o);
    new (p->Core()) FPropertyCore();
    return p;
  }
  const std::size_t size = field_header_size() + sizeof(FPropertyCore) + static_cast<std::size_t>(kind_data_size);
  void* memory = allocate_field_memory(size);
  // The zeros stand for a null next pointer and empty kind data, neither of which is written
  // below.
  std::memset(memory, 0, size);
  auto* p = static_cast<FProperty*>(memory);
  init_field(p, kind, name, owner, owner_is_object);
  // Core finds its place through the cached offset, so refresh_property_core_offset must have run
  // for this layout before a property is allocated.
  new (p->Core()) FPropertyCore();
  return p;
}

}  // namespace simhost

using simhost::PropertyKind;

// Field classes

FFieldClass::FFieldClass(const wchar_t* name, std::uint64_t id, std::uint64_t cast_flags, FFieldClass* super_class)
    : Name(name),
      Id(id),
      CastFlags(id | cast_flags | (super_class ? super_class->GetCastFlags() : 0)),
      SuperClass(super_class) {}

// Compares addresses, and a class counts as its own child. This holds because each field class
// exists once, in the table that the StaticClass functions below point into.
bool FFieldClass::IsChildOf(const FFieldClass* other) const {
  for (const FFieldClass* c = this; c; c = c->SuperClass)
    if (c == other) return true;
  return false;
}

FFieldClass* FField::StaticClass() { return &simhost::kinds().Field; }
FFieldClass* FProperty::StaticClass() { return &simhost::kinds().Property; }
FFieldClass* FNumericProperty::StaticClass() { return &simhost::kinds().Numeric; }
FFieldClass* FInt8Property::StaticClass() { return &simhost::kinds().Int8; }
FFieldClass* FInt16Property::StaticClass() { return &simhost::kinds().Int16; }
FFieldClass* FIntProperty::StaticClass() { return &simhost::kinds().Int; }
FFieldClass* FInt64Property::StaticClass() { return &simhost::kinds().Int64; }
FFieldClass* FByteProperty::StaticClass() { return &simhost::kinds().Byte; }
FFieldClass* FUInt16Property::StaticClass() { return &simhost::kinds().UInt16; }
FFieldClass* FUInt32Property::StaticClass() { return &simhost::kinds().UInt32; }
FFieldClass* FUInt64Property::StaticClass() { return &simhost::kinds().UInt64; }
FFieldClass* FFloatProperty::StaticClass() { return &simhost::kinds().Float; }
FFieldClass* FDoubleProperty::StaticClass() { return &simhost::kinds().Double; }
FFieldClass* FBoolProperty::StaticClass() { return &simhost::kinds().Bool; }
FFieldClass* FStrProperty::StaticClass() { return &simhost::kinds().Str; }
FFieldClass* FAnsiStrProperty::StaticClass() { return &simhost::kinds().AnsiStr; }
FFieldClass* FNameProperty::StaticClass() { return &simhost::kinds().Name; }
FFieldClass* FTextProperty::StaticClass() { return &simhost::kinds().Text; }
FFieldClass* FObjectPropertyBase::StaticClass() { return &simhost::kinds().ObjectBase; }
FFieldClass* FObjectProperty::StaticClass() { return &simhost::kinds().Object; }
FFieldClass* FClassProperty::StaticClass() { return &simhost::kinds().Class; }
FFieldClass* FWeakObjectProperty::StaticClass() { return &simhost::kinds().Weak; }
FFieldClass* FLazyObjectProperty::StaticClass() { return &simhost::kinds().Lazy; }
FFieldClass* FSoftObjectProperty::StaticClass() { return &simhost::kinds().Soft; }
FFieldClass* FSoftClassProperty::StaticClass() { return &simhost::kinds().SoftClass; }
FFieldClass* FInterfaceProperty::StaticClass() { return &simhost::kinds().Interface; }
FFieldClass* FStructProperty::StaticClass() { return &simhost::kinds().Struct; }
FFieldClass* FArrayProperty::StaticClass() { return &simhost::kinds().Array; }
FFieldClass* FMapProperty::StaticClass() { return &simhost::kinds().Map; }
FFieldClass* FSetProperty::StaticClass() { return &simhost::kinds().Set; }
FFieldClass* FEnumProperty::StaticClass() { return &simhost::kinds().Enum; }
FFieldClass* FDelegateProperty::StaticClass() { return &simhost::kinds().Delegate; }
FFieldClass* FMulticastDelegateProperty::StaticClass() { return &simhost::kinds().Multicast; }
FFieldClass* FMulticastInlineDelegateProperty::StaticClass() { return &simhost::kinds().MulticastInline; }
FFieldClass* FMulticastSparseDelegateProperty::StaticClass() { return &simhost::kinds().MulticastSparse; }

// Fields in either layout

namespace {
const UObjectBase* as_object(const FField* f) { return reinterpret_cast<const UObjectBase*>(f); }
}  // namespace

// In the object layout the class pointer belongs to a UClass, so the matching field class has to
// be looked up. The walk up the super structs lets a class without a match of its own take that of
// its nearest ancestor; null means that none had one.
FFieldClass* FField::GetClass() const {
  if (!simhost::uses_object_properties()) return ClassPrivate;
  for (const UStruct* c = as_object(this)->GetClassPrivate(); c; c = c->GetSuperStruct()) {
    FFieldClass* fc = ObjectSystemAccess::property_field_class(const_cast<UClass*>(static_cast<const UClass*>(c)));
    if (fc) return fc;
  }
  return nullptr;
}

FName FField::GetFName() const {
  if (simhost::uses_object_properties()) return as_object(this)->GetNamePrivate();
  return simhost::read_at<FName>(this, simhost::field_offsets().name);
}

FField* FField::GetNextFFieldUnsafe() const {
  if (simhost::uses_object_properties())
    return reinterpret_cast<FField*>(
        static_cast<const UField*>(static_cast<const UObject*>(as_object(this)))->GetNext());
  return simhost::read_at<FField*>(this, simhost::field_offsets().next);
}

// Brings the three ways to store an owner into one form, so that the functions below need not know
// the layout: an outer object, a pointer tagged in its lowest bit, or a stored pair.
FFieldVariant FField::GetOwnerVariant() const {
  if (simhost::uses_object_properties()) return FFieldVariant{as_object(this)->GetOuterPrivate(), true};
  if (simhost::uses_tagged_field_owner()) {
    const auto tagged = simhost::read_at<std::uintptr_t>(this, simhost::kFieldOwnerOffset);
    // Clearing the lowest bit restores the address: a stored 0x2001 is the object at 0x2000, and a
    // stored 0x2000 is a field there.
    return FFieldVariant{reinterpret_cast<void*>(tagged & ~std::uintptr_t{1}), (tagged & 1u) != 0};
  }
  return Owner;
}

// Climbs through owning fields, such as an array around its inner property, until an object is
// reached. A field without an owner gives null.
UObject* FField::GetOwnerUObject() const {
  FFieldVariant owner = GetOwnerVariant();
  while (owner.Container && !owner.bIsUObject) owner = static_cast<FField*>(owner.Container)->GetOwnerVariant();
  return static_cast<UObject*>(owner.Container);
}

UStruct* FField::GetOwnerStruct() const {
  UObject* o = GetOwnerUObject();
  // Before 4.25 an inner property's outer is its container property, itself inside the struct.
  while (o && !o->IsA(UStruct::StaticClass())) o = o->GetOuter();
  return static_cast<UStruct*>(o);
}

// Built from the outside in by recursion. A property Items in a struct at /Script/Game.Bag gives
// /Script/Game.Bag:Items, and an inner property of the same name adds .Items to that.
std::wstring FField::GetPathName() const {
  FFieldVariant owner = GetOwnerVariant();
  std::wstring out;
  if (owner.Container) {
    if (owner.bIsUObject) {
      const auto* o = static_cast<const UObject*>(owner.Container);
      out = o->GetPathName();
      // A property object's outer is a struct or another property; fields always hang off ':'.
      out += (simhost::uses_object_properties() && !o->IsA(UStruct::StaticClass())) ? L'.' : L':';
    } else {
      // In the field layout, an owner that is a field marks an inner property, which is joined
      // with a dot; the colon appears once, after the object.
      out = static_cast<const FField*>(owner.Container)->GetPathName() + L".";
    }
  }
  return out + GetName();
}

std::wstring FField::GetFullName() const {
  const FFieldClass* cls = GetClass();
  return (cls ? cls->GetName() : std::wstring(L"None")) + L" " + GetPathName();
}

// False, not an error, when either class is missing.
bool FField::IsA(const FFieldClass* cls) const {
  const FFieldClass* own = GetClass();
  return own && cls && own->IsChildOf(cls);
}

std::uint64_t FField::GetCastFlags() const {
  const FFieldClass* cls = GetClass();
  return cls ? cls->GetCastFlags() : 0;
}

namespace {
// Where a property's own part starts in the running engine version; every accessor of a property
// asks, so it is worked out when the world is built rather than on each call.
std::size_t core_offset_now() {
  // In the object layout a property begins with a whole UField, and its own part follows directly
  // behind that.
  return simhost::uses_object_properties() ? sizeof(UField) : simhost::field_header_size();
}
// Constant-initialized to the layout before any world is built (no version flag set), so that it
// is right even for a property touched while other files' statics are still being made.
constinit std::atomic<std::size_t> g_core_offset{static_cast<std::size_t>(simhost::kOwnerVariantOffsets.core)};
}  // namespace

namespace simhost {
// Has to run again whenever the version or layout flags change, before any property is touched.
// With an old value, Core would point 8 bytes off between the two field layouts and every property
// read would be wrong.
void refresh_property_core_offset() { g_core_offset.store(core_offset_now(), std::memory_order_relaxed); }
}  // namespace simhost

// The const is cast away so that one accessor serves readers and writers; a const property
// therefore does not protect its core from change.
FPropertyCore* FProperty::Core() const {
  auto* base = reinterpret_cast<std::uint8_t*>(const_cast<FProperty*>(this));
  return reinterpret_cast<FPropertyCore*>(base + g_core_offset.load(std::memory_order_relaxed));
}

FProperty* FArrayProperty::GetInner() const {
  const void* data = KindData<void>();
  return simhost::read_at<FProperty*>(data, Version::IsAtLeast(5, 3) ? 8 : 0);
}

std::uint32_t FArrayProperty::GetArrayFlags() const {
  const void* data = KindData<void>();
  return simhost::read_at<std::uint32_t>(data, Version::IsAtLeast(5, 3) ? 0 : 8);
}

// The default of 8 covers the kinds built around pointers or 64-bit numbers. A new kind with a
// smaller alignment needs a case of its own, or the values laid out by this number will shift.
std::int32_t FProperty::GetMinAlignment() const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Bool:
      return static_cast<const FBoolProperty*>(this)->GetFieldSize();
    case PropertyKind::Int8:
    case PropertyKind::Byte:
    case PropertyKind::MulticastSparse:
      return 1;
    case PropertyKind::Int16:
    case PropertyKind::UInt16:
      return 2;
    case PropertyKind::Int:
    case PropertyKind::UInt32:
    case PropertyKind::Float:
    case PropertyKind::Name:
    case PropertyKind::Weak:
    case PropertyKind::Lazy:
    case PropertyKind::Delegate:
      return 4;
    // A struct is aligned as strictly as it says itself, and an enum below as its underlying
    // number; with either of them unset, 1 puts no demand on the address.
    case PropertyKind::Struct: {
      UScriptStruct* s = static_cast<const FStructProperty*>(this)->GetStruct();
      return s ? s->GetMinAlignment() : 1;
    }
    case PropertyKind::Enum: {
      FNumericProperty* u = static_cast<const FEnumProperty*>(this)->GetUnderlyingProperty();
      return u ? u->GetMinAlignment() : 1;
    }
    default:
      return 8;
  }
}

// Value operations

void FProperty::InitializeValue(void* dest) const {
  // Treats dest as raw memory and writes one element. A value already there is not released, so a
  // live one has to go through DestroyValue first, as ClearValue does.
  const PropertyKind kind = simhost::kind_of(this);
  if (kind == PropertyKind::Bool) {
    auto* b = static_cast<const FBoolProperty*>(this);
    // Several bools may share a byte, so only this one's bits are cleared: with mask 0x04, a byte
    // of 0xFF becomes 0xFB. The memset below would wipe the neighbours too.
    static_cast<std::uint8_t*>(dest)[b->GetByteOffset()] &= static_cast<std::uint8_t>(~b->GetFieldMask());
    return;
  }
  // Zero is already the empty state for numbers, strings and arrays; the switch handles the kinds
  // that need more than that.
  std::memset(dest, 0, GetElementSize());
  switch (kind) {
    case PropertyKind::Struct:
      if (UScriptStruct* s = static_cast<const FStructProperty*>(this)->GetStruct()) s->InitializeStruct(dest);
      break;
    case PropertyKind::Weak:
      new (dest) FWeakObjectPtr();
      break;
    case PropertyKind::Lazy:
      new (dest) FLazyObjectPtr();
      break;
    case PropertyKind::Soft:
    case PropertyKind::SoftClass:
      // The two forms have different members, so construction, copy and destruction must all pick
      // by the same version test.
      if (Version::IsAtLeast(5, 1))
        new (dest) FSoftObjectPtr();
      else
        new (dest) FSoftObjectPtrBefore51();
      break;
    case PropertyKind::Map:
    case PropertyKind::Set:
      simhost::init_hash_container(dest);
      break;
    default:
      break;
  }
}

// Releases one element and leaves it zeroed. Kinds that own nothing return early with their bytes
// unchanged.
void FProperty::DestroyValue(void* dest) const {
  const PropertyKind kind = simhost::kind_of(this);
  if (!simhost::needs_destruction(kind)) return;
  switch (kind) {
    case PropertyKind::Str:
      static_cast<FString*>(dest)->~FString();
      break;
    case PropertyKind::AnsiStr:
      static_cast<FAnsiString*>(dest)->~FAnsiString();
      break;
    case PropertyKind::Text:
      static_cast<FText*>(dest)->~FText();
      break;
    case PropertyKind::Soft:
    case PropertyKind::SoftClass:
      if (Version::IsAtLeast(5, 1))
        static_cast<FSoftObjectPtr*>(dest)->~FSoftObjectPtr();
      else
        static_cast<FSoftObjectPtrBefore51*>(dest)->~FSoftObjectPtrBefore51();
      break;
    case PropertyKind::Map:
    case PropertyKind::Set:
      simhost::destroy_hash_container(this, dest);
      break;
    case PropertyKind::MulticastInline:
      static_cast<FMulticastScriptDelegate*>(dest)->~FMulticastScriptDelegate();
      break;
    case PropertyKind::MulticastSparse:
      // A sparse value is only a flag, and its list is found by the flag's address, so the entry
      // goes when the flag does.
      simhost::forget_sparse_delegates(dest, 1);
      break;
    case PropertyKind::Struct:
      if (UScriptStruct* s = static_cast<const FStructProperty*>(this)->GetStruct()) s->DestroyStruct(dest);
      break;
    case PropertyKind::Array: {
      auto* array = static_cast<FScriptArray*>(dest);
      FProperty* inner = static_cast<const FArrayProperty*>(this)->GetInner();
      // Without a known inner property the elements cannot be released one by one, but the block
      // that holds them is still freed below.
      if (inner && array->GetData()) {
        auto* data = static_cast<std::uint8_t*>(array->GetData());
        for (std::int32_t i = 0; i < array->Num(); ++i) inner->DestroyValue(data + i * inner->GetElementSize());
      }
      if (array->GetData()) FMemory::Free(array->GetData());
      break;
    }
    default:
      break;
  }
  // After this an array has a null data pointer, so destroying it a second time neither visits
  // elements nor frees the block again.
  std::memset(dest, 0, GetElementSize());
}

// The second step is needed even after the zeroing: some kinds are not zeroed by DestroyValue, and
// weak, lazy, soft, struct and hash values need their own empty state.
void FProperty::ClearValue(void* dest) const {
  DestroyValue(dest);
  InitializeValue(dest);
}

// Assigns over a live value, so dest must have been initialized: the string, text and soft cases
// run an assignment that deals with the old contents.
void FProperty::CopySingleValue(void* dest, const void* src) const {
  // More than a shortcut: the array case destroys the elements of dest first, which would be the
  // source as well.
  if (dest == src) return;
  switch (simhost::kind_of(this)) {
    case PropertyKind::Bool: {
      auto* b = static_cast<const FBoolProperty*>(this);
      b->SetPropertyValue(dest, b->GetPropertyValue(src));
      return;
    }
    case PropertyKind::Str:
      *static_cast<FString*>(dest) = *static_cast<const FString*>(src);
      return;
    case PropertyKind::AnsiStr:
      *static_cast<FAnsiString*>(dest) = *static_cast<const FAnsiString*>(src);
      return;
    case PropertyKind::Text:
      *static_cast<FText*>(dest) = *static_cast<const FText*>(src);
      return;
    case PropertyKind::Soft:
    case PropertyKind::SoftClass:
      if (Version::IsAtLeast(5, 1))
        *static_cast<FSoftObjectPtr*>(dest) = *static_cast<const FSoftObjectPtr*>(src);
      else
        *static_cast<FSoftObjectPtrBefore51*>(dest) = *static_cast<const FSoftObjectPtrBefore51*>(src);
      return;
    case PropertyKind::MulticastInline:
      *static_cast<FMulticastScriptDelegate*>(dest) = *static_cast<const FMulticastScriptDelegate*>(src);
      return;
    case PropertyKind::MulticastSparse:
      return;  // the list lives in the host's storage, by the value's address
    case PropertyKind::Map:
    case PropertyKind::Set:
      simhost::copy_hash_container(this, dest, src);
      return;
    case PropertyKind::Struct:
      if (UScriptStruct* s = static_cast<const FStructProperty*>(this)->GetStruct()) s->CopyScriptStruct(dest, src);
      return;
    case PropertyKind::Array: {
      FProperty* inner = static_cast<const FArrayProperty*>(this)->GetInner();
      auto* d = static_cast<FScriptArray*>(dest);
      auto* s = static_cast<const FScriptArray*>(src);
      // With no inner property the element size is unknown, and dest keeps its old contents.
      if (!inner) return;
      const std::int32_t size = inner->GetElementSize();
      auto* dd = static_cast<std::uint8_t*>(d->GetData());
      // Must come before Empty, which is told only a size and an alignment and so cannot know what
      // the elements own.
      for (std::int32_t i = 0; i < d->Num(); ++i) inner->DestroyValue(dd + i * size);
      d->Empty(s->Num(), size, inner->GetMinAlignment());
      if (s->Num() == 0) return;
      d->Add(s->Num(), size, inner->GetMinAlignment());
      dd = static_cast<std::uint8_t*>(d->GetData());
      auto* sd = static_cast<const std::uint8_t*>(s->GetData());
      for (std::int32_t i = 0; i < s->Num(); ++i) {
        // InitializeValue clears only its own bits for a bool, so the new memory is zeroed first;
        // otherwise the other bits of the byte would keep whatever was there.
        std::memset(dd + i * size, 0, size);
        inner->InitializeValue(dd + i * size);
        inner->CopySingleValue(dd + i * size, sd + i * size);
      }
      return;
    }
    default:
      std::memcpy(dest, src, GetElementSize());
  }
}

// Copies all elements of a fixed-size array property, where CopySingleValue copies one.
void FProperty::CopyCompleteValue(void* dest, const void* src) const {
  // Comes before the plain-data path because copying the whole byte would overwrite other bools
  // packed into it.
  if (simhost::kind_of(this) == PropertyKind::Bool) {
    CopySingleValue(dest, src);
    return;
  }
  // An element size of 4 with an array dimension of 3 becomes a single copy of 12 bytes. With dest
  // equal to src the loop below runs instead, and CopySingleValue returns at once.
  if (HasAnyPropertyFlags(CPF_IsPlainOldData) && dest != src) {
    // Plain old data, as the engine copies it: the bytes.
    std::memcpy(dest, src, static_cast<std::size_t>(GetElementSize()) * static_cast<std::size_t>(GetArrayDim()));
    return;
  }
  for (std::int32_t i = 0; i < GetArrayDim(); ++i)
    CopySingleValue(static_cast<std::uint8_t*>(dest) + i * GetElementSize(),
                    static_cast<const std::uint8_t*>(src) + i * GetElementSize());
}

bool FProperty::Identical(const void* a, const void* b) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Bool: {
      auto* p = static_cast<const FBoolProperty*>(this);
      return p->GetPropertyValue(a) == p->GetPropertyValue(b);
    }
    case PropertyKind::Str:
      return *static_cast<const FString*>(a) == *static_cast<const FString*>(b);
    case PropertyKind::Text:
      // Two texts count as equal when they display the same string, whatever else they hold.
      return static_cast<const FText*>(a)->ToString() == static_cast<const FText*>(b)->ToString();
    case PropertyKind::Map:
    case PropertyKind::Set:
      return simhost::identical_hash_containers(this, a, b);
    case PropertyKind::Struct: {
      UScriptStruct* s = static_cast<const FStructProperty*>(this)->GetStruct();
      // With no struct type there is nothing to compare, which counts as equal.
      if (!s) return true;
      for (FProperty* p = s->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
        if (!p->Identical(p->ContainerPtrToValuePtr<void>(a), p->ContainerPtrToValuePtr<void>(b))) return false;
      return true;
    }
    case PropertyKind::Array: {
      FProperty* inner = static_cast<const FArrayProperty*>(this)->GetInner();
      auto* x = static_cast<const FScriptArray*>(a);
      auto* y = static_cast<const FScriptArray*>(b);
      // Checked first, so that the loop never reads past the end of the shorter array.
      if (x->Num() != y->Num()) return false;
      for (std::int32_t i = 0; i < x->Num(); ++i)
        if (!inner->Identical(static_cast<const std::uint8_t*>(x->GetData()) + i * inner->GetElementSize(),
                              static_cast<const std::uint8_t*>(y->GetData()) + i * inner->GetElementSize()))
          return false;
      return true;
    }
    default:
      return std::memcmp(a, b, GetElementSize()) == 0;
  }
}

// Numbers

bool FNumericProperty::IsFloatingPoint() const {
  const PropertyKind k = simhost::kind_of(this);
  return k == PropertyKind::Float || k == PropertyKind::Double;
}

bool FNumericProperty::IsInteger() const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Int8:
    case PropertyKind::Int16:
    case PropertyKind::Int:
    case PropertyKind::Int64:
    case PropertyKind::Byte:
    case PropertyKind::UInt16:
    case PropertyKind::UInt32:
    case PropertyKind::UInt64:
      return true;
    default:
      return false;
  }
}

// Only a byte property can carry an enum here; an enum property is a kind of its own and is not
// numeric.
UEnum* FNumericProperty::GetIntPropertyEnum() const {
  return simhost::kind_of(this) == PropertyKind::Byte ? static_cast<const FByteProperty*>(this)->GetEnum() : nullptr;
}

namespace {
// Goes through memcpy, so data needs no particular alignment or declared type.
template <class T>
T load(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof(T));
  return v;
}
template <class T>
void store(void* data, T v) {
  std::memcpy(data, &v, sizeof(T));
}
}  // namespace

// The common path for reading any numeric kind: small types are widened with their sign or with
// zeros, and fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. A kind that is not
// numeric gives 0.
std::int64_t FNumericProperty::GetSignedIntPropertyValue(const void* data) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Int8:
      return load<std::int8_t>(data);
    case PropertyKind::Int16:
      return load<std::int16_t>(data);
    case PropertyKind::Int:
      return load<std::int32_t>(data);
    case PropertyKind::Int64:
      return load<std::int64_t>(data);
    case PropertyKind::Byte:
      return load<std::uint8_t>(data);
    case PropertyKind::UInt16:
      return load<std::uint16_t>(data);
    case PropertyKind::UInt32:
      return load<std::uint32_t>(data);
    case PropertyKind::UInt64:
      // Values above the signed maximum come out negative, but the bits are kept, which is what
      // GetUnsignedIntPropertyValue depends on.
      return static_cast<std::int64_t>(load<std::uint64_t>(data));
    case PropertyKind::Float:
      return static_cast<std::int64_t>(load<float>(data));
    case PropertyKind::Double:
      return static_cast<std::int64_t>(load<double>(data));
    default:
      return 0;
  }
}

// Undoes that conversion for UInt64: the largest value reads as -1 and turns back into 2^64-1. A
// negative value of a signed kind wraps in the same way.
std::uint64_t FNumericProperty::GetUnsignedIntPropertyValue(const void* data) const {
  return static_cast<std::uint64_t>(GetSignedIntPropertyValue(data));
}

double FNumericProperty::GetFloatingPointPropertyValue(const void* data) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Float:
      return load<float>(data);
    case PropertyKind::Double:
      return load<double>(data);
    default:
      return static_cast<double>(GetSignedIntPropertyValue(data));
  }
}

// Narrow kinds keep only the low bits, with no clamping: 300 stored in a byte becomes 44, and 200
// in an Int8 becomes -56. Kinds that are not numeric are left alone.
void FNumericProperty::SetIntPropertyValue(void* data, std::uint64_t value) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Int8:
      store(data, static_cast<std::int8_t>(value));
      break;
    case PropertyKind::Int16:
      store(data, static_cast<std::int16_t>(value));
      break;
    case PropertyKind::Int:
      store(data, static_cast<std::int32_t>(value));
      break;
    case PropertyKind::Int64:
      store(data, static_cast<std::int64_t>(value));
      break;
    case PropertyKind::Byte:
      store(data, static_cast<std::uint8_t>(value));
      break;
    case PropertyKind::UInt16:
      store(data, static_cast<std::uint16_t>(value));
      break;
    case PropertyKind::UInt32:
      store(data, static_cast<std::uint32_t>(value));
      break;
    case PropertyKind::UInt64:
      store(data, value);
      break;
    case PropertyKind::Float:
      // Goes through the signed type because the signed overload below passes its value as
      // unsigned: -1 arrives as 2^64-1 and must be stored as -1.0, not as about 1.8e19.
      store(data, static_cast<float>(static_cast<std::int64_t>(value)));
      break;
    case PropertyKind::Double:
      store(data, static_cast<double>(static_cast<std::int64_t>(value)));
      break;
    default:
      break;
  }
}

void FNumericProperty::SetIntPropertyValue(void* data, std::int64_t value) const {
  SetIntPropertyValue(data, static_cast<std::uint64_t>(value));
}

void FNumericProperty::SetFloatingPointPropertyValue(void* data, double value) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Float:
      store(data, static_cast<float>(value));
      break;
    case PropertyKind::Double:
      store(data, value);
      break;
    default:
      // Infinity and NaN have no integer form, so they leave the stored number as it was; 3.9 is
      // cut to 3.
      if (std::isfinite(value)) SetIntPropertyValue(data, static_cast<std::int64_t>(value));
  }
}

std::wstring FNumericProperty::GetNumericPropertyValueToString(const void* data) const {
  if (IsFloatingPoint()) return std::to_wstring(GetFloatingPointPropertyValue(data));
  // Needs its own branch, since the signed reading would print large values with a minus sign.
  if (simhost::kind_of(this) == PropertyKind::UInt64) return std::to_wstring(GetUnsignedIntPropertyValue(data));
  return std::to_wstring(GetSignedIntPropertyValue(data));
}

// Bools

bool FBoolProperty::GetPropertyValue(const void* data) const {
  // Any set bit under the mask means true, so a byte that holds something other than the mask
  // SetPropertyValue writes is still read properly.
  return (static_cast<const std::uint8_t*>(data)[GetByteOffset()] & GetFieldMask()) != 0;
}

void FBoolProperty::SetPropertyValue(void* data, bool value) const {
  // Clears with one mask and sets with another. With field mask 0xFF and byte mask 0x01 the whole
  // byte becomes exactly 0 or 1; with both at 0x04 the other seven bits survive.
  auto* byte = static_cast<std::uint8_t*>(data) + GetByteOffset();
  *byte = static_cast<std::uint8_t>((*byte & ~GetFieldMask()) | (value ? GetByteMask() : 0));
}

// Object references

namespace {
// A soft reference's path in either form, and setting it.
std::wstring soft_path(const void* data) {
  if (Version::IsAtLeast(5, 1)) {
    const auto* soft = static_cast<const FSoftObjectPtr*>(data);
    std::wstring path = soft->ObjectID.AssetPath.ToString();
    // A sub-path means nothing without its asset, so an empty asset path gives an empty result
    // even when a sub-path is stored.
    if (!path.empty() && !soft->ObjectID.SubPathString.IsEmpty())
      path += L":" + soft->ObjectID.SubPathString.ToWString();
    return path;
  }
  const auto* soft = static_cast<const FSoftObjectPtrBefore51*>(data);
  if (soft->ObjectID.AssetPathName.IsNone()) return L"";
  std::wstring path = soft->ObjectID.AssetPathName.ToString();
  if (!soft->ObjectID.SubPathString.IsEmpty()) path += L":" + soft->ObjectID.SubPathString.ToWString();
  return path;
}

// "/Game/Maps/Arena.Arena:PersistentLevel.Hero_0" → asset path "/Game/Maps/Arena.Arena" and
// sub-path "PersistentLevel.Hero_0".
void set_soft_path(void* data, UObject* object) {
  // Both stay empty for a null object, which below clears the path along with the weak pointer.
  std::wstring asset, sub;
  if (object) {
    const std::wstring path = object->GetPathName();
    const auto colon = path.find(L':');
    asset = path.substr(0, colon);
    if (colon != std::wstring::npos) sub = path.substr(colon + 1);
  }
  if (Version::IsAtLeast(5, 1)) {
    auto* soft = static_cast<FSoftObjectPtr*>(data);
    soft->WeakPtr = object;
    // From 5.1 the asset path is kept as two names, split at the first dot: /Game/Maps/Arena.Arena
    // gives /Game/Maps/Arena and Arena. Without a dot the whole text is the package and the asset
    // name is None.
    const auto dot = asset.find(L'.');
    soft->ObjectID.AssetPath =
        asset.empty() ? FTopLevelAssetPath{}
                      : FTopLevelAssetPath{
                            FName(std::wstring_view(asset).substr(0, dot)),
                            dot == std::wstring::npos ? NAME_None : FName(std::wstring_view(asset).substr(dot + 1))};
    soft->ObjectID.SubPathString = FString(std::wstring_view(sub));
  } else {
    auto* soft = static_cast<FSoftObjectPtrBefore51*>(data);
    soft->WeakPtr = object;
    soft->ObjectID.AssetPathName = asset.empty() ? NAME_None : FName(std::wstring_view(asset));
    soft->ObjectID.SubPathString = FString(std::wstring_view(sub));
  }
}
}  // namespace

std::wstring FSoftObjectProperty::GetPathString(const void* data) const { return soft_path(data); }

UObject* FObjectPropertyBase::GetObjectPropertyValue(const void* data) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Weak:
      return static_cast<const FWeakObjectPtr*>(data)->Get();
    case PropertyKind::Lazy:
      return static_cast<const FLazyObjectPtr*>(data)->WeakPtr.Get();
    case PropertyKind::Soft:
    case PropertyKind::SoftClass: {
      // Loaded: the weak pointer holds it (its first member in either form); else find it by path.
      if (UObject* o = static_cast<const FWeakObjectPtr*>(data)->Get()) return o;
      const std::wstring path = soft_path(data);
      // The object found is returned but not stored in the weak pointer, because data is const
      // here; until someone sets the value, each call searches again. Null can mean an empty
      // reference or an object that is not found.
      return path.empty() ? nullptr : UObjectGlobals::FindObject(nullptr, nullptr, path);
    }
    default:
      return load<UObject*>(data);
  }
}

void FObjectPropertyBase::SetObjectPropertyValue(void* data, UObject* value) const {
  switch (simhost::kind_of(this)) {
    case PropertyKind::Weak:
      *static_cast<FWeakObjectPtr*>(data) = value;
      break;
    case PropertyKind::Lazy: {
      auto* lazy = static_cast<FLazyObjectPtr*>(data);
      // Must come first: the id below is built from the slot and serial number that this
      // assignment puts into the weak pointer.
      lazy->WeakPtr = value;
      // The host's unique id of an object: its slot and serial number (never all zero).
      lazy->ObjectID = value ? FUniqueObjectGuid{0x4F535452u, static_cast<std::uint32_t>(lazy->WeakPtr.ObjectIndex),
                                                 static_cast<std::uint32_t>(lazy->WeakPtr.ObjectSerialNumber), 1u}
                             : FUniqueObjectGuid{};
      break;
    }
    case PropertyKind::Soft:
    case PropertyKind::SoftClass:
      set_soft_path(data, value);
      break;
    default:
      store(data, value);
  }
}

// Delegates

const FMulticastScriptDelegate* FMulticastDelegateProperty::GetMulticastDelegate(const void* value) const {
  if (!value) return nullptr;
  // Other multicast kinds hold the list in the value itself, so value is the list; a sparse one
  // holds only a flag.
  if (simhost::kind_of(this) != PropertyKind::MulticastSparse)
    return static_cast<const FMulticastScriptDelegate*>(value);
  auto& s = simhost::sparse();
  platform::MutexLock lock(s.mutex);
  auto it = s.lists.find(value);
  // Null means nothing was ever bound at this address. A list that is returned stays valid until
  // forget_sparse_delegates erases its entry.
  return it == s.lists.end() ? nullptr : &it->second;
}

FMulticastScriptDelegate* FMulticastDelegateProperty::GetMulticastDelegateForWrite(void* value) const {
  if (!value) return nullptr;
  if (simhost::kind_of(this) != PropertyKind::MulticastSparse) return static_cast<FMulticastScriptDelegate*>(value);
  auto& s = simhost::sparse();
  platform::MutexLock lock(s.mutex);
  // Creates an empty list on first use, so a caller that only wants to look should use the const
  // version above, which adds nothing to the map.
  return &s.lists[value];
}

namespace {
// An explicit value address wins; the parent is used only to work one out when value is null. With
// neither, the callers below get a null list and do nothing.
void* delegate_value(const FMulticastDelegateProperty* p, UObject* parent, void* value) {
  if (value) return value;
  return parent ? p->ContainerPtrToValuePtr<void>(parent) : nullptr;
}
}  // namespace

void FMulticastDelegateProperty::AddDelegate(FScriptDelegate delegate, UObject* parent, void* value) const {
  value = delegate_value(this, parent, value);
  FMulticastScriptDelegate* list = GetMulticastDelegateForWrite(value);
  if (!list) return;
  list->AddUnique(delegate);
  // The sparse flag in the object has to mirror the list in the map, so each change to the
  // bindings made here ends by updating it. Other kinds have no such flag, and writing one would
  // damage their list.
  if (simhost::kind_of(this) == PropertyKind::MulticastSparse)
    static_cast<FSparseDelegate*>(value)->bIsBound = list->IsBound();
}

void FMulticastDelegateProperty::RemoveDelegate(const FScriptDelegate& delegate, UObject* parent, void* value) const {
  value = delegate_value(this, parent, value);
  FMulticastScriptDelegate* list = GetMulticastDelegateForWrite(value);
  if (!list) return;
  list->Remove(delegate);
  // Asks the list again instead of writing false, as other bindings may remain after the removal.
  if (simhost::kind_of(this) == PropertyKind::MulticastSparse)
    static_cast<FSparseDelegate*>(value)->bIsBound = list->IsBound();
}

void FMulticastDelegateProperty::ClearDelegate(UObject* parent, void* value) const {
  value = delegate_value(this, parent, value);
  FMulticastScriptDelegate* list = GetMulticastDelegateForWrite(value);
  if (!list) return;
  // For a sparse delegate the emptied list keeps its entry in the map, so pointers to it stay
  // valid; the entry goes when the value is destroyed.
  list->Clear();
  if (simhost::kind_of(this) == PropertyKind::MulticastSparse) static_cast<FSparseDelegate*>(value)->bIsBound = false;
}
