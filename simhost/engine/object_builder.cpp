/*
 * Turns chained descriptions of classes, structs, enums and functions into live reflection objects
 * for the simulated engine, and offers helpers to create, call and inspect what was built. A
 * builder only records; its Build takes world_mutex, constructs the engine object, then sends the
 * recorded members through create_property, which makes the property and advances a running
 * Layout, and MemberLinker, which chains it to its owner. The final size and alignment are stored
 * once the chain is complete. Construction listeners and class defaults live in process-wide
 * tables beside the objects, and ParamBlock supplies the argument memory for Call and Broadcast.
 */
#include "simhost/engine/object_builder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/mutex.h"

namespace simhost {

// Declared outside the unnamed namespace on purpose: inside it, the name would denote a separate
// function with internal linkage, and clear_world_side_tables would not link to the real one.
void clear_asset_entries();

namespace {

// The flags of a value that can be zeroed, copied as bytes and dropped without a destructor.
// struct_is_pod looks for the first of them on a struct's members.
constexpr std::uint64_t kPod = CPF_IsPlainOldData | CPF_NoDestructor | CPF_ZeroConstructor | CPF_HasGetValueTypeHash;

// What a kind implies before a property exists: the size of one element, its alignment, its flags,
// and the number of bytes of kind-specific data that allocate_property is asked to provide. The
// array dimension is not part of the size; create_property multiplies it in.
struct Shape {
  std::int32_t size;
  std::int32_t align;
  std::uint64_t flags;
  std::int32_t kind_data;
};

// Walks the property link chain, which runs on into the super struct, so one inherited member that
// is not plain data makes the whole struct not plain. A struct without members counts as plain.
// The chain must already be finished when this is called.
bool struct_is_pod(const UScriptStruct* s) {
  for (FProperty* p = s->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    if (!p->HasAnyPropertyFlags(CPF_IsPlainOldData)) return false;
  return true;
}

// Gives the in-memory form of one element of the type. The numbers have to match the engine's own
// value types, because the offsets of later members and the size of the owner are computed from
// them.
Shape shape_of(const PropertyType& t) {
  switch (t.kind) {
    case PropertyKind::Int8:
    case PropertyKind::Byte:
      return {1, 1, kPod, sizeof(FBytePropertyData)};
    case PropertyKind::Int16:
    case PropertyKind::UInt16:
      return {2, 2, kPod, 0};
    case PropertyKind::Int:
    case PropertyKind::UInt32:
    case PropertyKind::Float:
      return {4, 4, kPod, 0};
    case PropertyKind::Int64:
    case PropertyKind::UInt64:
    case PropertyKind::Double:
      return {8, 8, kPod, 0};
    case PropertyKind::Bool: {
      // A bitfield bool reports the width of its whole storage, not one bit: with bit_storage 4 it
      // is 4 bytes, aligned to 4. A plain bool is one byte.
      const std::int32_t size = t.bitfield ? t.bit_storage : 1;
      return {size, size, kPod, sizeof(FBoolPropertyData)};
    }
    case PropertyKind::Str:
    case PropertyKind::AnsiStr:
      return {16, 8, CPF_ZeroConstructor | CPF_HasGetValueTypeHash, 0};
    case PropertyKind::Name:
      return {8, 4, kPod, 0};
    case PropertyKind::Text:
      return {static_cast<std::int32_t>(sizeof(FText)), 8, 0, 0};
    case PropertyKind::Object:
    case PropertyKind::Class:
      return {8, 8, kPod, sizeof(FObjectPropertyData)};
    case PropertyKind::Weak:
      return {8, 4, kPod, sizeof(FObjectPropertyData)};
    case PropertyKind::Lazy:
      return {static_cast<std::int32_t>(sizeof(FLazyObjectPtr)), 4, kPod, sizeof(FObjectPropertyData)};
    case PropertyKind::Soft:
    case PropertyKind::SoftClass: {
      // The soft path's form changed in 5.1.
      const auto size = Version::IsAtLeast(5, 1) ? sizeof(FSoftObjectPtr) : sizeof(FSoftObjectPtrBefore51);
      return {static_cast<std::int32_t>(size), 8, CPF_ZeroConstructor, sizeof(FObjectPropertyData)};
    }
    case PropertyKind::Interface:
      return {16, 8, kPod, sizeof(FInterfacePropertyData)};
    case PropertyKind::Struct: {
      const UScriptStruct* s = t.script_struct;
      const bool pod = s && struct_is_pod(s);
      // A missing struct takes no room, and its alignment is 1 rather than 0 because align_up
      // divides by it.
      return {s ? s->GetStructureSize() : 0, s ? s->GetMinAlignment() : 1, pod ? kPod : CPF_ZeroConstructor,
              sizeof(FStructPropertyData)};
    }
    case PropertyKind::Array:
      return {16, 8, CPF_ZeroConstructor, sizeof(FArrayPropertyData)};
    case PropertyKind::Map:
      return {80, 8, 0, sizeof(FMapPropertyData)};
    case PropertyKind::Set:
      return {80, 8, 0, sizeof(FSetPropertyData)};
    case PropertyKind::Enum: {
      // An enum is as wide as its underlying type: over Int32 it gets size 4 and alignment 4, over
      // the default byte it gets 1 and 1.
      Shape u = t.inner ? shape_of(*t.inner) : Shape{1, 1, kPod, 0};
      return {u.size, u.align, kPod, sizeof(FEnumPropertyData)};
    }
    case PropertyKind::Delegate:
      return {16, 4, CPF_ZeroConstructor, sizeof(FDelegatePropertyData)};
    case PropertyKind::MulticastInline:
      return {16, 8, CPF_ZeroConstructor, sizeof(FDelegatePropertyData)};
    case PropertyKind::MulticastSparse:
      return {1, 1, CPF_ZeroConstructor, sizeof(FDelegatePropertyData)};
  }
  return {1, 1, 0, 0};
}

// Where the next member goes.
struct Layout {
  // The end of the members placed so far, not yet aligned for the next one. The builders start it
  // at the super's size, or at 0.
  std::int32_t offset = 0;
  // The largest alignment met so far; the owner's total size is rounded up to it.
  std::int32_t min_alignment = 1;
  // Is -1 while no bitfield is open, so a following bitfield bool has to start new storage.
  std::int32_t bit_offset = -1;  // the storage of the open bitfield
  std::uint8_t bit_storage = 0;  // its size in bytes
  // The index of the next free bit in the open storage; at 8 * bit_storage the storage is full.
  std::uint8_t next_bit = 0;
};

// Rounds up to a multiple of alignment by integer division: 13 with 8 gives 20 / 8 = 2, so 16,
// while 16 stays 16. The alignment must be above zero; it need not be a power of two.
std::int32_t align_up(std::int32_t value, std::int32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Declared early because create_property and create_inner call each other for nested types such as
// an array of structs.
FProperty* create_property(const std::wstring& name, const PropertyType& t, void* owner, bool owner_is_object,
                           Layout* layout, std::uint64_t extra_flags);

// Passes no layout, so the inner property takes no space in the surrounding struct and does not
// close a bitfield that is open there.
FProperty* create_inner(const std::wstring& name, const PropertyType& t, FProperty* container) {
  // An inner property belongs to its container: as a field (4.25 on) or as the object's outer.
  return create_property(name, t, container, uses_object_properties(), nullptr, 0);
}

// Makes one property and, when a layout is given, places it. The work goes in three steps: common
// fields from shape_of, data special to the kind, then the offset. Containers come back here
// through create_inner, so nested types are built depth first. The result is not yet in a chain;
// the caller hands it to MemberLinker::add.
FProperty* create_property(const std::wstring& name, const PropertyType& t, void* owner, bool owner_is_object,
                           Layout* layout, std::uint64_t extra_flags) {
  const Shape shape = shape_of(t);
  FProperty* p = allocate_property(field_class_of(t.kind), shape.kind_data, FName(std::wstring_view(name)), owner,
                                   owner_is_object);
  FPropertyCore* core = p->Core();
  core->ArrayDim = t.array_dim;
  core->ElementSize = shape.size;
  // Merges four sources: what the kind implies, what the PropertyType asks for, what the caller
  // adds (the parameter flags), and two flags that are set on all properties made here, inner ones
  // included.
  core->PropertyFlags = shape.flags | t.flags | extra_flags | CPF_Edit | CPF_BlueprintVisible;

  switch (t.kind) {
    case PropertyKind::Byte:
      p->KindData<FBytePropertyData>()->Enum = t.enumeration;
      break;
    case PropertyKind::Bool: {
      auto* b = p->KindData<FBoolPropertyData>();
      b->FieldSize = static_cast<std::uint8_t>(shape.size);
      b->ByteOffset = 0;
      if (t.bitfield) {
        // Bits go into the open bitfield (of the same storage) until it is full; any other member
        // closes it. A bit's byte is ByteOffset bytes into the storage at the property's offset.
        if (layout && layout->bit_offset >= 0 && layout->bit_storage == t.bit_storage &&
            layout->next_bit < 8 * t.bit_storage) {
          // With 4-byte storage, the tenth bool gets bit 9: ByteOffset is 9 / 8 = 1 and the mask
          // is 1 << 1 = 2. The property's offset stays that of the storage, shared with its
          // neighbours.
          const std::uint8_t bit = layout->next_bit++;
          core->Offset_Internal = layout->bit_offset;
          b->ByteOffset = static_cast<std::uint8_t>(bit / 8);
          b->ByteMask = b->FieldMask = static_cast<std::uint8_t>(1u << (bit % 8));
          // Returns before the layout step below, since the storage was already counted when its
          // first bit was placed. Falling through would give this bit storage of its own.
          return p;
        }
        // The first bit of new storage: byte 0, mask 1. The layout step below then opens the
        // storage with next_bit at 1.
        b->ByteMask = b->FieldMask = 1;
      } else {
        b->ByteMask = 1;
        // A field mask of 0xFF is how the engine recognises a bool that owns its whole byte; true
        // is then written as 1.
        b->FieldMask = 0xFF;
      }
      break;
    }
    case PropertyKind::Object:
    case PropertyKind::Weak:
    case PropertyKind::Lazy:
    case PropertyKind::Soft:
      // Without a class the property accepts any object, so the base class is filled in rather
      // than null.
      p->KindData<FObjectPropertyData>()->PropertyClass = t.cls ? t.cls : UObject::StaticClass();
      break;
    case PropertyKind::Class:
    case PropertyKind::SoftClass:
      // The value held is itself a class object, so PropertyClass is the class of classes; the
      // limit on which classes fit goes into MetaClass.
      p->KindData<FObjectPropertyData>()->PropertyClass = UClass::StaticClass();
      p->KindData<FObjectPropertyData>()->MetaClass = t.meta_class ? t.meta_class : UObject::StaticClass();
      break;
    case PropertyKind::Interface:
      p->KindData<FInterfacePropertyData>()->InterfaceClass = t.cls;
      break;
    case PropertyKind::Struct:
      p->KindData<FStructPropertyData>()->Struct = t.script_struct;
      break;
    case PropertyKind::Array:
      // The inner type is dereferenced here, as it is for maps, sets and enums, so it must be set.
      // The prop functions for these kinds fill it in.
      set_array_inner(static_cast<FArrayProperty*>(p), create_inner(name, *t.inner, p), t.array_flags);
      break;
    case PropertyKind::Map:
      // The key gets a suffix while the value below keeps the map's own name: a map Scores has the
      // inner properties Scores_Key and Scores.
      p->KindData<FMapPropertyData>()->KeyProp = create_inner(name + L"_Key", *t.inner, p);
      p->KindData<FMapPropertyData>()->ValueProp = create_inner(name, *t.value, p);
      break;
    case PropertyKind::Set:
      p->KindData<FSetPropertyData>()->ElementProp = create_inner(name, *t.inner, p);
      break;
    case PropertyKind::Enum:
      // The inner property has this fixed name whatever the enum property is called. It must be of
      // a numeric kind, because the cast is unchecked.
      p->KindData<FEnumPropertyData>()->UnderlyingProp =
          static_cast<FNumericProperty*>(create_inner(L"UnderlyingType", *t.inner, p));
      p->KindData<FEnumPropertyData>()->Enum = t.enumeration;
      break;
    case PropertyKind::Delegate:
    case PropertyKind::MulticastInline:
    case PropertyKind::MulticastSparse:
      p->KindData<FDelegatePropertyData>()->SignatureFunction = t.signature;
      break;
    default:
      break;
  }
  // Example: with the offset at 5, a Float goes to 8, leaves the offset at 12 and raises the
  // minimum alignment to at least 4. Inner properties skip this step.
  if (layout) {
    layout->offset = align_up(layout->offset, shape.align);
    core->Offset_Internal = layout->offset;
    if (t.kind == PropertyKind::Bool && t.bitfield) {
      // Opens storage for the bitfield bools that follow directly. One with a different storage
      // width does not join it and comes through here to open its own.
      layout->bit_offset = layout->offset;
      layout->bit_storage = t.bit_storage;
      layout->next_bit = 1;
    } else {
      // A member of another kind ends the bitfield, so a later bitfield bool begins in fresh
      // storage even if bits were left over.
      layout->bit_offset = -1;
    }
    // Fixed-size array members take their elements back to back: a Float with Dim(3) adds 12
    // bytes.
    layout->offset += shape.size * t.array_dim;
    layout->min_alignment = std::max(layout->min_alignment, shape.align);
  }
  return p;
}

// Links one struct's members: its child chain (fields from 4.25, objects before) and the
// property chain, which continues into the super struct's.
struct MemberLinker {
  UStruct* owner;
  FProperty* first = nullptr;
  // The tail that the next member is hung on; still null after the last add when the struct has no
  // members of its own.
  FProperty* last = nullptr;

  // Appends in call order, so both chains list the members in the order in which they were laid
  // out. The first member is stored in the owner, later ones in their predecessor. The property
  // chain is linked the same way for fields and objects; only the child chain differs.
  void add(FProperty* p) {
    if (!first) {
      first = p;
      if (uses_object_properties())
        ObjectSystemAccess::children(owner) = reinterpret_cast<UField*>(p);
      else
        ObjectSystemAccess::child_properties(owner) = p;
    } else {
      if (uses_object_properties())
        ObjectSystemAccess::next(reinterpret_cast<UField*>(last)) = reinterpret_cast<UField*>(p);
      else
        set_field_next(last, p);
      last->Core()->PropertyLinkNext = p;
    }
    last = p;
  }
  // Call once after the last add. Joining the super's chain lets one walk cover inherited members
  // too; an owner without members of its own points straight at the super's chain.
  void finish(UStruct* super) {
    FProperty* inherited = super ? super->GetPropertyLink() : nullptr;
    if (last) last->Core()->PropertyLinkNext = inherited;
    ObjectSystemAccess::property_link(owner) = first ? first : inherited;
  }
  // The last child before functions are appended (before 4.25 functions follow the properties).
  UField** child_tail() {
    // Where fields are in use, properties have a chain of their own and functions start the
    // children list. The same holds for an owner without properties.
    if (uses_object_properties() && last) return &ObjectSystemAccess::next(reinterpret_cast<UField*>(last));
    return &ObjectSystemAccess::children(owner);
  }
};

// The construction listeners, in the order they were added, and the id the next one gets.
struct Listeners {
  platform::Mutex mutex;
  std::vector<std::pair<int, ConstructionListener>> list GUARDED_BY(mutex);
  int next_id GUARDED_BY(mutex) = 1;
};
// Allocated once and not freed, so the table is still usable by code that runs during static
// destruction.
Listeners& listeners() {
  static auto* l = new Listeners();
  return *l;
}

// Keyed by class address. Entries are written by ClassBuilder::Build, read by run_class_defaults,
// and dropped with the world, so a later class at a reused address does not inherit old defaults.
std::unordered_map<const UClass*, std::function<void(UObject*)>>& class_defaults() {
  static auto* m = new std::unordered_map<const UClass*, std::function<void(UObject*)>>();
  return *m;
}

// PropertyType nests itself, so inner types sit behind a pointer. Copies of a PropertyType share
// the nested one instead of duplicating it.
std::shared_ptr<PropertyType> share(PropertyType t) { return std::make_shared<PropertyType>(std::move(t)); }

PropertyType make(PropertyKind kind) {
  PropertyType t;
  t.kind = kind;
  return t;
}

}  // namespace

// Property types

namespace prop {
PropertyType Int8() { return make(PropertyKind::Int8); }
PropertyType Int16() { return make(PropertyKind::Int16); }
PropertyType Int32() { return make(PropertyKind::Int); }
PropertyType Int64() { return make(PropertyKind::Int64); }
PropertyType UInt8(UEnum* enumeration) {
  PropertyType t = make(PropertyKind::Byte);
  t.enumeration = enumeration;
  return t;
}
PropertyType UInt16() { return make(PropertyKind::UInt16); }
PropertyType UInt32() { return make(PropertyKind::UInt32); }
PropertyType UInt64() { return make(PropertyKind::UInt64); }
PropertyType Float() { return make(PropertyKind::Float); }
PropertyType Double() { return make(PropertyKind::Double); }
PropertyType Bool() { return make(PropertyKind::Bool); }
// Neighbouring bools with equal storage_bytes are packed together: nine of BitBool(1) take two
// bytes, the ninth opening the second one.
PropertyType BitBool(std::uint8_t storage_bytes) {
  PropertyType t = make(PropertyKind::Bool);
  t.bitfield = true;
  t.bit_storage = storage_bytes;
  return t;
}
PropertyType Str() { return make(PropertyKind::Str); }
PropertyType AnsiStr() { return make(PropertyKind::AnsiStr); }
PropertyType Name() { return make(PropertyKind::Name); }
PropertyType Text() { return make(PropertyKind::Text); }
PropertyType Object(UClass* cls) {
  PropertyType t = make(PropertyKind::Object);
  t.cls = cls;
  return t;
}
// Stored as meta_class, not cls, because create_property sets the property class of this kind
// itself.
PropertyType Class(UClass* meta_class) {
  PropertyType t = make(PropertyKind::Class);
  t.meta_class = meta_class;
  return t;
}
PropertyType Weak(UClass* cls) {
  PropertyType t = make(PropertyKind::Weak);
  t.cls = cls;
  return t;
}
PropertyType Lazy(UClass* cls) {
  PropertyType t = make(PropertyKind::Lazy);
  t.cls = cls;
  return t;
}
PropertyType Soft(UClass* cls) {
  PropertyType t = make(PropertyKind::Soft);
  t.cls = cls;
  return t;
}
PropertyType SoftClass(UClass* meta_class) {
  PropertyType t = make(PropertyKind::SoftClass);
  t.meta_class = meta_class;
  return t;
}
// Unlike the object kinds, a null class here is passed on as it is, with no default put in its
// place.
PropertyType Interface(UClass* interface_class) {
  PropertyType t = make(PropertyKind::Interface);
  t.cls = interface_class;
  return t;
}
PropertyType Struct(UScriptStruct* script_struct) {
  PropertyType t = make(PropertyKind::Struct);
  t.script_struct = script_struct;
  return t;
}
PropertyType Array(PropertyType inner) {
  PropertyType t = make(PropertyKind::Array);
  t.inner = share(std::move(inner));
  return t;
}
PropertyType Map(PropertyType key, PropertyType value) {
  PropertyType t = make(PropertyKind::Map);
  t.inner = share(std::move(key));
  t.value = share(std::move(value));
  return t;
}
PropertyType Set(PropertyType element) {
  PropertyType t = make(PropertyKind::Set);
  t.inner = share(std::move(element));
  return t;
}
PropertyType Enum(UEnum* enumeration, PropertyType underlying) {
  PropertyType t = make(PropertyKind::Enum);
  t.enumeration = enumeration;
  t.inner = share(std::move(underlying));
  return t;
}
PropertyType Delegate(UFunction* signature) {
  PropertyType t = make(PropertyKind::Delegate);
  t.signature = signature;
  return t;
}
PropertyType MulticastInline(UFunction* signature) {
  PropertyType t = make(PropertyKind::MulticastInline);
  t.signature = signature;
  // Travels in the type's own flags, which create_property merges in, as the delegate's shape does
  // not imply it.
  t.flags = CPF_BlueprintAssignable;
  return t;
}
PropertyType MulticastSparse(UFunction* signature) {
  PropertyType t = make(PropertyKind::MulticastSparse);
  t.signature = signature;
  t.flags = CPF_BlueprintAssignable;
  return t;
}
}  // namespace prop

// Functions

FunctionBuilder::FunctionBuilder(std::wstring name) : name_(std::move(name)) {}

// Adds to the flags already held, which begin with FUNC_Public; there is no way to take one out
// again.
FunctionBuilder& FunctionBuilder::Flags(EFunctionFlags flags) {
  flags_ = flags_ | flags;
  return *this;
}
// Parameters are laid out in the order of these calls, the return value included, so the order
// decides the offsets in the parameter block.
FunctionBuilder& FunctionBuilder::Param(std::wstring name, PropertyType type) {
  params_.push_back({std::move(name), std::move(type), CPF_Parm});
  return *this;
}
FunctionBuilder& FunctionBuilder::OutParam(std::wstring name, PropertyType type) {
  params_.push_back({std::move(name), std::move(type), CPF_Parm | CPF_OutParm});
  return *this;
}
// Carries the out flag as well, so a function with such a parameter is marked FUNC_HasOutParms
// even though the parameter is const.
FunctionBuilder& FunctionBuilder::ConstRefParam(std::wstring name, PropertyType type) {
  params_.push_back({std::move(name), std::move(type), CPF_Parm | CPF_OutParm | CPF_ReferenceParm | CPF_ConstParm});
  return *this;
}
FunctionBuilder& FunctionBuilder::Return(PropertyType type) {
  params_.push_back({L"ReturnValue", std::move(type), CPF_Parm | CPF_OutParm | CPF_ReturnParm});
  return *this;
}
FunctionBuilder& FunctionBuilder::Body(NativeBody body) {
  body_ = std::move(body);
  return *this;
}

// Leaves the builder unchanged, so it can be used again to construct another function. Parameters
// are laid out like struct members, which makes the function's struct size the size of its
// parameter block.
UFunction* FunctionBuilder::Build(UObject* outer, UClass* function_class) const {
  std::lock_guard lock(world_mutex());
  ensure_object_system();
  if (!function_class) function_class = UFunction::StaticClass();
  auto* f = static_cast<UFunction*>(construct_object(function_class, outer, FName(std::wstring_view(name_)),
                                                     RF_Public | RF_MarkAsNative, nullptr, false));
  Layout layout;
  MemberLinker linker{f};
  std::uint8_t num_parms = 0;
  // Means that there is no return value. Offset 0 cannot serve for that, since a function with
  // only a return value has it there.
  std::uint16_t return_offset = 0xFFFF;
  bool has_out = false;
  for (const Parameter& param : params_) {
    FProperty* p = create_property(param.name, param.type, f, true, &layout, param.flags);
    linker.add(p);
    // Counts the return value along with the parameters.
    ++num_parms;
    if (param.flags & CPF_ReturnParm) return_offset = static_cast<std::uint16_t>(p->GetOffset_Internal());
    if (param.flags & CPF_OutParm) has_out = true;
  }
  // A function's chain ends at its last parameter. ParamBlock walks this chain and relies on it
  // holding nothing else.
  linker.finish(nullptr);
  // Example: a Float parameter and a Bool return value sit at 0 and 4, so the offset ends at 5 and
  // the size becomes 8, with the return offset at 4.
  const std::int32_t size = align_up(layout.offset, layout.min_alignment);
  set_struct_layout(f, size, layout.min_alignment);
  ObjectSystemAccess::num_parms(f) = num_parms;
  ObjectSystemAccess::parms_size(f) = static_cast<std::uint16_t>(size);
  ObjectSystemAccess::return_value_offset(f) = return_offset;
  EFunctionFlags flags = flags_;
  if (has_out) flags = flags | FUNC_HasOutParms;
  // A function without a body, such as a delegate signature, gets neither the native flag nor an
  // entry point here.
  if (body_) {
    flags = flags | FUNC_Native;
    set_native_body(f, body_);
    f->SetFuncPtr(bound_native_function(f));
  }
  ObjectSystemAccess::function_flags(f) = flags;
  return f;
}

// Adds the suffix to the name, so OnDeath becomes OnDeath__DelegateSignature. Parameters go in
// through Param, so none of them is an out-parameter.
UFunction* DelegateSignature(std::wstring name, UObject* outer,
                             std::vector<std::pair<std::wstring, PropertyType>> params, bool multicast) {
  FunctionBuilder b(name + L"__DelegateSignature");
  b.Flags(multicast ? FUNC_Delegate | FUNC_MulticastDelegate : FUNC_Delegate);
  for (auto& [n, t] : params) b.Param(n, t);
  return b.Build(outer, UDelegateFunction::StaticClass());
}

// Classes

ClassBuilder::ClassBuilder(std::wstring name, UClass* super, std::wstring package)
    : name_(std::move(name)), super_(super), package_(std::move(package)) {}

ClassBuilder& ClassBuilder::Flags(EClassFlags flags) {
  flags_ = flags_ | flags;
  return *this;
}
ClassBuilder& ClassBuilder::CastFlags(EClassCastFlags flags) {
  cast_flags_ |= flags;
  return *this;
}
ClassBuilder& ClassBuilder::Property(std::wstring name, PropertyType type) {
  properties_.emplace_back(std::move(name), std::move(type));
  return *this;
}
ClassBuilder& ClassBuilder::Function(FunctionBuilder function) {
  functions_.push_back(std::move(function));
  return *this;
}
ClassBuilder& ClassBuilder::Implements(UClass* interface_class) {
  interfaces_.push_back(interface_class);
  return *this;
}
ClassBuilder& ClassBuilder::MetaClass(UClass* class_class) {
  meta_class_ = class_class;
  return *this;
}
ClassBuilder& ClassBuilder::GeneratedBy(UObject* blueprint) {
  generated_by_ = blueprint;
  return *this;
}
ClassBuilder& ClassBuilder::Defaults(std::function<void(UObject*)> defaults) {
  defaults_ = std::move(defaults);
  return *this;
}

// The order matters: the super is set first, then properties are laid out and linked, functions
// are appended behind them, and the default object comes last, because it needs the finished
// layout. The mutex has to be recursive, since FunctionBuilder::Build locks it again while it is
// held here.
UClass* ClassBuilder::Build() {
  std::lock_guard lock(world_mutex());
  ensure_object_system();
  UClass* super = super_ ? super_ : UObject::StaticClass();
  UPackage* package = find_or_create_package(package_);
  UClass* meta = meta_class_ ? meta_class_ : UClass::StaticClass();
  auto* cls = static_cast<UClass*>(construct_object(meta, package, FName(std::wstring_view(name_)),
                                                    RF_Public | RF_Standalone | RF_MarkAsNative, nullptr, false));
  ObjectSystemAccess::super(cls) = super;
  // Only these three flags pass from super to subclass; others have to be given through Flags.
  const EClassFlags inherited =
      static_cast<EClassFlags>(super->GetClassFlags() & (CLASS_Transient | CLASS_Config | CLASS_DefaultConfig));
  EClassFlags flags = flags_ | inherited | CLASS_Constructed;
  // Finding the prefix at position 0 means the package starts with it: /Script/Game makes a native
  // class, /Game/UI/WBP_Menu one compiled from a blueprint.
  if (package_.rfind(L"/Script/", 0) == 0)
    flags = flags | CLASS_Native;
  else
    flags = flags | CLASS_CompiledFromBlueprint;
  ObjectSystemAccess::class_flags(cls) = flags;
  // Cast flags are inherited in full, so a quick cast test for a super class also succeeds for
  // this one.
  ObjectSystemAccess::cast_flags(cls) = super->GetClassCastFlags() | cast_flags_;
  ObjectSystemAccess::class_within(cls) = super->GetClassWithin() ? super->GetClassWithin() : UObject::StaticClass();
  ObjectSystemAccess::generated_by(cls) = generated_by_;

  Layout layout;
  // Own members start where the super ends. After a super of 40 bytes aligned to 8, a Float lands
  // at 40 and an Object at 48, and the class is 56 bytes.
  layout.offset = super->GetPropertiesSize();
  // Keeps the alignment at 1 or more, because align_up divides by it.
  layout.min_alignment = std::max(super->GetMinAlignment(), 1);
  MemberLinker linker{cls};
  for (auto& [name, type] : properties_) linker.add(create_property(name, type, cls, true, &layout, 0));
  linker.finish(super);
  set_struct_layout(cls, align_up(layout.offset, layout.min_alignment), layout.min_alignment);

  // Points at the link to be filled next rather than at an object, so the first function needs no
  // special case. It is taken after the properties are linked, as it may depend on the last one.
  UField** tail = linker.child_tail();
  for (const FunctionBuilder& fb : functions_) {
    UFunction* f = fb.Build(cls);
    *tail = f;
    tail = &ObjectSystemAccess::next(f);
    // The children list gives the order, while this map serves lookups by name; a function needs
    // to be in both.
    cls->AddFunctionToFunctionMap(f, f->GetFName());
  }
  // The interface's pointer offset is 0, and the last member marks it as implemented by a
  // blueprint when the package is not under /Script/.
  for (UClass* i : interfaces_)
    cls->GetInterfaces().Add(FImplementedInterface{i, 0, !package_.starts_with(L"/Script/")});
  // Stored before the default object is created, so that run_class_defaults can find it when that
  // object is made.
  if (defaults_) class_defaults()[cls] = defaults_;
  cls->CreateDefaultObject();
  return cls;
}

// Structs and enums

StructBuilder::StructBuilder(std::wstring name, std::wstring package)
    : name_(std::move(name)), package_(std::move(package)) {}
StructBuilder& StructBuilder::Super(UScriptStruct* super) {
  super_ = super;
  return *this;
}
StructBuilder& StructBuilder::Property(std::wstring name, PropertyType type) {
  properties_.emplace_back(std::move(name), std::move(type));
  return *this;
}

// Works like the class version, without functions or a default object. The super's members come
// first and its alignment is taken over as the starting minimum.
UScriptStruct* StructBuilder::Build() {
  std::lock_guard lock(world_mutex());
  ensure_object_system();
  UPackage* package = find_or_create_package(package_);
  auto* s = static_cast<UScriptStruct*>(construct_object(UScriptStruct::StaticClass(), package,
                                                         FName(std::wstring_view(name_)), RF_Public | RF_MarkAsNative,
                                                         nullptr, false));
  ObjectSystemAccess::super(s) = super_;
  Layout layout;
  if (super_) {
    layout.offset = super_->GetStructureSize();
    layout.min_alignment = super_->GetMinAlignment();
  }
  MemberLinker linker{s};
  for (auto& [name, type] : properties_) linker.add(create_property(name, type, s, true, &layout, 0));
  linker.finish(super_);
  // A struct without members would come out as 0 bytes; like an empty C++ struct it gets 1.
  set_struct_layout(s, std::max(align_up(layout.offset, layout.min_alignment), 1), layout.min_alignment);
  EStructFlags flags = STRUCT_Native;
  // Needs the finished chain, inherited members included. Properties of this struct type are
  // judged by the same test in shape_of.
  if (struct_is_pod(s)) flags = static_cast<EStructFlags>(flags | STRUCT_IsPlainOldData | STRUCT_ZeroConstructor);
  ObjectSystemAccess::struct_flags(s) = flags;
  return s;
}

EnumBuilder::EnumBuilder(std::wstring name, std::wstring package, ECppForm form)
    : name_(std::move(name)), package_(std::move(package)), form_(form) {}
EnumBuilder& EnumBuilder::Value(std::wstring entry, std::int64_t value) {
  values_.emplace_back(std::move(entry), value);
  return *this;
}

// Writes the entries in the order given and appends one for the maximum. For an enum class EMode
// with Off = 0 and On = 5, the names are EMode::Off, EMode::On and EMode::EMode_MAX, the last with
// the value 6.
UEnum* EnumBuilder::Build() {
  std::lock_guard lock(world_mutex());
  ensure_object_system();
  UPackage* package = find_or_create_package(package_);
  auto* e = static_cast<UEnum*>(construct_object(UEnum::StaticClass(), package, FName(std::wstring_view(name_)),
                                                 RF_Public | RF_MarkAsNative, nullptr, false));
  auto& names = ObjectSystemAccess::enum_names(e);
  const std::wstring prefix = form_ == ECppForm::Regular ? L"" : name_ + L"::";
  // Starts at 0, so an enum that is empty or has only negative values gets a maximum of 0.
  std::int64_t max = 0;
  for (auto& [entry, value] : values_) {
    names.Add(TPair<FName, std::int64_t>{FName(std::wstring_view(prefix + entry)), value});
    max = std::max(max, value + 1);
  }
  names.Add(TPair<FName, std::int64_t>{FName(std::wstring_view(prefix + name_ + L"_MAX")), max});
  ObjectSystemAccess::enum_cpp_type(e) = FString(std::wstring_view(name_));
  ObjectSystemAccess::enum_cpp_form(e) = form_;
  return e;
}

// Objects

UObject* NewObject(const UClass* cls, UObject* outer, std::wstring_view name, EObjectFlags flags,
                   UObject* template_object) {
  return construct_object(cls, outer, name.empty() ? NAME_None : FName(name), flags, template_object, true);
}

void DestroyObject(UObject* object) { destroy_object(object, true); }

void SetObjectClass(UObject* object, UClass* cls) {
  std::lock_guard lock(world_mutex());
  // Values are destroyed by the class they were made with: a changed class must not see them.
  for (FProperty* p = object->GetClass() ? object->GetClass()->GetPropertyLink() : nullptr; p;
       p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->DestroyValue(p->ContainerPtrToValuePtr<void>(object, i));
  // Switched between the two walks, so that each one uses the property chain of the class it deals
  // with. Fixed-size array members are handled element by element in both.
  ObjectSystemAccess::cls(object) = cls;
  // A null class has no properties to initialise.
  if (!cls) return;
  for (FProperty* p = cls->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->InitializeValue(p->ContainerPtrToValuePtr<void>(object, i));
}

UPackage* Package(std::wstring_view name) { return find_or_create_package(name); }

UClass* FindClass(std::wstring_view path) {
  return static_cast<UClass*>(UObjectGlobals::FindObject(UClass::StaticClass(), nullptr, path));
}

// Reads through the property's masks, so it works for a bitfield bool, whose byte also holds other
// bools; a plain reference to the byte would not. The property must exist, because the lookup
// result is used unchecked.
bool GetBool(UObject* object, const wchar_t* property) {
  auto* p = static_cast<FBoolProperty*>(object->GetPropertyByNameInChain(property));
  return p->GetPropertyValue(p->ContainerPtrToValuePtr<void>(object));
}

// Goes through the property for the same reason: only the bits of its mask change and the
// neighbouring bools keep their values.
void SetBool(UObject* object, const wchar_t* property, bool value) {
  auto* p = static_cast<FBoolProperty*>(object->GetPropertyByNameInChain(property));
  p->SetPropertyValue(p->ContainerPtrToValuePtr<void>(object), value);
}

// With no function or no parameters nothing is allocated and data() stays null. Zeroing comes
// before initialisation, so padding and types that rely on zeroed memory start out defined.
ParamBlock::ParamBlock(UFunction* function) : function_(function) {
  if (!function || function->GetParmsSize() == 0) return;
  data_ = FMemory::Malloc(function->GetParmsSize(), 16);
  std::memset(data_, 0, function->GetParmsSize());
  for (FProperty* p = function->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    p->InitializeValue(p->ContainerPtrToValuePtr<void>(data_));
}

// Values are destroyed before the memory is freed, because strings and containers among the
// parameters own allocations of their own.
ParamBlock::~ParamBlock() {
  if (!data_) return;
  for (FProperty* p = function_->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    p->DestroyValue(p->ContainerPtrToValuePtr<void>(data_));
  FMemory::Free(data_);
}

void* ParamBlock::Address(const wchar_t* name) {
  // Only looks the name up and does not add it to the name table. A name that is unknown there
  // matches no parameter and ends in the exception.
  FName wanted(name, FNAME_Find);
  for (FProperty* p = function_->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    if (p->GetFName() == wanted) return p->ContainerPtrToValuePtr<void>(data_);
  throw std::out_of_range("no parameter of that name");
}

// The order is fill, run, read, with one block alive throughout, so read sees the out-parameters
// and the return value before they are destroyed. The result says whether the function was found,
// not what it returned.
bool Call(UObject* object, const wchar_t* function, const std::function<void(ParamBlock&)>& fill,
          const std::function<void(ParamBlock&)>& read) {
  UFunction* f = object ? object->GetFunctionByNameInChain(function) : nullptr;
  if (!f) return false;
  ParamBlock params(f);
  if (fill) fill(params);
  object->ProcessEvent(f, params.data());
  if (read) read(params);
  return true;
}

std::int32_t Broadcast(UObject* owner, const wchar_t* delegate, const std::function<void(ParamBlock&)>& fill) {
  // The cast yields null for a missing property and for one that is not a multicast delegate, so
  // both cases return 0.
  auto* p = CastField<FMulticastDelegateProperty>(owner ? owner->GetPropertyByNameInChain(delegate) : nullptr);
  if (!p) return 0;
  const FMulticastScriptDelegate* list = p->GetMulticastDelegate(p->ContainerPtrToValuePtr<void>(owner));
  // With nothing bound, no parameter block is made and fill does not run.
  if (!list || !list->IsBound()) return 0;
  ParamBlock params(p->GetSignatureFunction());
  if (fill) fill(params);
  return list->ProcessMulticastDelegate(params.data());
}

// Ids count up from 1 and are not reused, so an old id cannot remove a newer listener.
int AddConstructionListener(ConstructionListener listener) {
  auto& l = listeners();
  platform::MutexLock lock(l.mutex);
  const int id = l.next_id++;
  l.list.emplace_back(id, std::move(listener));
  return id;
}

// An unknown id leaves the list unchanged; the remaining listeners keep their order.
void RemoveConstructionListener(int id) {
  auto& l = listeners();
  platform::MutexLock lock(l.mutex);
  l.list.erase(std::remove_if(l.list.begin(), l.list.end(), [id](auto& p) { return p.first == id; }), l.list.end());
}

// Host parts

void notify_object_constructed(UObject* object) {
  // Listeners are copied under the lock and called after it is released, so one may add or remove
  // listeners without locking the mutex a second time. Such changes take effect at the next
  // construction; a listener removed during this round is still called.
  std::vector<ConstructionListener> copy;
  {
    auto& l = listeners();
    platform::MutexLock lock(l.mutex);
    for (auto& [id, listener] : l.list) copy.push_back(listener);
  }
  for (auto& l : copy) l(object);
  notify_constructed_callbacks(object);
}

void run_class_defaults(UClass* cls, UObject* default_object) {
  // A copy, so the call below does not depend on the map entry and happens after the lock taken
  // here is released. A class without defaults has no entry and nothing runs.
  std::function<void(UObject*)> defaults;
  {
    std::lock_guard lock(world_mutex());
    auto it = class_defaults().find(cls);
    if (it != class_defaults().end()) defaults = it->second;
  }
  if (defaults) defaults(default_object);
}

// Drops what is kept beside the objects and refers to them, so that a new world starts without the
// defaults, hooks and asset entries of the old one. Construction listeners are not touched and
// stay registered.
void clear_world_side_tables() {
  class_defaults().clear();
  clear_function_hooks();
  clear_asset_entries();
  forget_demo_world();
}

}  // namespace simhost
