#pragma once
// Properties: the descriptors of values inside objects, structs and parameter blocks.
//
// From engine 4.25 on a property is an FField (not an object): 0 vtable, 8 field class, 16 owner
// (a pointer and a flag telling an object from a field), 32 next field, 40 name, 48 flags, then the
// property part at 56. From 5.3 the owner is one pointer whose lowest bit is that flag, so next,
// name and flags move to 24, 32 and 40 and the property part to 48. Before 4.25 a property is an
// object (a UField whose class is e.g. "IntProperty"), the property part following the UField at
// 48. All are reached through FField/FProperty pointers; the accessors below read the layout of the
// engine version the host runs as (the C++ members of FField are the 4.25 to 5.2 layout).
#include <cstdint>
#include <string>

#include "sdk/containers.h"
#include "sdk/ftext.h"
#include "sdk/name.h"
#include "sdk/uobject.h"

class FNumericProperty;

enum EPropertyFlags : std::uint64_t {
  CPF_None = 0,
  CPF_Edit = 0x0000000000000001ull,
  CPF_ConstParm = 0x0000000000000002ull,
  CPF_BlueprintVisible = 0x0000000000000004ull,
  CPF_ExportObject = 0x0000000000000008ull,
  CPF_BlueprintReadOnly = 0x0000000000000010ull,
  CPF_Net = 0x0000000000000020ull,
  CPF_EditFixedSize = 0x0000000000000040ull,
  CPF_Parm = 0x0000000000000080ull,
  CPF_OutParm = 0x0000000000000100ull,
  CPF_ZeroConstructor = 0x0000000000000200ull,
  CPF_ReturnParm = 0x0000000000000400ull,
  CPF_DisableEditOnTemplate = 0x0000000000000800ull,
  CPF_Transient = 0x0000000000002000ull,
  CPF_Config = 0x0000000000004000ull,
  CPF_DisableEditOnInstance = 0x0000000000010000ull,
  CPF_EditConst = 0x0000000000020000ull,
  CPF_GlobalConfig = 0x0000000000040000ull,
  CPF_InstancedReference = 0x0000000000080000ull,
  CPF_DuplicateTransient = 0x0000000000200000ull,
  CPF_SaveGame = 0x0000000001000000ull,
  CPF_NoClear = 0x0000000002000000ull,
  CPF_ReferenceParm = 0x0000000008000000ull,
  CPF_BlueprintAssignable = 0x0000000010000000ull,
  CPF_Deprecated = 0x0000000020000000ull,
  CPF_IsPlainOldData = 0x0000000040000000ull,
  CPF_RepSkip = 0x0000000080000000ull,
  CPF_RepNotify = 0x0000000100000000ull,
  CPF_Interp = 0x0000000200000000ull,
  CPF_NonTransactional = 0x0000000400000000ull,
  CPF_EditorOnly = 0x0000000800000000ull,
  CPF_NoDestructor = 0x0000001000000000ull,
  CPF_AutoWeak = 0x0000004000000000ull,
  CPF_ContainsInstancedReference = 0x0000008000000000ull,
  CPF_AssetRegistrySearchable = 0x0000010000000000ull,
  CPF_SimpleDisplay = 0x0000020000000000ull,
  CPF_AdvancedDisplay = 0x0000040000000000ull,
  CPF_Protected = 0x0000080000000000ull,
  CPF_BlueprintCallable = 0x0000100000000000ull,
  CPF_BlueprintAuthorityOnly = 0x0000200000000000ull,
  CPF_TextExportTransient = 0x0000400000000000ull,
  CPF_NonPIEDuplicateTransient = 0x0000800000000000ull,
  CPF_ExposeOnSpawn = 0x0001000000000000ull,
  CPF_PersistentInstance = 0x0002000000000000ull,
  CPF_UObjectWrapper = 0x0004000000000000ull,
  CPF_HasGetValueTypeHash = 0x0008000000000000ull,
  CPF_NativeAccessSpecifierPublic = 0x0010000000000000ull,
  CPF_NativeAccessSpecifierProtected = 0x0020000000000000ull,
  CPF_NativeAccessSpecifierPrivate = 0x0040000000000000ull,
  CPF_SkipSerialization = 0x0080000000000000ull,
};
constexpr EPropertyFlags operator|(EPropertyFlags a, EPropertyFlags b) {
  return static_cast<EPropertyFlags>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}

