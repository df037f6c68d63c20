/*
 * Reads the members of an engine struct or function into a layout of offsets, flags, kinds and
 * atoms, and caches layouts and name lookups in maps keyed by address. A lookup returns a map
 * entry only while the identity stored with it is live; otherwise it asks the engine again and
 * stores the result when its identities have non-zero serials. Atoms and shape keepers belong to
 * the script runtime and are released by the layout's destructor, so a build that fails halfway
 * cleans up by dropping its layout. Clearing for an unusable runtime first cuts that link.
 */
#include "objects/layouts.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "engine/js_mod.h"
#include "objects/parameter_block.h"
#include "objects/property_kinds.h"
#include "objects/struct_members.h"
#include "platform/text.h"
#include "runtime/script_values.h"
#include "sdk/name.h"
#include "sdk/property.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// Reads one member; false when the runtime gave no atom for its name.
bool read_member(JSContext* ctx, const FProperty* p, MemberLayout& out) {
  out.property = p;
  out.offset = static_cast<std::size_t>(p->GetOffset_Internal());
  out.flags = static_cast<std::uint64_t>(p->GetPropertyFlags());
  out.to_script = find_property_kind(p, kToScriptOrder);
  out.from_script = find_property_kind(p, kFromScriptOrder);
  out.is_ansi_string = p->IsA<FAnsiStrProperty>();
  // Members of other kinds keep the default scalar, so test the kind before using it.
  if (out.to_script && (out.to_script->kind == PropertyKind::numeric || out.to_script->kind == PropertyKind::boolean))
    out.scalar = scalar_shape_of(p);
  const std::string name = platform::to_narrow(p->GetName());
  out.name = JS_NewAtomLen(ctx, name.data(), name.size());
  return out.name != JS_ATOM_NULL;
}

// Reads the members of s (only parameters when parameters_only); false when out of memory.
bool read_members(JSContext* ctx, const UStruct* s, bool parameters_only, StructLayout& layout) {
  // Set before the first atom is made: the destructor releases nothing while runtime is null, so a
  // failure midway would otherwise leak the atoms read so far.
  layout.runtime = JS_GetRuntime(ctx);
  for (const FProperty* p = first_struct_member(s); p; p = next_struct_member(p)) {
    // A function's property list holds its local variables too; only those flagged as parameters
    // belong in the layout.
    if (parameters_only && !p->HasAnyPropertyFlags(CPF_Parm)) continue;
    // The slot is added before its atom exists, so a growth that throws cannot strand an atom.
    layout.members.emplace_back();
    if (!read_member(ctx, p, layout.members.back())) {
      layout.members.pop_back();
      return false;
    }
  }
  return true;
}

// Shapes are kept for the first names of a layout only: a struct of more members builds the rest.
constexpr std::size_t kMaxShapeKept = 32;

// Makes the objects that keep the shapes of an object given names in this order (see
// StructLayout::shape_keepers). A keeper that cannot be made is left out: objects are then built
// as they would be without.
void keep_shapes(JSContext* ctx, StructLayout& layout, const std::vector<JSAtom>& names) {
  const std::size_t count = std::min(names.size(), kMaxShapeKept);
  // Reserved up front so that push_back cannot throw while a new keeper is held by nothing else.
  layout.shape_keepers.reserve(count);
  // Names a, b, c give three keepers: {a}, {a, b} and {a, b, c}. The work grows with the square of
  // the count: 32 names take 528 property definitions.
  for (std::size_t n = 1; n <= count; ++n) {
    JSValue keeper = JS_NewObject(ctx);
    bool made = !JS_IsException(keeper);
    for (std::size_t i = 0; made && i < n; ++i)
      made = JS_DefinePropertyValue(ctx, keeper, names[i], JS_UNDEFINED, JS_PROP_C_W_E) >= 0;
    if (!made) {
      // Out of memory, raised here: the conversions go on without the keeper.
      JS_FreeValue(ctx, keeper);
      // An uncatchable exception stays pending. Keepers finished before the failure remain in the
      // layout.
      if (!pending_exception_is_uncatchable(ctx)) drop_pending_exception(ctx);
      return;
    }
    layout.shape_keepers.push_back(keeper);
  }
}

