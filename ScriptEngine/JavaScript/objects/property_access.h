#pragma once
// The script functions that read and write engine objects' properties by name or by dotted path
// into nested structs: GetProperty, SetProperty (GetPropertyPath and SetPropertyPath are bound to
// the same two) and ApplyObjectPatch. Script thread only.
#include <quickjs.h>

#include <string_view>

class FProperty;
class UObject;

namespace JSScript {

class LayoutCache;

JSValue js_get_property(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_set_property(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_apply_object_patch(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

// A property and the address of its value in one object.
struct ResolvedProperty {
  const FProperty* property = nullptr;
  void* value = nullptr;
};

// The property a name or dotted path (UTF-16) names in the object: the first segment along the
// object's class chain, each further one among the own members of the struct before it. Names
// are looked up without adding them to the name table. Nothing (a null property) for an empty
// path or segment, a name not found, or a segment after a value that is not a struct: paths do not
// follow object pointers or index arrays. Each "." ends a segment; a trailing one adds none. With a
// cache, the first segment's property is looked up there (layouts.h).
ResolvedProperty resolve_property_path(UObject* object, std::u16string_view path, LayoutCache* cache = nullptr);

}  // namespace JSScript
