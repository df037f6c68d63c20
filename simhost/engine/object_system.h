#pragma once
// The simulated engine's object system: the object world behind sdk/uobject.h. One world lives
// in the process at a time; reset_object_system destroys it and builds the core classes anew for
// an engine version.
//
// Memory: every object gets pages of its own. Destroying an object empties its array slot (slots
// are handed out again, newest first, each time with a new serial number) and frees what its
// property values own. Then, by default, its pages become unreadable for good, so a stale pointer
// faults exactly like one into memory the engine gave back. In the reuse mode they stay readable,
// filled with a pattern, and the next object of that size gets them, as a game's allocator would
// do: a stale pointer then leads to a different, live object, and only the object array and its
// serial numbers tell the two apart. Properties of engines from 4.25 on live in an arena that is
// made unreadable when the world is reset.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/hooks.h"
#include "sdk/property.h"
#include "sdk/uobject.h"

// Friend of the sdk types: the host writes their protected engine fields through it.
struct ObjectSystemAccess {
  static EObjectFlags& flags(UObjectBase* o) { return o->ObjectFlags; }
  static std::int32_t& index(UObjectBase* o) { return o->InternalIndex; }
  static UClass*& cls(UObjectBase* o) { return o->ClassPrivate; }
  static FName& name(UObjectBase* o) { return o->NamePrivate; }
  static UObject*& outer(UObjectBase* o) { return o->OuterPrivate; }
  static UField*& next(UField* f) { return f->Next; }
  static UStruct*& super(UStruct* s) { return s->SuperStruct; }
  static UField*& children(UStruct* s) { return s->Children; }
  static FField*& child_properties(UStruct* s) { return s->ChildProperties; }
  static std::int32_t& properties_size(UStruct* s) { return s->PropertiesSize; }
  static std::int32_t& min_alignment(UStruct* s) { return s->MinAlignment; }
  static void*& function_map_lock(UClass* c) { return c->SuperFuncMapLock[0]; }
  static TMap<FName, UFunction*>& super_func_map(UClass* c) { return c->SuperFuncMap; }
  static FProperty*& property_link(UStruct* s) { return s->PropertyLink; }
  static FProperty*& destructor_link(UStruct* s) { return s->DestructorLink; }
  static EFunctionFlags& function_flags(UFunction* f) { return f->FunctionFlags; }
  static std::uint8_t& num_parms(UFunction* f) { return f->NumParms; }
  static std::uint16_t& parms_size(UFunction* f) { return f->ParmsSize; }
  static std::uint16_t& return_value_offset(UFunction* f) { return f->ReturnValueOffset; }
  static FProperty*& first_property_to_init(UFunction* f) { return f->FirstPropertyToInit; }
  static EClassFlags& class_flags(UClass* c) { return c->ClassFlags; }
  static EClassCastFlags& cast_flags(UClass* c) { return c->ClassCastFlags; }
  static UClass*& class_within(UClass* c) { return c->ClassWithin; }
  static UObject*& generated_by(UClass* c) { return c->ClassGeneratedBy; }
  static UObject*& default_object(UClass* c) { return c->ClassDefaultObject; }
  static void*& class_constructor(UClass* c) { return c->ClassConstructor; }
  static std::int32_t& class_unique(UClass* c) { return c->ClassUnique; }
  static FFieldClass*& property_field_class(UClass* c) { return c->PropertyFieldClass; }
  static EStructFlags& struct_flags(UScriptStruct* s) { return s->StructFlags; }
  static TArray<TPair<FName, std::int64_t>>& enum_names(UEnum* e) { return e->Names; }
  static FString& enum_cpp_type(UEnum* e) { return e->CppType; }
  static ECppForm& enum_cpp_form(UEnum* e) { return e->CppForm; }
};

class UAssetRegistry;

