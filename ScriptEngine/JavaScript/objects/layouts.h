#pragma once
// What the conversions and calls need to know of an engine struct or function, read once and kept
// for as long as the struct or function lives: its members (a function's are its parameters, the
// return value included) in declaration order, each with its offset, flags, kinds and name as an
// atom of the script runtime.
//
//   std::shared_ptr<const FunctionLayout> layout = function_layout(ctx, function);
//   for (const MemberLayout& p : layout->members) ...
//
// A layout is kept under the identity of its struct or function (uobject_wrapper.h): once the
// game frees it, and whatever comes to live at its address, the next lookup reads the new one.
// A struct or function that is not a live object of the global array is read anew on every
// lookup and never kept. Layouts are shared: one a caller holds stays valid after the cache let go
// of it. Script thread only (the names are atoms of the engine's runtime).
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "objects/property_kinds.h"
#include "objects/uobject_wrapper.h"

class FProperty;
class UFunction;
class UObject;
class UScriptStruct;
class UStruct;

namespace JSScript {

struct MemberLayout {
  const FProperty* property = nullptr;
  std::size_t offset = 0;
  std::uint64_t flags = 0;
  // The first kind of kToScriptOrder and of kFromScriptOrder the property is (property_kinds.h);
  // null when it is none of them.
  const PropertyKindRow* to_script = nullptr;
  const PropertyKindRow* from_script = nullptr;
  bool is_ansi_string = false;
  // A number or bool: converted by its shape, without the host's accessors.
  ScalarShape scalar;
  JSAtom name = JS_ATOM_NULL;

  bool has_flags(std::uint64_t any) const { return (flags & any) != 0; }
  // A string (FString or ANSI string) at the top of a parameter block: freed by its slot.
  bool is_string() const;
};

struct StructLayout {
  StructLayout() = default;
  StructLayout(const StructLayout&) = delete;
  StructLayout& operator=(const StructLayout&) = delete;
  ~StructLayout();

  ObjectIdentity owner;
  std::vector<MemberLayout> members;
  std::size_t size = 0;          // a struct's bytes (its structure size); 0 for a function's parameters
  JSRuntime* runtime = nullptr;  // the atoms' runtime; null once it is gone or not to be touched
  // The script runtime shares one shape among the objects that got the same names in the same
  // order, but only while one of them lives. These objects (the first name, the first two, ...)
  // keep alive the shapes that an object made of this layout goes through, so that each new one
  // finds them instead of building them and letting them go with itself.
  std::vector<JSValue> shape_keepers;
};

struct FunctionLayout : StructLayout {
  FunctionLayout() = default;
  ~FunctionLayout();
  std::size_t parms_size = 0;
  bool network = false;  // a function the engine replicates (FUNC_Net)
  // The names CallFunctionEx's result ends with; its shapes are kept with the output members'.
  JSAtom success_name = JS_ATOM_NULL;      // "__success"
  JSAtom has_outputs_name = JS_ATOM_NULL;  // "__hasOutputs"
  // The return value among members, or null.
  const MemberLayout* return_value() const;
};

class LayoutCache {
 public:
  // Layouts kept at most; the cache starts afresh beyond.
  static constexpr std::size_t kMaxKept = 4096;

  LayoutCache() = default;
  LayoutCache(const LayoutCache&) = delete;
  LayoutCache& operator=(const LayoutCache&) = delete;

  // The struct's layout; null for a null struct or when the engine ran out of memory (with the
  // exception pending).
  std::shared_ptr<const StructLayout> structure(JSContext* ctx, const UStruct* s);
  // The function's layout; null when its parameter size cannot be read (a function freed under
  // us) or the engine ran out of memory.
  std::shared_ptr<const FunctionLayout> function(JSContext* ctx, const UFunction* function);

  // The function a script names (its text, UTF-8, as engine_name reads it) on the object's class
  // or its supers, as GetFunctionByNameInChain finds it; null when there is none. A function found
  // is kept under the identities of the class and of the function; finding it again allocates
  // nothing.
  UFunction* find_function(UObject* object, std::string_view script_name);

  // The property of that name on the object's class or its supers, as GetPropertyByNameInChain
  // finds it; null when there is none. One found is kept under the identity of the class.
  const FProperty* find_property(UObject* object, std::u16string_view name);

  // Lets go of every layout. runtime_usable false: the runtime must not be touched any more (it
  // is quarantined), so the names are not given back to it.
  void clear(bool runtime_usable);

 private:
  std::unordered_map<const void*, std::shared_ptr<StructLayout>> structs_;
  std::unordered_map<const void*, std::shared_ptr<FunctionLayout>> functions_;
  struct FoundFunction {
    ObjectIdentity cls;
    ObjectIdentity function;
  };
  struct NameKey {
    const void* cls;
    std::string name;
  };
  struct NameKeyView {
    const void* cls;
    std::string_view name;
  };
  struct NameKeyHash {
    using is_transparent = void;
    std::size_t operator()(const NameKeyView& key) const noexcept {
      return std::hash<std::string_view>()(key.name) ^ (std::hash<const void*>()(key.cls) << 1);
    }
    std::size_t operator()(const NameKey& key) const noexcept { return (*this)(NameKeyView{key.cls, key.name}); }
  };
  struct NameKeyEqual {
    using is_transparent = void;
    static NameKeyView view(const NameKey& key) { return {key.cls, key.name}; }
    static NameKeyView view(const NameKeyView& key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a).cls == view(b).cls && view(a).name == view(b).name;
    }
  };
  std::unordered_map<NameKey, FoundFunction, NameKeyHash, NameKeyEqual> functions_by_name_;
  struct FoundProperty {
    ObjectIdentity cls;
    const FProperty* property;
  };
  struct PropertyKey {
    const void* cls;
    std::u16string name;
    bool operator==(const PropertyKey&) const = default;
  };
  struct PropertyKeyHash {
    std::size_t operator()(const PropertyKey& key) const noexcept {
      return std::hash<std::u16string>()(key.name) ^ (std::hash<const void*>()(key.cls) << 1);
    }
  };
  std::unordered_map<PropertyKey, FoundProperty, PropertyKeyHash> properties_by_name_;
};

// The engine's cache, or null for a context without an engine.
LayoutCache* layouts_of(JSContext* ctx);

// The layouts through the engine's cache; read anew each time for a context without an engine.
// Null as LayoutCache says, with an exception pending when the engine ran out of memory.
std::shared_ptr<const StructLayout> struct_layout(JSContext* ctx, const UStruct* s);
std::shared_ptr<const FunctionLayout> function_layout(JSContext* ctx, const UFunction* function);

}  // namespace JSScript
