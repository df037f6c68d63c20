#pragma once
// The engine's object model as the host exposes it: objects, their global array, classes,
// functions, structs and enums, with the engine's memory layouts. Properties are in
// sdk/property.h, included at the end.
//
// Layout of every object (offsets in bytes): 0 vtable, 8 flags, 12 internal index, 16 class,
// 24 name, 32 outer. An object's property values follow at the offsets its class's properties
// give.
//
// Beside this header: sdk/hooks.h (ProcessEvent, UFunction-bind and LoadMap callbacks),
// sdk/asset_registry.h, sdk/url.h (FURL), sdk/scanner.h (signature scans), sdk/seh.h (guarded
// ProcessEvent and find).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/containers.h"
#include "sdk/export.h"
#include "sdk/ftext.h"
#include "sdk/name.h"
#include "sdk/version.h"

class UObject;
class UClass;
class UStruct;
class UFunction;
class UPackage;
class FField;
class FFieldClass;
class FProperty;
struct FFrame;

enum EObjectFlags : std::int32_t {
  RF_NoFlags = 0x00000000,
  RF_Public = 0x00000001,
  RF_Standalone = 0x00000002,
  RF_MarkAsNative = 0x00000004,
  RF_Transactional = 0x00000008,
  RF_ClassDefaultObject = 0x00000010,
  RF_ArchetypeObject = 0x00000020,
  RF_Transient = 0x00000040,
  RF_MarkAsRootSet = 0x00000080,
  RF_TagGarbageTemp = 0x00000100,
  RF_NeedInitialization = 0x00000200,
  RF_NeedLoad = 0x00000400,
  RF_KeepForCooker = 0x00000800,
  RF_NeedPostLoad = 0x00001000,
  RF_NeedPostLoadSubobjects = 0x00002000,
  RF_NewerVersionExists = 0x00004000,
  RF_BeginDestroyed = 0x00008000,
  RF_FinishDestroyed = 0x00010000,
  RF_BeingRegenerated = 0x00020000,
  RF_DefaultSubObject = 0x00040000,
  RF_WasLoaded = 0x00080000,
  RF_TextExportTransient = 0x00100000,
  RF_LoadCompleted = 0x00200000,
  RF_InheritableComponentTemplate = 0x00400000,
  RF_DuplicateTransient = 0x00800000,
  RF_StrongRefOnFrame = 0x01000000,
  RF_NonPIEDuplicateTransient = 0x02000000,
  RF_Dynamic = 0x04000000,
  RF_WillBeLoaded = 0x08000000,
};
constexpr EObjectFlags operator|(EObjectFlags a, EObjectFlags b) {
  return static_cast<EObjectFlags>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}

// Flags of an object's array slot.
enum class EInternalObjectFlags : std::int32_t {
  None = 0,
  ReachableInCluster = 1 << 23,
  ClusterRoot = 1 << 24,
  Native = 1 << 25,
  Async = 1 << 26,
  AsyncLoading = 1 << 27,
  Unreachable = 1 << 28,
  PendingKill = 1 << 29,
  RootSet = 1 << 30,
};