namespace simhost {

// True while the world uses the layout of engines before 4.25 (properties are objects).
bool uses_object_properties();
// True while fields keep their owner as one tagged pointer (engines from 5.3).
bool uses_tagged_field_owner();
// Sets a struct's size and alignment. Before 4.25 the place of ChildProperties then holds what an
// engine of that version has there: these two numbers.
void set_struct_layout(UStruct* s, std::int32_t size, std::int32_t alignment);

// The reuse mode (off by default): objects made from now on take the memory of destroyed ones.
void set_freed_memory_reuse(bool reuse);
bool freed_memory_reuse();

// The game thread, where the engine constructs objects. Once the host names it (a SimHost names
// its game thread), UObjectGlobals::StaticConstructObject on any other thread is refused: it logs
// an error and makes nothing, where the engine would stop on an assertion or race the garbage
// collector. 0: none named, any thread constructs (worlds that tests build on their own thread).
void set_game_thread(std::uint32_t thread_id);
std::uint32_t game_thread();
// The calling thread is the game thread, or none is named.
bool on_game_thread();

// Destroys every object of the world and builds the core classes for the engine version
// (Version::Major/Minor report it). The first use of the object system builds a 5.1 world.
void reset_object_system(int major = 5, int minor = 1);
// Makes sure the world exists (builds the default one on first use).
void ensure_object_system();
// Destroys every object (at shutdown; leak checks see nothing left behind).
void shutdown_object_system();

// The lock of every structural change (construction, destruction, class building). Recursive:
// construction runs defaults and notifications that may construct more.
std::recursive_mutex& world_mutex();

// Core classes of the running world.
struct CoreClasses {
  UClass* Object = nullptr;
  UClass* Field = nullptr;
  UClass* Struct = nullptr;
  UClass* Class = nullptr;
  UClass* Function = nullptr;
  UClass* DelegateFunction = nullptr;
  UClass* SparseDelegateFunction = nullptr;
  UClass* ScriptStruct = nullptr;
  UClass* Enum = nullptr;
  UClass* Package = nullptr;
  UClass* Interface = nullptr;
  UClass* AssetRegistry = nullptr;
  UClass* Blueprint = nullptr;
  UClass* BlueprintGeneratedClass = nullptr;
  UPackage* CoreUObjectPackage = nullptr;  // /Script/CoreUObject
  UPackage* EnginePackage = nullptr;       // /Script/Engine
  UPackage* TransientPackage = nullptr;    // /Engine/Transient, the outer of objects made without one
  UAssetRegistry* AssetRegistryObject = nullptr;
};
const CoreClasses& core();

// Construction of every object (StaticConstructObject ends here). Flags, template and the class's
// default object give the initial values.
UObject* construct_object(const UClass* cls, UObject* outer, FName name, EObjectFlags flags, UObject* template_object,
                          bool notify = true);
// Gives an object made from a template copies of the subobjects that the template's instanced
// properties (CPF_InstancedReference) hold, with everything inside them; references among them,
// and to the template, are remapped to the copies (construct_object does this).
void instance_subobjects(UObject* made, UObject* template_object);
// Destroys the object (and first every object inside it, when with_inners).
void destroy_object(UObject* object, bool with_inners = true);
// Finds or makes the package of that name ("/Game/Maps/Arena").
UPackage* find_or_create_package(std::wstring_view name);

// Memory of one property (4.25 layout: in the field arena; before: an object).
FProperty* allocate_property(FFieldClass* kind, std::int32_t kind_data_size, FName name, void* owner,
                             bool owner_is_object);

// A host-side native body, run through the trampoline installed as the function's Func.
using NativeBody = std::function<void(UObject* self, FFrame& stack, void* result)>;
void set_native_body(UFunction* function, NativeBody body);
// The Func the engine would bind for the function (the trampoline when it has a host body).
FNativeFuncPtr bound_native_function(UFunction* function);

// Notifications.
void notify_function_bound(UFunction* function);
// The mods' new-object callbacks, after a construction.
void notify_constructed_callbacks(UObject* object);
void run_load_map_callbacks(bool pre, UObject* engine, FWorldContext& world_context, FURL& url,
                            UPendingNetGame* pending, FString& error);
// The next count registrations of engine callbacks (ProcessEvent, UFunction-bind, LoadMap) are
// refused with id 0, as a host that cannot take more does.
void refuse_callback_registrations(std::size_t count);
// Withdraws every function hook (their functions are gone with the world).
void clear_function_hooks();
// Withdraws the hooks of a function that is being destroyed (its memory may go to another).
void forget_function_hooks(const void* function);
// Calls of this thread in the middle of walking their function's hooks. A guard that caught a
// fault gives the calls it jumped out of back (abandon_hook_walks with the count from before).
std::int64_t hook_walks_of_this_thread();
void abandon_hook_walks(std::int64_t back_to);
// Replaced hook lists not freed yet (a call may still walk them).
std::size_t retired_hook_lists();

// Where the host's lists of callables of mods stood at one moment: engine callbacks, function
// hooks, key-down events.
struct CallableMark {
  std::uint64_t callback_id = 0;
  int hook_id = 0;
  std::size_t keydown_events = 0;
};
CallableMark mark_callables();
// Withdraws every callable registered since the mark (a mod's, before its library is unloaded: its
// code is about to go). One that is running on another thread finishes. Returns how many.
std::size_t drop_callables_since(const CallableMark& mark);

// The pointer is one of the world's live objects / a live class. Bookkeeping only: they read no
// memory that could fault.
bool is_live_object(const void* object);
bool is_live_class(const UClass* cls);

// What a ProcessEvent frame holds once its call has returned.
inline constexpr std::uint8_t kDeadFrameFill = 0xFB;

// Garbage collection: destroys every transient object (RF_Transient) that is not in the root set
// and not reachable from an object that is (or from one that is not transient) through object,
// class and interface references in property values (structs, arrays, maps and sets included) or
// through being an object's outer. Weak, lazy and soft references and delegates keep nothing.
// Returns how many objects it destroyed. Runs under the world lock.
std::size_t collect_garbage();
// Objects the game references outside any property (a viewport's widgets): they are roots.
void set_garbage_collection_roots(std::function<void(std::vector<UObject*>& roots)> roots);

// Every live object, in array order.
std::vector<UObject*> live_objects();

// The field class of each property kind, also for engines before 4.25 (the property object's
// class maps to one of these).
struct PropertyKinds;

}  // namespace simhost
