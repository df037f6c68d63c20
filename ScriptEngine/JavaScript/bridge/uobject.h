#pragma once
// The script class UObject: a handle on an engine object that reads the object anew on every
// use and never outlives it silently.
#include <quickjs.h>

#include <cstdint>

class UObject;

namespace JSScript {

// The record behind each wrapper, allocated from the owning context's allocator.
struct UObjectHandle {
  UObject* object;      // null once the pointer was found stale
  std::uint8_t rooted;  // this wrapper added the object to the root set
};

// The class's id in the context's runtime (each runtime registers it anew); 0 before it is.
JSClassID uobject_class_id(JSContext* ctx);
// Registers the class and its prototype on a context.
void init_uobject_class(JSContext* ctx);

// A new wrapper of the pointer; null gives null. Every call makes a new wrapper.
JSValue wrap_uobject(JSContext* ctx, UObject* object);
// The pointer behind a wrapper, or null (not a wrapper, emptied, or stale: a stale pointer is
// logged once and the wrapper emptied for good).
UObject* get_uobject(JSContext* ctx, JSValueConst value);

// get_uobject, and then only an object that is still the live object of its slot (see
// is_object_live): null, without a log line, for memory the game freed that still reads.
UObject* get_live_uobject(JSContext* ctx, JSValueConst value);

// The stale-pointer test: the object's first word can be read without a fault.
bool is_object_readable(const void* object);
// The stricter test for pointers kept across time or threads: readable, and still the live
// object of its slot in the global object array.
bool is_object_live(const UObject* object);

}  // namespace JSScript
