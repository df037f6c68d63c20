#pragma once
// Building a world of objects for the simulated engine: classes with properties and functions
// with native bodies, structs, enums, delegate signatures, objects, and their destruction.
//
//   UClass* hero = ClassBuilder(L"Hero", actor)
//       .Property(L"Health", prop::Float())
//       .Property(L"bAlive", prop::BitBool())
//       .Function(FunctionBuilder(L"Heal").Param(L"Amount", prop::Float()).Body(
//           [](UObject* self, FFrame& frame, void*) {
//             Value<float>(self, L"Health") += frame.Param<float>(L"Amount");
//           }))
//       .Build();
//   UObject* h = NewObject(hero, level, L"Hero_0");
//   Call(h, L"Heal", [](ParamBlock& p) { p.Get<float>(L"Amount") = 5; });
//   DestroyObject(h);  // its memory is unreadable from now on
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/property.h"
#include "sdk/uobject.h"
#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"

namespace simhost {

// The type of a property, with what it refers to.
struct PropertyType {
  PropertyKind kind = PropertyKind::Int;
  std::uint64_t flags = 0;        // added to the flags the kind implies
  std::int32_t array_dim = 1;     // a fixed-size array member when above 1
  bool bitfield = false;          // bools: one bit of a bitfield, shared with the neighbouring bitfield bools
  std::uint8_t bit_storage = 1;   // bitfield bools: the bytes of the bitfield's storage (uint8, uint16, uint32, uint64)
  std::uint32_t array_flags = 0;  // arrays: bit 0, the array is kept in a memory image
  UClass* cls = nullptr;          // object, class, weak, soft, interface: the class referred to
  UClass* meta_class = nullptr;   // class and soft class properties
  UScriptStruct* script_struct = nullptr;
  UEnum* enumeration = nullptr;  // byte and enum properties
  UFunction* signature = nullptr;
  std::shared_ptr<PropertyType> inner;  // array inner, map key, set element, enum underlying
  std::shared_ptr<PropertyType> value;  // map value

  PropertyType& Flags(std::uint64_t f) {
    flags |= f;
    return *this;
  }
  PropertyType& Dim(std::int32_t n) {
    array_dim = n;
    return *this;
  }
  // An array kept in a memory image: its capacity follows FMemoryImageAllocator.
  PropertyType& InMemoryImage() {
    array_flags |= 1u;
    return *this;
  }
};

namespace prop {
PropertyType Int8();
PropertyType Int16();
PropertyType Int32();
PropertyType Int64();
PropertyType UInt8(UEnum* enumeration = nullptr);  // the engine's byte property
PropertyType UInt16();
PropertyType UInt32();
PropertyType UInt64();
PropertyType Float();
PropertyType Double();
PropertyType Bool();  // a whole byte
// One bit of a bitfield whose storage is storage_bytes wide (uint8 : 1 by default; 4 for a
// uint32 bitfield, whose bits 8 and up are in its later bytes).
PropertyType BitBool(std::uint8_t storage_bytes = 1);
PropertyType Str();
PropertyType AnsiStr();
PropertyType Name();
PropertyType Text();
PropertyType Object(UClass* cls = nullptr);
PropertyType Class(UClass* meta_class = nullptr);
PropertyType Weak(UClass* cls = nullptr);
PropertyType Lazy(UClass* cls = nullptr);
PropertyType Soft(UClass* cls = nullptr);
PropertyType SoftClass(UClass* meta_class = nullptr);
PropertyType Interface(UClass* interface_class);
PropertyType Struct(UScriptStruct* script_struct);
PropertyType Array(PropertyType inner);
PropertyType Map(PropertyType key, PropertyType value);
PropertyType Set(PropertyType element);
PropertyType Enum(UEnum* enumeration, PropertyType underlying = UInt8());
PropertyType Delegate(UFunction* signature);
PropertyType MulticastInline(UFunction* signature);
PropertyType MulticastSparse(UFunction* signature);
}  // namespace prop

class FunctionBuilder {
 public:
  explicit FunctionBuilder(std::wstring name);
  FunctionBuilder& Flags(EFunctionFlags flags);
  FunctionBuilder& Param(std::wstring name, PropertyType type);
  // Passed by reference and written back (the engine's out-parameters).
  FunctionBuilder& OutParam(std::wstring name, PropertyType type);
  FunctionBuilder& ConstRefParam(std::wstring name, PropertyType type);
  FunctionBuilder& Return(PropertyType type);
  // A native body; the function gets FUNC_Native and the host's native entry point.
  FunctionBuilder& Body(NativeBody body);

  // A free-standing function object (delegate signatures): outer is usually a class or package.
  UFunction* Build(UObject* outer, UClass* function_class = nullptr) const;