// The class of a field (4.25 and later): a name, an id bit, the cast flags of the class and its
// supers, and the super class.
class OSTREL_HOST_API FFieldClass {
 public:
  FFieldClass(const wchar_t* name, std::uint64_t id, std::uint64_t cast_flags, FFieldClass* super_class);
  FName GetFName() const { return Name; }
  std::wstring GetName() const { return Name.ToString(); }
  std::uint64_t GetId() const { return Id; }
  std::uint64_t GetCastFlags() const { return CastFlags; }
  bool HasAnyCastFlags(std::uint64_t flags) const { return (CastFlags & flags) != 0; }
  FFieldClass* GetSuperClass() const { return SuperClass; }
  bool IsChildOf(const FFieldClass* other) const;

 private:
  FName Name;
  std::uint64_t Id;
  std::uint64_t CastFlags;
  [[maybe_unused]] std::uint32_t ClassFlags = 0;
  FFieldClass* SuperClass;
  [[maybe_unused]] void* DefaultObject = nullptr;
  [[maybe_unused]] void* ConstructFn = nullptr;
};

// A field's owner: an object (a struct or function) or another field (an array's inner property).
struct FFieldVariant {
  void* Container = nullptr;
  bool bIsUObject = false;
};

// The property part, the same in both layouts.
struct FPropertyCore {
  std::int32_t ArrayDim = 1;
  std::int32_t ElementSize = 0;
  std::uint64_t PropertyFlags = 0;
  std::uint16_t RepIndex = 0;
  std::uint8_t BlueprintReplicationCondition = 0;
  std::int32_t Offset_Internal = 0;
  FName RepNotifyFunc;
  FProperty* PropertyLinkNext = nullptr;
  FProperty* NextRef = nullptr;
  FProperty* DestructorLinkNext = nullptr;
  FProperty* PostConstructLinkNext = nullptr;
};
static_assert(sizeof(FPropertyCore) == 0x40);

// What each kind keeps after the property part.
struct FBoolPropertyData {
  std::uint8_t FieldSize;
  std::uint8_t ByteOffset;
  std::uint8_t ByteMask;
  std::uint8_t FieldMask;
};
struct FObjectPropertyData {
  UClass* PropertyClass;
  UClass* MetaClass;  // class properties only
};
struct FInterfacePropertyData {
  UClass* InterfaceClass;
};
struct FStructPropertyData {
  UScriptStruct* Struct;
};
// Up to 5.2: the inner property, then the flags. From 5.3 the flags come first (read both through
// FArrayProperty's accessors).
struct FArrayPropertyData {
  FProperty* Inner;
  std::uint32_t ArrayFlags;  // bit 0: the memory-image allocator
};
struct FMapPropertyData {
  FProperty* KeyProp;
  FProperty* ValueProp;
};
struct FSetPropertyData {
  FProperty* ElementProp;
};
struct FBytePropertyData {
  UEnum* Enum;
};
struct FEnumPropertyData {
  FNumericProperty* UnderlyingProp;
  UEnum* Enum;
};
struct FDelegatePropertyData {
  UFunction* SignatureFunction;
};

class OSTREL_HOST_API FField {
 public:
  static FFieldClass* StaticClass();

  // The field's class. Before 4.25 this is the field class matching the property object's class.
  FFieldClass* GetClass() const;
  FName GetFName() const;
  std::wstring GetName() const { return GetFName().ToString(); }
  // The next field of the owner's chain (before 4.25: the next UField, which may be a function).
  FField* GetNextFFieldUnsafe() const;
  FFieldVariant GetOwnerVariant() const;
  UObject* GetOwnerUObject() const;
  UStruct* GetOwnerStruct() const;
  // "IntProperty /Script/Game.Hero:Health"
  std::wstring GetFullName() const;
  std::wstring GetPathName() const;
  // The field's class is cls or derives from it.
  bool IsA(const FFieldClass* cls) const;
  template <class T>
  bool IsA() const {
    return IsA(T::StaticClass());
  }
  std::uint64_t GetCastFlags() const;
  bool HasAnyCastFlags(std::uint64_t flags) const { return (GetCastFlags() & flags) != 0; }