// The kept layout of key when its owner still lives.
template <class Layout>
std::shared_ptr<Layout> kept(std::unordered_map<const void*, std::shared_ptr<Layout>>& map, const void* key) {
  const auto found = map.find(key);
  if (found == map.end()) return nullptr;
  if (is_identity_live(found->second->owner)) return found->second;
  // Drops the cache's reference only; a caller still holding the old layout keeps it alive.
  map.erase(found);
  return nullptr;
}

// Keeps value under key; a full map starts afresh first.
template <class Map, class Key, class Value>
void keep(Map& map, Key&& key, Value&& value) {
  // With 4096 entries, the next insertion empties the map and leaves one entry. Each map has its
  // own limit.
  if (map.size() >= LayoutCache::kMaxKept) map.clear();
  map.insert_or_assign(std::forward<Key>(key), std::forward<Value>(value));
}

}  // namespace

bool MemberLayout::is_string() const {
  return is_ansi_string || (to_script && to_script->kind == PropertyKind::string);
}

StructLayout::~StructLayout() {
  if (!runtime) return;
  for (JSValue keeper : shape_keepers) JS_FreeValueRT(runtime, keeper);
  for (const MemberLayout& m : members)
    if (m.name != JS_ATOM_NULL) JS_FreeAtomRT(runtime, m.name);
}

// Runs before the base destructor, which then releases the keepers and member names through the
// same runtime pointer.
FunctionLayout::~FunctionLayout() {
  if (!runtime) return;
  if (success_name != JS_ATOM_NULL) JS_FreeAtomRT(runtime, success_name);
  if (has_outputs_name != JS_ATOM_NULL) JS_FreeAtomRT(runtime, has_outputs_name);
}

// The pointer leads into members, so it is valid only while the caller holds the layout.
const MemberLayout* FunctionLayout::return_value() const {
  for (const MemberLayout& m : members)
    if (m.has_flags(CPF_ReturnParm)) return &m;
  return nullptr;
}

std::shared_ptr<const StructLayout> LayoutCache::structure(JSContext* ctx, const UStruct* s) {
  if (!s) return nullptr;
  if (auto layout = kept(structs_, s)) return layout;
  try {
    auto layout = std::make_shared<StructLayout>();
    layout->owner = identity_of(const_cast<UStruct*>(s));
    // A negative size becomes 0 instead of wrapping to a huge unsigned value.
    layout->size = static_cast<std::size_t>(std::max(s->GetPropertiesSize(), 0));
    if (!read_members(ctx, s, false, *layout)) return nullptr;
    std::vector<JSAtom> names;
    for (const MemberLayout& m : layout->members) names.push_back(m.name);
    keep_shapes(ctx, *layout, names);
    // Without a serial, a later object at the same address could not be told apart, so the layout
    // goes to the caller alone.
    if (layout->owner.serial != 0) keep(structs_, s, layout);
    return layout;
  } catch (const std::bad_alloc&) {
    JS_ThrowOutOfMemory(ctx);
    return nullptr;
  }
}

std::shared_ptr<const FunctionLayout> LayoutCache::function(JSContext* ctx, const UFunction* function) {
  if (!function) return nullptr;
  if (auto layout = kept(functions_, function)) return layout;
  const std::optional<std::size_t> size = parms_size_of(function);
  if (!size) return nullptr;
  try {
    auto layout = std::make_shared<FunctionLayout>();
    layout->owner = identity_of(const_cast<UFunction*>(function));
    layout->parms_size = *size;
    layout->network = function->HasAnyFunctionFlags(FUNC_Net);
    if (!read_members(ctx, function, true, *layout)) return nullptr;
    layout->success_name = JS_NewAtom(ctx, "__success");
    layout->has_outputs_name = JS_NewAtom(ctx, "__hasOutputs");
    if (layout->success_name == JS_ATOM_NULL || layout->has_outputs_name == JS_ATOM_NULL) return nullptr;
    // CallFunctionEx's result: the outputs, then the two names.
    std::vector<JSAtom> names;
    // For an input A, an output B and a return value R, the kept order is B, R, __success,
    // __hasOutputs. A result built in another order would not go through these shapes.
    for (const MemberLayout& m : layout->members)
      if (m.has_flags(CPF_OutParm | CPF_ReturnParm)) names.push_back(m.name);
    names.push_back(layout->success_name);
    names.push_back(layout->has_outputs_name);
    keep_shapes(ctx, *layout, names);
    if (layout->owner.serial != 0) keep(functions_, function, layout);
    return layout;
  } catch (const std::bad_alloc&) {
    JS_ThrowOutOfMemory(ctx);
    return nullptr;
  }
}