enum EClassFlags : std::uint32_t {
  CLASS_None = 0x00000000u,
  CLASS_Abstract = 0x00000001u,
  CLASS_DefaultConfig = 0x00000002u,
  CLASS_Config = 0x00000004u,
  CLASS_Transient = 0x00000008u,
  CLASS_Native = 0x00000080u,
  CLASS_NotPlaceable = 0x00000200u,
  CLASS_EditInlineNew = 0x00001000u,
  CLASS_Interface = 0x00004000u,
  CLASS_Const = 0x00010000u,
  CLASS_CompiledFromBlueprint = 0x00040000u,
  CLASS_MinimalAPI = 0x00080000u,
  CLASS_RequiredAPI = 0x00100000u,
  CLASS_Hidden = 0x01000000u,
  CLASS_Deprecated = 0x02000000u,
  CLASS_Intrinsic = 0x10000000u,
  CLASS_Constructed = 0x20000000u,
  CLASS_NewerVersionExists = 0x80000000u,
};
constexpr EClassFlags operator|(EClassFlags a, EClassFlags b) {
  return static_cast<EClassFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// Cast flags: one bit per engine type a class or field class is (or derives from).
using EClassCastFlags = std::uint64_t;
namespace CastFlags {
inline constexpr EClassCastFlags None = 0;
inline constexpr EClassCastFlags UField = 0x0000000000000001ull;
inline constexpr EClassCastFlags Int8Property = 0x0000000000000002ull;
inline constexpr EClassCastFlags UEnum = 0x0000000000000004ull;
inline constexpr EClassCastFlags UStruct = 0x0000000000000008ull;
inline constexpr EClassCastFlags UScriptStruct = 0x0000000000000010ull;
inline constexpr EClassCastFlags UClass = 0x0000000000000020ull;
inline constexpr EClassCastFlags ByteProperty = 0x0000000000000040ull;
inline constexpr EClassCastFlags IntProperty = 0x0000000000000080ull;
inline constexpr EClassCastFlags FloatProperty = 0x0000000000000100ull;
inline constexpr EClassCastFlags UInt64Property = 0x0000000000000200ull;
inline constexpr EClassCastFlags ClassProperty = 0x0000000000000400ull;
inline constexpr EClassCastFlags UInt32Property = 0x0000000000000800ull;
inline constexpr EClassCastFlags InterfaceProperty = 0x0000000000001000ull;
inline constexpr EClassCastFlags NameProperty = 0x0000000000002000ull;
inline constexpr EClassCastFlags StrProperty = 0x0000000000004000ull;
inline constexpr EClassCastFlags Property = 0x0000000000008000ull;
inline constexpr EClassCastFlags ObjectProperty = 0x0000000000010000ull;
inline constexpr EClassCastFlags BoolProperty = 0x0000000000020000ull;
inline constexpr EClassCastFlags UInt16Property = 0x0000000000040000ull;
inline constexpr EClassCastFlags UFunction = 0x0000000000080000ull;
inline constexpr EClassCastFlags StructProperty = 0x0000000000100000ull;
inline constexpr EClassCastFlags ArrayProperty = 0x0000000000200000ull;
inline constexpr EClassCastFlags Int64Property = 0x0000000000400000ull;
inline constexpr EClassCastFlags DelegateProperty = 0x0000000000800000ull;
inline constexpr EClassCastFlags NumericProperty = 0x0000000001000000ull;
inline constexpr EClassCastFlags MulticastDelegateProperty = 0x0000000002000000ull;
inline constexpr EClassCastFlags ObjectPropertyBase = 0x0000000004000000ull;
inline constexpr EClassCastFlags WeakObjectProperty = 0x0000000008000000ull;
inline constexpr EClassCastFlags LazyObjectProperty = 0x0000000010000000ull;
inline constexpr EClassCastFlags SoftObjectProperty = 0x0000000020000000ull;
inline constexpr EClassCastFlags TextProperty = 0x0000000040000000ull;
inline constexpr EClassCastFlags Int16Property = 0x0000000080000000ull;
inline constexpr EClassCastFlags DoubleProperty = 0x0000000100000000ull;
inline constexpr EClassCastFlags SoftClassProperty = 0x0000000200000000ull;
inline constexpr EClassCastFlags UPackage = 0x0000000400000000ull;
inline constexpr EClassCastFlags ULevel = 0x0000000800000000ull;
inline constexpr EClassCastFlags AActor = 0x0000001000000000ull;
inline constexpr EClassCastFlags APlayerController = 0x0000002000000000ull;
inline constexpr EClassCastFlags APawn = 0x0000004000000000ull;
inline constexpr EClassCastFlags UDelegateFunction = 0x0000100000000000ull;
inline constexpr EClassCastFlags MapProperty = 0x0000400000000000ull;
inline constexpr EClassCastFlags SetProperty = 0x0000800000000000ull;
inline constexpr EClassCastFlags EnumProperty = 0x0001000000000000ull;
inline constexpr EClassCastFlags USparseDelegateFunction = 0x0002000000000000ull;
inline constexpr EClassCastFlags MulticastInlineDelegateProperty = 0x0004000000000000ull;
inline constexpr EClassCastFlags MulticastSparseDelegateProperty = 0x0008000000000000ull;
inline constexpr EClassCastFlags FieldPathProperty = 0x0010000000000000ull;
inline constexpr EClassCastFlags AnsiStrProperty = 0x1000000000000000ull;
}  // namespace CastFlags

enum EFunctionFlags : std::uint32_t {
  FUNC_None = 0x00000000u,
  FUNC_Final = 0x00000001u,
  FUNC_RequiredAPI = 0x00000002u,
  FUNC_BlueprintAuthorityOnly = 0x00000004u,
  FUNC_BlueprintCosmetic = 0x00000008u,
  FUNC_Net = 0x00000040u,
  FUNC_NetReliable = 0x00000080u,
  FUNC_NetRequest = 0x00000100u,
  FUNC_Exec = 0x00000200u,
  FUNC_Native = 0x00000400u,
  FUNC_Event = 0x00000800u,
  FUNC_NetResponse = 0x00001000u,
  FUNC_Static = 0x00002000u,
  FUNC_NetMulticast = 0x00004000u,
  FUNC_UbergraphFunction = 0x00008000u,
  FUNC_MulticastDelegate = 0x00010000u,
  FUNC_Public = 0x00020000u,
  FUNC_Private = 0x00040000u,
  FUNC_Protected = 0x00080000u,
  FUNC_Delegate = 0x00100000u,
  FUNC_NetServer = 0x00200000u,
  FUNC_HasOutParms = 0x00400000u,
  FUNC_HasDefaults = 0x00800000u,
  FUNC_NetClient = 0x01000000u,
  FUNC_DLLImport = 0x02000000u,
  FUNC_BlueprintCallable = 0x04000000u,
  FUNC_BlueprintEvent = 0x08000000u,
  FUNC_BlueprintPure = 0x10000000u,
  FUNC_EditorOnly = 0x20000000u,
  FUNC_Const = 0x40000000u,
  FUNC_NetValidate = 0x80000000u,
};
constexpr EFunctionFlags operator|(EFunctionFlags a, EFunctionFlags b) {
  return static_cast<EFunctionFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// A native function body: the object it runs on, the call's frame, the return-value buffer.
using FNativeFuncPtr = void (*)(UObject* context, FFrame& stack, void* result);

class OSTREL_HOST_API UObjectBase {
 public:
  virtual ~UObjectBase();

  UClass* GetClassPrivate() const { return ClassPrivate; }
  std::int32_t GetInternalIndex() const { return InternalIndex; }
  EObjectFlags GetObjectFlags() const { return ObjectFlags; }
  FName GetNamePrivate() const { return NamePrivate; }
  UObject* GetOuterPrivate() const { return OuterPrivate; }
  // The object's class or one of its super classes is cls.
  bool IsA(const UClass* cls) const;

 protected:
  UObjectBase() = default;
  friend struct ObjectSystemAccess;

  EObjectFlags ObjectFlags = RF_NoFlags;
  std::int32_t InternalIndex = -1;
  UClass* ClassPrivate = nullptr;
  FName NamePrivate;
  UObject* OuterPrivate = nullptr;
};

class OSTREL_HOST_API UObject : public UObjectBase {
 public:
  static UClass* StaticClass();

  UClass* GetClass() const { return ClassPrivate; }
  UObject* GetOuter() const { return OuterPrivate; }
  FName GetFName() const { return NamePrivate; }
  // The top-level object of the outer chain (its package).
  UObject* GetOutermost() const;
  UObject* GetTypedOuter(const UClass* cls) const;
  bool HasAnyFlags(EObjectFlags flags) const { return (ObjectFlags & flags) != 0; }
  void SetFlags(EObjectFlags flags);
  void ClearFlags(EObjectFlags flags);

  // "PlayerController_0"
  std::wstring GetName() const;
  // The outer chain down to this object: "/Game/Maps/Arena.Arena:PersistentLevel.Hero_0". Objects
  // whose outer is a top-level asset are joined with ':', all others with '.'. stop_outer (and
  // what lies above it) is left out; a null object is "None".
  std::wstring GetPathName(const UObject* stop_outer = nullptr) const;
  // "Class /Path/To.Outer:Name": the class's short name, a space, the path name.
  std::wstring GetFullName(const UObject* stop_outer = nullptr) const;

  // Calls function on this object on the calling thread: the ProcessEvent pre-callbacks, the
  // function's pre hooks, its native body, its post hooks, the post-callbacks. params is the
  // function's parameter block (GetParmsSize bytes; null when it has none). The call runs in a
  // frame of its own: a copy of params, where the body and the hooks find the inputs. Only the
  // out-parameter records and the return-value address lead back into params, and the copy is
  // overwritten when the call returns.
  void ProcessEvent(UFunction* function, void* params);

  // Searched in the object's class and its super classes; names are looked up without adding
  // them to the name table.
  FProperty* GetPropertyByNameInChain(FName name) const;
  FProperty* GetPropertyByNameInChain(std::wstring_view name) const;
  FProperty* GetPropertyByNameInChain(const wchar_t* name) const {
    return GetPropertyByNameInChain(std::wstring_view(name));
  }
  UFunction* GetFunctionByNameInChain(FName name) const;
  UFunction* GetFunctionByNameInChain(std::wstring_view name) const;
  UFunction* GetFunctionByNameInChain(const wchar_t* name) const {
    return GetFunctionByNameInChain(std::wstring_view(name));
  }
  // The address of the named property's value in this object, or null.
  void* GetValuePtrByPropertyNameInChain(FName name);
  void* GetValuePtrByPropertyNameInChain(std::wstring_view name);
  void* GetValuePtrByPropertyNameInChain(const wchar_t* name) {
    return GetValuePtrByPropertyNameInChain(std::wstring_view(name));
  }
  template <class T>
  T* GetValuePtrByPropertyNameInChain(const wchar_t* name) {
    return static_cast<T*>(GetValuePtrByPropertyNameInChain(std::wstring_view(name)));
  }

  // Root set, through the object's array slot.
  void AddToRoot();
  void RemoveFromRoot();
  bool IsRooted() const;
  // The slot still holds this object and it is not pending kill.
  bool IsValidLowLevel() const;
};
static_assert(sizeof(UObject) == 0x28);

class OSTREL_HOST_API UField : public UObject {
 public:
  static UClass* StaticClass();
  UField* GetNext() const { return Next; }

 protected:
  friend struct ObjectSystemAccess;
  UField* Next = nullptr;
};
static_assert(sizeof(UField) == 0x30);

class OSTREL_HOST_API UStruct : public UField {
 public:
  static UClass* StaticClass();

  UStruct* GetSuperStruct() const { return SuperStruct; }
  // The first child field: functions, and before 4.25 also the properties.
  UField* GetChildren() const { return Children; }
  // The first property, from engine 4.25 on. Before 4.25 a struct has no such member (properties are
  // among the children): what lies at its place is the struct's size and alignment, which this
  // reads as a pointer that leads nowhere.
  FField* GetChildProperties() const { return ChildProperties; }
  std::int32_t GetPropertiesSize() const { return PropertiesSize; }
  std::int32_t GetMinAlignment() const { return MinAlignment; }
  // Children or child properties exist for the running engine version.
  bool HasChildren() const;
  bool IsChildOf(const UStruct* other) const;
  // This struct's own properties and its super structs', in declaration order (own first).
  FProperty* FindPropertyByName(FName name) const;
  // The first property of the linked chain (this struct's own, then the super struct's).
  FProperty* GetPropertyLink() const { return PropertyLink; }
  // Every property of this struct and its supers, visited own ones first.
  std::vector<FProperty*> GetProperties(bool include_super = true) const;

 protected:
  friend struct ObjectSystemAccess;
  void* StructBaseChainArray = nullptr;
  std::int32_t NumStructBasesInChainMinusOne = -1;
  UStruct* SuperStruct = nullptr;
  UField* Children = nullptr;
  FField* ChildProperties = nullptr;
  std::int32_t PropertiesSize = 0;
  std::int32_t MinAlignment = 1;
  TArray<std::uint8_t> Script;
  FProperty* PropertyLink = nullptr;
  FProperty* RefLink = nullptr;
  FProperty* DestructorLink = nullptr;
  FProperty* PostConstructLink = nullptr;
  TArray<UObject*> ScriptAndPropertyObjectReferences;
  void* UnresolvedScriptProperties = nullptr;
  void* UnversionedSchema = nullptr;
};
static_assert(sizeof(UStruct) == 0xB0);

class OSTREL_HOST_API UFunction : public UStruct {
 public:
  static UClass* StaticClass();

  EFunctionFlags GetFunctionFlags() const { return FunctionFlags; }
  bool HasAnyFunctionFlags(EFunctionFlags flags) const { return (FunctionFlags & flags) != 0; }
  void SetFunctionFlags(EFunctionFlags flags) { FunctionFlags = flags; }
  std::uint8_t GetNumParms() const { return NumParms; }
  std::uint16_t GetParmsSize() const { return ParmsSize; }
  std::uint16_t GetReturnValueOffset() const { return ReturnValueOffset; }
  FProperty* GetReturnProperty() const;
  FNativeFuncPtr GetFuncPtr() const { return Func; }
  void SetFuncPtr(FNativeFuncPtr func) { Func = func; }
  // Looks the native body up again, as the engine does when it links a class; the host tells its
  // UFunction-bind callbacks afterwards.
  void Bind();
  // Runs the native body (no hooks); a function without one does nothing.
  void Invoke(UObject* object, FFrame& stack, void* result);

 protected:
  friend struct ObjectSystemAccess;
  EFunctionFlags FunctionFlags = FUNC_None;
  std::uint8_t NumParms = 0;
  std::uint16_t ParmsSize = 0;
  std::uint16_t ReturnValueOffset = 0xFFFF;
  std::uint16_t RPCId = 0;
  std::uint16_t RPCResponseId = 0;
  FProperty* FirstPropertyToInit = nullptr;
  UFunction* EventGraphFunction = nullptr;
  std::int32_t EventGraphCallOffset = 0;
  FNativeFuncPtr Func = nullptr;
};

// A delegate's signature.
class OSTREL_HOST_API UDelegateFunction : public UFunction {
 public:
  static UClass* StaticClass();
};
class OSTREL_HOST_API USparseDelegateFunction : public UDelegateFunction {
 public:
  static UClass* StaticClass();
  FName OwningClassName;
  FName DelegateName;
};

enum EStructFlags : std::uint32_t {
  STRUCT_NoFlags = 0,
  STRUCT_Native = 0x00000001u,
  STRUCT_Atomic = 0x00000010u,
  STRUCT_ZeroConstructor = 0x00000100u,
  STRUCT_IsPlainOldData = 0x00004000u,
};

class OSTREL_HOST_API UScriptStruct : public UStruct {
 public:
  static UClass* StaticClass();
  EStructFlags GetStructFlags() const { return StructFlags; }
  // Size and alignment of one value.
  std::int32_t GetStructureSize() const { return PropertiesSize; }
  // Constructs, destroys and copies values through the members' properties.
  void InitializeStruct(void* dest, std::int32_t count = 1) const;
  void DestroyStruct(void* dest, std::int32_t count = 1) const;
  void CopyScriptStruct(void* dest, const void* src, std::int32_t count = 1) const;

 protected:
  friend struct ObjectSystemAccess;
  EStructFlags StructFlags = STRUCT_NoFlags;
  bool bPrepareCppStructOpsCompleted = true;
  void* CppStructOps = nullptr;
};

enum class ECppForm : std::uint8_t { Regular, Namespaced, EnumClass };

class OSTREL_HOST_API UEnum : public UField {
 public:
  static UClass* StaticClass();
  const TArray<TPair<FName, std::int64_t>>& GetNames() const { return Names; }
  std::int32_t NumEnums() const { return Names.Num(); }
  FName GetNameByIndex(std::int32_t index) const;
  FName GetNameByValue(std::int64_t value) const;
  // INDEX_NONE (-1) when there is no such name; the name may carry the "Enum::" prefix or not.
  std::int64_t GetValueByName(FName name) const;
  std::wstring GetNameStringByValue(std::int64_t value) const;
  ECppForm GetCppForm() const { return CppForm; }

 protected:
  friend struct ObjectSystemAccess;
  FString CppType;
  TArray<TPair<FName, std::int64_t>> Names;
  ECppForm CppForm = ECppForm::Regular;
  void* EnumDisplayNameFn = nullptr;
};

struct FImplementedInterface {
  UClass* Class = nullptr;
  std::int32_t PointerOffset = 0;
  bool bImplementedByK2 = false;
};

class OSTREL_HOST_API UClass : public UStruct {
 public:
  static UClass* StaticClass();

  UClass* GetSuperClass() const;
  EClassFlags GetClassFlags() const { return ClassFlags; }
  bool HasAnyClassFlags(EClassFlags flags) const { return (ClassFlags & flags) != 0; }
  bool HasAllClassFlags(EClassFlags flags) const { return (ClassFlags & flags) == flags; }
  EClassCastFlags GetClassCastFlags() const { return ClassCastFlags; }
  bool HasAnyCastFlags(EClassCastFlags flags) const { return (ClassCastFlags & flags) != 0; }
  UClass* GetClassWithin() const { return ClassWithin; }
  UObject* GetClassGeneratedBy() const { return ClassGeneratedBy; }
  // The class default object, or null while it has not been made.
  UObject* GetClassDefaultObject() const { return ClassDefaultObject; }
  // The class default object, made on first use.
  UObject* GetDefaultObject(bool create_if_needed = true);
  UObject* CreateDefaultObject();
  ~UClass() override;
  // The class's own functions by name (the engine looks functions up here first). The map itself is
  // for a class that no other thread can see yet; once it can, add through
  // AddFunctionToFunctionMap, which other threads' lookups are safe against.
  TMap<FName, UFunction*>& GetFuncMap() { return FuncMap; }
  const TMap<FName, UFunction*>& GetFuncMap() const { return FuncMap; }
  void AddFunctionToFunctionMap(UFunction* function, FName name);
  // The class's function of that name, else (with include_super) the nearest super class's. Found
  // super functions are remembered in the class's super-function map, as the engine does; any
  // thread may look up while another adds.
  UFunction* FindFunctionByName(FName name, bool include_super = true) const;
  // Forgets the remembered super functions (after a super class changed its functions).
  void ClearFunctionMapsCaches();
  TArray<FImplementedInterface>& GetInterfaces() { return Interfaces; }
  const TArray<FImplementedInterface>& GetInterfaces() const { return Interfaces; }
  // This class or a super class lists the interface.
  bool ImplementsInterface(const UClass* interface_class) const;

 protected:
  friend struct ObjectSystemAccess;
  void* ClassConstructor = nullptr;
  void* ClassVTableHelperCtorCaller = nullptr;
  void* ClassAddReferencedObjects = nullptr;
  std::int32_t ClassUnique = 0;
  EClassFlags ClassFlags = CLASS_None;
  EClassCastFlags ClassCastFlags = 0;
  UClass* ClassWithin = nullptr;
  UObject* ClassGeneratedBy = nullptr;
  FName ClassConfigName;
  TArray<void*> ClassReps;
  TArray<UField*> NetFields;
  std::int32_t FirstOwnedClassRep = 0;
  UObject* ClassDefaultObject = nullptr;
  void* SparseClassData = nullptr;
  UScriptStruct* SparseClassDataStruct = nullptr;
  TMap<FName, UFunction*> FuncMap;
  TMap<FName, UFunction*> SuperFuncMap;
  // The engine keeps its reader-writer lock of both maps here; the host keeps a pointer to its own.
  void* SuperFuncMapLock[5] = {};
  TArray<FImplementedInterface> Interfaces;
  TArray<std::uint8_t> ReferenceTokenStream;
  void* ReferenceTokenStreamCritical[5] = {};
  TArray<FName> NativeFunctionLookupTable;
  // Host bookkeeping beyond the engine's fields: the property kind this class stands for (only
  // property classes of engines before 4.25).
  FFieldClass* PropertyFieldClass = nullptr;
};

// A top-level object: the outer of assets and of the native classes of a module.
class OSTREL_HOST_API UPackage : public UObject {
 public:
  static UClass* StaticClass();
};

// An interface class's objects (no instances exist; classes list their interfaces).
class OSTREL_HOST_API UInterface : public UObject {
 public:
  static UClass* StaticClass();
};

// One slot of the global object array.
class OSTREL_HOST_API FUObjectItem {
 public:
  // Slots are read by any thread while the game thread changes them: single atomic loads.
  UObject* GetUObject() const { return reinterpret_cast<UObject*>(__atomic_load_n(&Object, __ATOMIC_ACQUIRE)); }
  std::int32_t GetFlags() const { return __atomic_load_n(&Flags, __ATOMIC_ACQUIRE); }
  std::int32_t GetSerialNumber() const { return __atomic_load_n(&SerialNumber, __ATOMIC_ACQUIRE); }
  bool HasAnyFlags(EInternalObjectFlags flags) const { return (GetFlags() & static_cast<std::int32_t>(flags)) != 0; }
  // A slot is valid when it holds an object that is not unreachable and (unless
  // even_if_pending_kill) not pending kill.
  bool IsValid(bool even_if_pending_kill = false) const;
  bool IsPendingKill() const { return HasAnyFlags(EInternalObjectFlags::PendingKill); }
  bool IsUnreachable() const { return HasAnyFlags(EInternalObjectFlags::Unreachable); }
  void SetRootSet();
  void UnsetRootSet();
  bool IsRootSet() const { return HasAnyFlags(EInternalObjectFlags::RootSet); }

  UObjectBase* Object = nullptr;
  std::int32_t Flags = 0;
  std::int32_t ClusterRootIndex = 0;
  std::int32_t SerialNumber = 0;
};
static_assert(sizeof(FUObjectItem) == 24);

// The global array of every object, in fixed chunks so that slots never move.
class OSTREL_HOST_API FUObjectArray {
 public:
  static constexpr std::int32_t NumElementsPerChunk = 64 * 1024;
  // Slots handed out so far (live and destroyed objects).
  static std::int32_t GetNumElements();
  static std::int32_t GetMaxElements();
  // The slot, or null for an index outside [0, GetNumElements()).
  static FUObjectItem* IndexToObject(std::int32_t index);
  static FUObjectItem* ObjectToObjectItem(const UObjectBase* object);
  static bool IsValid(const UObjectBase* object);
  // The slot's serial number, assigning the next one when it has none yet.
  static std::int32_t AllocateSerialNumber(std::int32_t index);
};

// A weak reference: the object's index and the serial number of its slot. Serial number 0 means
// no object (whatever the index says); a null weak pointer has index INDEX_NONE (-1). A slot has a
// serial number only once a weak pointer asked for one (FUObjectItem::GetSerialNumber is 0 before).
class OSTREL_HOST_API FWeakObjectPtr {
 public:
  FWeakObjectPtr() = default;
  FWeakObjectPtr(const UObject* object) { operator=(object); }
  FWeakObjectPtr& operator=(const UObject* object);
  // The object while its slot still holds it, else null.
  UObject* Get(bool even_if_pending_kill = false) const;
  bool IsValid(bool even_if_pending_kill = false) const { return Get(even_if_pending_kill) != nullptr; }
  bool IsStale() const;
  void Reset() {
    ObjectIndex = -1;
    ObjectSerialNumber = 0;
  }
  bool operator==(const FWeakObjectPtr& o) const {
    return ObjectIndex == o.ObjectIndex && ObjectSerialNumber == o.ObjectSerialNumber;
  }

  std::int32_t ObjectIndex = -1;
  std::int32_t ObjectSerialNumber = 0;
};
static_assert(sizeof(FWeakObjectPtr) == 8);

// A top-level asset: its package and its name in the package ("/Game/UI/WBP_Menu", "WBP_Menu").
struct OSTREL_HOST_API FTopLevelAssetPath {
  FName PackageName;
  FName AssetName;
  // "/Game/UI/WBP_Menu.WBP_Menu" ("" for none).
  std::wstring ToString() const;
};

// The path a soft reference keeps. From engine 5.1: the top-level asset and a sub-path inside it.
struct FSoftObjectPath {
  FTopLevelAssetPath AssetPath;
  FString SubPathString;
};
// Before 5.1: one name for the whole asset path ("/Game/UI/WBP_Menu.WBP_Menu"), then the sub-path.
struct FSoftObjectPathBefore51 {
  FName AssetPathName;
  FString SubPathString;
};

// A soft reference (soft object and soft class properties): a weak pointer to the object while it
// is loaded, and its path. The path's form, and so the value's size, depends on the engine version:
// 48 bytes from 5.1, 40 before (TSoftObjectValue<FSoftObjectPathBefore51>).
template <class Path>
struct TSoftObjectValue {
  FWeakObjectPtr WeakPtr;
  std::int32_t TagAtLastTest = 0;
  Path ObjectID;
};
using FSoftObjectPtr = TSoftObjectValue<FSoftObjectPath>;
using FSoftObjectPtrBefore51 = TSoftObjectValue<FSoftObjectPathBefore51>;
static_assert(sizeof(FSoftObjectPtr) == 48);
static_assert(sizeof(FSoftObjectPtrBefore51) == 40);

// A lazy reference: a weak pointer and the object's unique id (which outlives loads).
struct FUniqueObjectGuid {
  std::uint32_t A = 0, B = 0, C = 0, D = 0;
  bool IsValid() const { return (A | B | C | D) != 0; }
};
struct FLazyObjectPtr {
  FWeakObjectPtr WeakPtr;
  std::int32_t TagAtLastTest = 0;
  FUniqueObjectGuid ObjectID;
};
static_assert(sizeof(FLazyObjectPtr) == 28);

// One out-parameter of a call: where its value lives.
struct FOutParmRec {
  FProperty* Property = nullptr;
  std::uint8_t* PropAddr = nullptr;
  FOutParmRec* NextOutParm = nullptr;
};

// The frame of one function call. The host builds one per ProcessEvent; native bodies and
// hooks read the parameters through it: inputs in Locals (the frame's own copy of the caller's
// block), out-parameters through their records (in the caller's block).
struct OSTREL_HOST_API FFrame {
  FFrame(UObject* object, UFunction* node, void* locals, FFrame* previous = nullptr, FField* property_chain = nullptr);
  virtual ~FFrame();

  UFunction* Node() const { return Node_; }
  UObject* Object() const { return Object_; }
  std::uint8_t* Locals() const { return Locals_; }
  FOutParmRec* OutParms() const { return OutParms_; }
  UFunction* CurrentNativeFunction() const { return CurrentNativeFunction_; }
  FFrame* PreviousFrame() const { return PreviousFrame_; }
  // The value of the named parameter in this frame (out-parameters through their record).
  void* GetParamAddress(FName name) const;
  template <class T>
  T& Param(const wchar_t* name) const {
    return *static_cast<T*>(GetParamAddress(FName(name, FNAME_Find)));
  }

  // The engine's output-device base.
  bool bSuppressEventTag = false;
  bool bAutoEmitLineTerminator = true;
  UFunction* Node_ = nullptr;
  UObject* Object_ = nullptr;
  std::uint8_t* Code_ = nullptr;
  std::uint8_t* Locals_ = nullptr;
  FProperty* MostRecentProperty_ = nullptr;
  std::uint8_t* MostRecentPropertyAddress_ = nullptr;
  std::uint8_t FlowStack_[0x30] = {};
  FFrame* PreviousFrame_ = nullptr;
  FOutParmRec* OutParms_ = nullptr;
  FField* PropertyChainForCompiledIn_ = nullptr;
  UFunction* CurrentNativeFunction_ = nullptr;
  bool bArrayContextFailed_ = false;
};

// What object construction takes.
struct FStaticConstructObjectParameters {
  explicit FStaticConstructObjectParameters(const UClass* in_class) : Class(in_class) {}
  const UClass* Class;
  UObject* Outer = nullptr;
  FName Name;  // None: a unique name from the class's ("Hero_0")
  EObjectFlags SetFlags = RF_NoFlags;
  EInternalObjectFlags InternalSetFlags = EInternalObjectFlags::None;
  bool bCopyTransientsFromClassDefaults = false;
  bool bAssumeTemplateIsArchetype = false;
  // Property values are copied from here instead of from the class default object.
  UObject* Template = nullptr;
  void* InstanceGraph = nullptr;
  void* ExternalPackage = nullptr;
};

// The context a function hook's callables receive.
struct UnrealScriptFunctionCallableContext {
  UObject* Context;   // the object the function runs on
  FFrame& TheStack;   // the call's frame
  void* RESULT_DECL;  // the return-value buffer (null when the function returns nothing)
};
using UnrealScriptFunctionCallable = void (*)(UnrealScriptFunctionCallableContext& context, void* custom_data);

namespace UObjectGlobals {

// Object search. A class name is a short name ("PlayerController"); instances of subclasses
// match; class default objects and archetypes do not; destroyed objects never do.
OSTREL_HOST_API UObject* FindFirstOf(std::wstring_view class_name);
OSTREL_HOST_API UObject* FindFirstOf(FName class_name);
OSTREL_HOST_API void FindAllOf(std::wstring_view class_name, std::vector<UObject*>& out_objects);
OSTREL_HOST_API void FindAllOf(FName class_name, std::vector<UObject*>& out_objects);
inline UObject* FindFirstOf(const wchar_t* class_name) { return FindFirstOf(std::wstring_view(class_name)); }
inline void FindAllOf(const wchar_t* class_name, std::vector<UObject*>& out_objects) {
  FindAllOf(std::wstring_view(class_name), out_objects);
}
// Finds an object by path ("/Script/Engine.Actor", "/Game/Maps/Arena.Arena:PersistentLevel.Hero_0")
// or, when outer is given, by name inside outer. A path without a package (a bare name) finds the
// first object of that name anywhere. cls (when not null) must match: exactly when exact_class,
// else the object's class must be cls or derive from it.
OSTREL_HOST_API UObject* FindObject(UClass* cls, UObject* outer, std::wstring_view name, bool exact_class = false);
inline UObject* FindObject(UClass* cls, UObject* outer, const wchar_t* name, bool exact_class = false) {
  return FindObject(cls, outer, std::wstring_view(name), exact_class);
}
template <class T>
T* FindObject(UObject* outer, std::wstring_view name, bool exact_class = false) {
  return static_cast<T*>(FindObject(T::StaticClass(), outer, name, exact_class));
}
OSTREL_HOST_API UObject* StaticFindObject(UClass* cls, UObject* outer, std::wstring_view name,
                                          bool exact_class = false);
// Finds the object or, when it is an asset that is not loaded yet, loads it.
OSTREL_HOST_API UObject* StaticLoadObject(UClass* cls, UObject* outer, std::wstring_view name);

// Makes a new object of the class: its memory is set from the template (or the class default
// object), its slot is allocated, the host's new-object notification runs.
OSTREL_HOST_API UObject* StaticConstructObject(const FStaticConstructObjectParameters& params);

// Function hooks: pre runs before the function's native body, post after it, on the thread that
// calls the function. Returns (pre id, post id).
OSTREL_HOST_API std::pair<int, int> RegisterHook(UFunction* function, UnrealScriptFunctionCallable pre_callback,
                                                 UnrealScriptFunctionCallable post_callback, void* custom_data);
OSTREL_HOST_API void UnregisterHook(UFunction* function, std::pair<int, int> ids);

}  // namespace UObjectGlobals

#include "sdk/property.h"