 protected:
  friend struct ObjectSystemAccess;
  FField() = default;
  // The field's first word, like an engine vtable pointer.
  const void* VTable = nullptr;
  FFieldClass* ClassPrivate = nullptr;
  FFieldVariant Owner;
  FField* Next = nullptr;
  FName NamePrivate;
  EObjectFlags FlagsPrivate = RF_NoFlags;
};
static_assert(sizeof(FField) == 0x38);

class OSTREL_HOST_API FProperty : public FField {
 public:
  static FFieldClass* StaticClass();

  std::int32_t GetArrayDim() const { return Core()->ArrayDim; }
  std::int32_t GetElementSize() const { return Core()->ElementSize; }
  std::int32_t GetSize() const { return Core()->ArrayDim * Core()->ElementSize; }
  EPropertyFlags GetPropertyFlags() const { return static_cast<EPropertyFlags>(Core()->PropertyFlags); }
  bool HasAnyPropertyFlags(std::uint64_t flags) const { return (Core()->PropertyFlags & flags) != 0; }
  bool HasAllPropertyFlags(std::uint64_t flags) const { return (Core()->PropertyFlags & flags) == flags; }
  std::int32_t GetOffset_Internal() const { return Core()->Offset_Internal; }
  std::int32_t GetOffset_ForInternal() const { return Core()->Offset_Internal; }
  FProperty* GetPropertyLinkNext() const { return Core()->PropertyLinkNext; }
  std::int32_t GetMinAlignment() const;
  template <class T = void>
  T* ContainerPtrToValuePtr(void* container, std::int32_t index = 0) const {
    return reinterpret_cast<T*>(static_cast<std::uint8_t*>(container) + Core()->Offset_Internal +
                                index * Core()->ElementSize);
  }
  template <class T = void>
  const T* ContainerPtrToValuePtr(const void* container, std::int32_t index = 0) const {
    return reinterpret_cast<const T*>(static_cast<const std::uint8_t*>(container) + Core()->Offset_Internal +
                                      index * Core()->ElementSize);
  }

  // Value operations by kind (strings, arrays, texts and structs own memory).
  void InitializeValue(void* dest) const;
  void DestroyValue(void* dest) const;
  void ClearValue(void* dest) const;
  void CopySingleValue(void* dest, const void* src) const;
  void CopyCompleteValue(void* dest, const void* src) const;
  bool Identical(const void* a, const void* b) const;

  // The property part of either layout.
  FPropertyCore* Core() const;
  template <class T>
  T* KindData() const {
    return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(Core()) + sizeof(FPropertyCore));
  }
};

class OSTREL_HOST_API FNumericProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  bool IsFloatingPoint() const;
  bool IsInteger() const;
  // A byte property with an enum.
  bool IsEnum() const { return GetIntPropertyEnum() != nullptr; }
  UEnum* GetIntPropertyEnum() const;
  std::int64_t GetSignedIntPropertyValue(const void* data) const;
  std::uint64_t GetUnsignedIntPropertyValue(const void* data) const;
  double GetFloatingPointPropertyValue(const void* data) const;
  void SetIntPropertyValue(void* data, std::uint64_t value) const;
  void SetIntPropertyValue(void* data, std::int64_t value) const;
  void SetFloatingPointPropertyValue(void* data, double value) const;
  std::wstring GetNumericPropertyValueToString(const void* data) const;
};

#define OSTREL_PROPERTY_KIND(Name, Base)     \
  class OSTREL_HOST_API Name : public Base { \
   public:                                   \
    static FFieldClass* StaticClass();       \
  };

OSTREL_PROPERTY_KIND(FInt8Property, FNumericProperty)
OSTREL_PROPERTY_KIND(FInt16Property, FNumericProperty)
OSTREL_PROPERTY_KIND(FIntProperty, FNumericProperty)
OSTREL_PROPERTY_KIND(FInt64Property, FNumericProperty)
OSTREL_PROPERTY_KIND(FUInt16Property, FNumericProperty)
OSTREL_PROPERTY_KIND(FUInt32Property, FNumericProperty)
OSTREL_PROPERTY_KIND(FUInt64Property, FNumericProperty)
OSTREL_PROPERTY_KIND(FFloatProperty, FNumericProperty)
OSTREL_PROPERTY_KIND(FDoubleProperty, FNumericProperty)
OSTREL_PROPERTY_KIND(FStrProperty, FProperty)
OSTREL_PROPERTY_KIND(FAnsiStrProperty, FProperty)
OSTREL_PROPERTY_KIND(FNameProperty, FProperty)
OSTREL_PROPERTY_KIND(FTextProperty, FProperty)

