#pragma once
// Finding engine objects: by class name (FindFirstOf, FindAllOf), by path (StaticFindObject), and
// by path with loading of assets that are not in memory yet (LoadObject).
//
// A fault inside the host's class-name searches never reaches the script as an exception: the
// search gives null or an empty array, and the global object's "__Ostrel_LastObjectSearchFailure__"
// records it ({operation, query, sehCode}), so that a script can tell an empty result from a search
// that faulted.
#include <quickjs.h>

#include <string_view>

class UObject;

namespace JSScript {

// The object at the path: found in memory, or else loaded through the asset registry. A path that
// ends in "_C" whose class cannot be had gives the asset it is generated from (the blueprint)
// instead. Null for an empty path and for nothing found. The host calls run under guards named
// operation; faulted (when given) tells whether one of them faulted.
UObject* find_or_load_object(std::wstring_view path, const wchar_t* operation, bool* faulted = nullptr);

JSValue js_find_first_of(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_find_all_of(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_static_find_object(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_load_object(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
