#pragma once
// What the game-thread functions (the widget functions and the function dispatch) share: their
// object arguments, their error texts, the dispatcher they need, and the lookup of a function on
// the game thread.
#include <quickjs.h>

#include <string_view>

class UFunction;
class UObject;

namespace JSScript {

class JSMod;

enum class ObjectArgument { absent, live, stale };

// A wrapper argument's object. Anything that is not a wrapper is absent, and leaves no error
// pending. A wrapper whose object the game destroyed is stale, also while its freed memory still
// reads (it may already be another object's): get_uobject compares the object's identity.
ObjectArgument object_argument(JSContext* ctx, JSValueConst value, UObject*& out);

// An InternalError "<function><what>".
JSValue throw_internal(JSContext* ctx, const char* function, const char* what);

// An argument that must be a live object: a TypeError with its own text when it is no wrapper, the
// function's stale error ("<function><stale>") when its object is gone. JS_UNDEFINED when it is
// live.
JSValue required_object(JSContext* ctx, JSValueConst value, const char* not_an_object, const char* function,
                        const char* stale, UObject*& out);

// The dispatcher's pre-callback, registered now when it was not; the function's error when the host
// refused it, JS_UNDEFINED otherwise.
JSValue require_dispatcher(JSContext* ctx, JSMod& engine, const char* function);

// The function of that name on the object's class chain, under the host guard; null when there is
// none or the lookup faulted. Any thread.
UFunction* find_function(UObject* object, std::wstring_view name);

// The result of a game-thread operation that succeeded without a value: never the null the
// dispatcher gives for a timeout or a fault.
inline void* const kCalledWithoutParameters = reinterpret_cast<void*>(1);

}  // namespace JSScript