class OSTREL_HOST_API FByteProperty : public FNumericProperty {
 public:
  static FFieldClass* StaticClass();
  UEnum* GetEnum() const { return KindData<FBytePropertyData>()->Enum; }
};

// A bool is one bit of a bitfield or a whole byte (FieldMask 0xFF). A bitfield's storage is
// FieldSize bytes (the property's element size) at the property's offset; the bit is in the byte
// ByteOffset bytes into it. Read (byte at ByteOffset) & FieldMask, write ByteMask into the byte.
class OSTREL_HOST_API FBoolProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  std::uint8_t GetFieldSize() const { return KindData<FBoolPropertyData>()->FieldSize; }
  std::uint8_t GetByteOffset() const { return KindData<FBoolPropertyData>()->ByteOffset; }
  std::uint8_t GetByteMask() const { return KindData<FBoolPropertyData>()->ByteMask; }
  std::uint8_t GetFieldMask() const { return KindData<FBoolPropertyData>()->FieldMask; }
  bool IsNativeBool() const { return GetFieldMask() == 0xFF; }
  // data is the property's value address (container + offset).
  bool GetPropertyValue(const void* data) const;
  void SetPropertyValue(void* data, bool value) const;
};

class OSTREL_HOST_API FObjectPropertyBase : public FProperty {
 public:
  static FFieldClass* StaticClass();
  UClass* GetPropertyClass() const { return KindData<FObjectPropertyData>()->PropertyClass; }
  // The object the value refers to (weak and soft references are resolved).
  UObject* GetObjectPropertyValue(const void* data) const;
  void SetObjectPropertyValue(void* data, UObject* value) const;
};
OSTREL_PROPERTY_KIND(FObjectProperty, FObjectPropertyBase)
OSTREL_PROPERTY_KIND(FWeakObjectProperty, FObjectPropertyBase)
OSTREL_PROPERTY_KIND(FLazyObjectProperty, FObjectPropertyBase)

// Value: a soft reference (FSoftObjectPtr from 5.1, FSoftObjectPtrBefore51 before).
class OSTREL_HOST_API FSoftObjectProperty : public FObjectPropertyBase {
 public:
  static FFieldClass* StaticClass();
  // The path the value keeps ("/Game/Maps/Arena.Arena:PersistentLevel.Hero_0"; "" for none), in
  // either form.
  std::wstring GetPathString(const void* data) const;
};

class OSTREL_HOST_API FClassProperty : public FObjectProperty {
 public:
  static FFieldClass* StaticClass();
  UClass* GetMetaClass() const { return KindData<FObjectPropertyData>()->MetaClass; }
};
class OSTREL_HOST_API FSoftClassProperty : public FSoftObjectProperty {
 public:
  static FFieldClass* StaticClass();
  UClass* GetMetaClass() const { return KindData<FObjectPropertyData>()->MetaClass; }
};

// Value: the object pointer, then the interface pointer.
class OSTREL_HOST_API FInterfaceProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  UClass* GetInterfaceClass() const { return KindData<FInterfacePropertyData>()->InterfaceClass; }
};

class OSTREL_HOST_API FStructProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  UScriptStruct* GetStruct() const { return KindData<FStructPropertyData>()->Struct; }
};

// Value: a {data, Num, Max} array of Inner values.
class OSTREL_HOST_API FArrayProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  FProperty* GetInner() const;
  std::uint32_t GetArrayFlags() const;
};

// Value: the engine's hash map or set, 80 bytes: a sparse array of elements (an array of element
// slots, a bit array of which slots are used, the head of the free list and its length), then the
// hash (bucket heads, inline when there is one bucket) and its bucket count. A set element is the
// value followed by the next element's index in its bucket and its bucket; a map element is the key
// and the value, then the same two. FScriptSetLayout tells where.
class OSTREL_HOST_API FMapProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  FProperty* GetKeyProp() const { return KindData<FMapPropertyData>()->KeyProp; }
  FProperty* GetValueProp() const { return KindData<FMapPropertyData>()->ValueProp; }
  FScriptMapLayout GetLayout() const;
  // value is the map (an FScriptMap); key and pair_value are values of the key and value
  // properties. A key already there gets the new value.
  void AddPair(void* value, const void* key, const void* pair_value) const;
};
class OSTREL_HOST_API FSetProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  FProperty* GetElementProp() const { return KindData<FSetPropertyData>()->ElementProp; }
  FScriptSetLayout GetLayout() const;
  // value is the set (an FScriptSet); an element already there is not added again.
  void AddElement(void* value, const void* element) const;
};