UFunction* LayoutCache::find_function(UObject* object, std::string_view script_name) {
  UClass* cls = object->GetClassPrivate();
  // The key is the object's own class, not the one declaring the function, so an inherited
  // function gets an entry per class it is looked up on.
  if (const auto found = functions_by_name_.find(NameKeyView{cls, script_name}); found != functions_by_name_.end()) {
    // Both are checked because the function may belong to a super class and so be freed separately
    // from this class.
    if (is_identity_live(found->second.cls) && is_identity_live(found->second.function))
      return static_cast<UFunction*>(found->second.function.object);
    functions_by_name_.erase(found);
  }
  UFunction* function = object->GetFunctionByNameInChain(std::wstring_view(engine_name(script_name)));
  // A miss is not remembered: the next call searches again and can find a function added
  // meanwhile.
  if (!function || !cls) return function;
  FoundFunction found{identity_of(cls), identity_of(function)};
  if (found.cls.serial != 0 && found.function.serial != 0)
    keep(functions_by_name_, NameKey{cls, std::string(script_name)}, found);
  return function;
}

const FProperty* LayoutCache::find_property(UObject* object, std::u16string_view name) {
  UClass* cls = object->GetClassPrivate();
  PropertyKey key{cls, std::u16string(name)};
  if (const auto found = properties_by_name_.find(key); found != properties_by_name_.end()) {
    if (is_identity_live(found->second.cls)) return found->second.property;
    properties_by_name_.erase(found);
  }
  // FNAME_Find looks the name up without adding it to the engine's name table, so arbitrary script
  // names do not make it grow.
  const FProperty* property = object->GetPropertyByNameInChain(FName(name, FNAME_Find));
  if (!property || !cls) return property;
  FoundProperty found{identity_of(cls), property};
  if (found.cls.serial != 0) keep(properties_by_name_, std::move(key), found);
  return property;
}

void LayoutCache::clear(bool runtime_usable) {
  // Must precede the clearing below, whose destructors would otherwise call into the runtime.
  // Callers sharing these layouts see the null as well, so their later release also leaves the
  // runtime alone.
  if (!runtime_usable) {
    for (auto& [key, layout] : structs_) layout->runtime = nullptr;
    for (auto& [key, layout] : functions_) layout->runtime = nullptr;
  }
  structs_.clear();
  functions_.clear();
  functions_by_name_.clear();
  properties_by_name_.clear();
}

LayoutCache* layouts_of(JSContext* ctx) {
  JSMod* engine = engine_from_context(ctx);
  return engine ? &engine->layouts : nullptr;
}

std::shared_ptr<const StructLayout> struct_layout(JSContext* ctx, const UStruct* s) {
  if (LayoutCache* cache = layouts_of(ctx)) return cache->structure(ctx, s);
  // This cache ends with the call, but the returned shared pointer keeps the layout alive.
  LayoutCache once;
  return once.structure(ctx, s);
}

std::shared_ptr<const FunctionLayout> function_layout(JSContext* ctx, const UFunction* function) {
  if (LayoutCache* cache = layouts_of(ctx)) return cache->function(ctx, function);
  LayoutCache once;
  return once.function(ctx, function);
}

}  // namespace JSScript