 private:
  friend class ClassBuilder;
  struct Parameter {
    std::wstring name;
    PropertyType type;
    std::uint64_t flags;
  };
  std::wstring name_;
  EFunctionFlags flags_ = FUNC_Public;
  std::vector<Parameter> params_;
  NativeBody body_;
};

// A delegate signature function named "<Name>__DelegateSignature".
UFunction* DelegateSignature(std::wstring name, UObject* outer,
                             std::vector<std::pair<std::wstring, PropertyType>> params, bool multicast = true);

class ClassBuilder {
 public:
  // package: the class's package ("/Script/Engine", "/Game/UI/WBP_Menu").
  ClassBuilder(std::wstring name, UClass* super, std::wstring package = L"/Script/Game");
  ClassBuilder& Flags(EClassFlags flags);
  ClassBuilder& CastFlags(EClassCastFlags flags);
  ClassBuilder& Property(std::wstring name, PropertyType type);
  ClassBuilder& Function(FunctionBuilder function);
  ClassBuilder& Implements(UClass* interface_class);
  // The class of the class object (e.g. a blueprint-generated class); default "Class".
  ClassBuilder& MetaClass(UClass* class_class);
  ClassBuilder& GeneratedBy(UObject* blueprint);
  // Runs on the class default object when it is made (before any instance).
  ClassBuilder& Defaults(std::function<void(UObject*)> defaults);
  UClass* Build();

 private:
  std::wstring name_;
  UClass* super_;
  std::wstring package_;
  EClassFlags flags_ = CLASS_None;
  EClassCastFlags cast_flags_ = 0;
  std::vector<std::pair<std::wstring, PropertyType>> properties_;
  std::vector<FunctionBuilder> functions_;
  std::vector<UClass*> interfaces_;
  UClass* meta_class_ = nullptr;
  UObject* generated_by_ = nullptr;
  std::function<void(UObject*)> defaults_;
};

class StructBuilder {
 public:
  StructBuilder(std::wstring name, std::wstring package = L"/Script/Game");
  StructBuilder& Super(UScriptStruct* super);
  StructBuilder& Property(std::wstring name, PropertyType type);
  UScriptStruct* Build();

 private:
  std::wstring name_;
  std::wstring package_;
  UScriptStruct* super_ = nullptr;
  std::vector<std::pair<std::wstring, PropertyType>> properties_;
};

class EnumBuilder {
 public:
  EnumBuilder(std::wstring name, std::wstring package = L"/Script/Game", ECppForm form = ECppForm::EnumClass);
  // Entries are stored as "Name::Entry" (namespaced forms), as the engine keeps them.
  EnumBuilder& Value(std::wstring entry, std::int64_t value);
  UEnum* Build();

 private:
  std::wstring name_;
  std::wstring package_;
  ECppForm form_;
  std::vector<std::pair<std::wstring, std::int64_t>> values_;
};

// Objects.
UObject* NewObject(const UClass* cls, UObject* outer = nullptr, std::wstring_view name = {},
                   EObjectFlags flags = RF_NoFlags, UObject* template_object = nullptr);
void DestroyObject(UObject* object);
// Overwrites the object's class pointer (null allowed), for tests of code that must cope with
// objects whose header is not what it should be. The object keeps its memory and values.
void SetObjectClass(UObject* object, UClass* cls);
UPackage* Package(std::wstring_view name);
UClass* FindClass(std::wstring_view path);

// The value of a named property of an object (the property must exist and have that type).
template <class T>
T& Value(UObject* object, const wchar_t* property) {
  return *static_cast<T*>(object->GetValuePtrByPropertyNameInChain(property));
}
bool GetBool(UObject* object, const wchar_t* property);
void SetBool(UObject* object, const wchar_t* property, bool value);

// A function's parameter block: zeroed, each parameter initialised, and destroyed at the end.
class ParamBlock {
 public:
  explicit ParamBlock(UFunction* function);
  ~ParamBlock();
  ParamBlock(const ParamBlock&) = delete;
  ParamBlock& operator=(const ParamBlock&) = delete;
  void* data() { return data_; }
  UFunction* function() const { return function_; }
  void* Address(const wchar_t* name);
  template <class T>
  T& Get(const wchar_t* name) {
    return *static_cast<T*>(Address(name));
  }
  template <class T>
  T& ReturnValue() {
    return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(data_) + function_->GetReturnValueOffset());
  }

 private:
  UFunction* function_;
  void* data_ = nullptr;
};

// ProcessEvent of the named function with parameters filled by fill; false when the object has
// no such function.
bool Call(UObject* object, const wchar_t* function, const std::function<void(ParamBlock&)>& fill = {},
          const std::function<void(ParamBlock&)>& read = {});

// Broadcasts the named multicast delegate of the object (inline or sparse) with a parameter block
// of its signature filled by fill. Returns how many bindings were called.
std::int32_t Broadcast(UObject* owner, const wchar_t* delegate, const std::function<void(ParamBlock&)>& fill = {});

// Listeners of every construction (tests).
using ConstructionListener = std::function<void(UObject*)>;
int AddConstructionListener(ConstructionListener listener);
void RemoveConstructionListener(int id);

}  // namespace simhost

namespace simhost {

// An asset the registry knows before it is loaded. load makes the asset (and what comes with it,
// such as a generated class) the first time someone asks for it, and returns the asset.
struct AssetListing {
  std::wstring package;        // "/Game/UI/WBP_Menu"
  std::wstring asset_name;     // "WBP_Menu"
  std::wstring class_package;  // "/Script/UMGEditor"
  std::wstring class_name;     // "WidgetBlueprint"
  std::function<UObject*()> load;
};
void RegisterAsset(AssetListing listing);
// Whether the registry made the asset already.
bool IsAssetLoaded(std::wstring_view object_path);

}  // namespace simhost