// Value: an integer of the underlying property's width.
class OSTREL_HOST_API FEnumProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  FNumericProperty* GetUnderlyingProperty() const { return KindData<FEnumPropertyData>()->UnderlyingProp; }
  UEnum* GetEnum() const { return KindData<FEnumPropertyData>()->Enum; }
};

// A single-cast delegate: which function of which object to call.
struct FScriptDelegate {
  FWeakObjectPtr Object;
  FName FunctionName;

  bool IsBound() const { return !FunctionName.IsNone() && Object.Get() != nullptr; }
  UObject* GetUObject() const { return Object.Get(); }
  FName GetFunctionName() const { return FunctionName; }
  void BindUFunction(UObject* object, FName function_name) {
    Object = object;
    FunctionName = function_name;
  }
  void Unbind() {
    Object.Reset();
    FunctionName = NAME_None;
  }
  bool operator==(const FScriptDelegate& o) const { return Object == o.Object && FunctionName == o.FunctionName; }
  // Calls the function on the object through ProcessEvent; false when unbound or not found.
  OSTREL_HOST_API bool ProcessDelegate(void* params) const;
};
static_assert(sizeof(FScriptDelegate) == 16);

// A multicast delegate: its invocation list.
struct FMulticastScriptDelegate {
  TArray<FScriptDelegate> InvocationList;

  bool IsBound() const { return InvocationList.Num() > 0; }
  // Adds the binding unless it is already there.
  void AddUnique(const FScriptDelegate& d) { InvocationList.AddUnique(d); }
  void Remove(const FScriptDelegate& d) { InvocationList.Remove(d); }
  void Clear() { InvocationList.Empty(); }
  // Calls every bound function in list order with the same parameter block (a copy of the list
  // is walked, so bindings may change during the broadcast). Returns how many were called.
  OSTREL_HOST_API std::int32_t ProcessMulticastDelegate(void* params) const;
};
static_assert(sizeof(FMulticastScriptDelegate) == 16);

// A sparse delegate keeps only this flag in the object; its list lives in the host's storage.
struct FSparseDelegate {
  bool bIsBound = false;
};

class OSTREL_HOST_API FDelegateProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  UFunction* GetSignatureFunction() const { return KindData<FDelegatePropertyData>()->SignatureFunction; }
};

class OSTREL_HOST_API FMulticastDelegateProperty : public FProperty {
 public:
  static FFieldClass* StaticClass();
  UFunction* GetSignatureFunction() const { return KindData<FDelegatePropertyData>()->SignatureFunction; }
  // The invocation list behind the value (inline: the value itself; sparse: the host's storage,
  // null while nothing was ever bound).
  const FMulticastScriptDelegate* GetMulticastDelegate(const void* value) const;
  FMulticastScriptDelegate* GetMulticastDelegateForWrite(void* value) const;
  // parent is the object that holds the delegate; value its address (parent + offset).
  void AddDelegate(FScriptDelegate delegate, UObject* parent = nullptr, void* value = nullptr) const;
  void RemoveDelegate(const FScriptDelegate& delegate, UObject* parent = nullptr, void* value = nullptr) const;
  void ClearDelegate(UObject* parent = nullptr, void* value = nullptr) const;
};
OSTREL_PROPERTY_KIND(FMulticastInlineDelegateProperty, FMulticastDelegateProperty)
OSTREL_PROPERTY_KIND(FMulticastSparseDelegateProperty, FMulticastDelegateProperty)

#undef OSTREL_PROPERTY_KIND

template <class T>
T* CastField(FField* field) {
  return field && field->IsA(T::StaticClass()) ? static_cast<T*>(field) : nullptr;
}
template <class T>
const T* CastField(const FField* field) {
  return field && field->IsA(T::StaticClass()) ? static_cast<const T*>(field) : nullptr;
}
