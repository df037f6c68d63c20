#pragma once
// The script class UObject: a handle on an engine object that reads the object anew on every
// use and never outlives it silently.
#include <quickjs.h>

#include <cstdint>

class UObject;

namespace JSScript {

// Which object a pointer meant when it was taken: the pointer, and the object's slot in the global
// object array with that slot's serial number, as the engine's weak pointers keep them. Memory the
// game freed is soon handed to another object; the slot's serial number tells the two apart.
struct ObjectIdentity {
  UObject* object = nullptr;
  std::int32_t index = -1;
  std::int32_t serial = 0;  // 0: the object was not live when the identity was taken
};

// The identity of a live object (serial 0 for null or for memory that holds no live object).
ObjectIdentity identity_of(UObject* object);
// Whether the object an identity was taken of is still live: its slot still holds that very
// pointer under the same serial number. Never true for an identity taken of a dead object.
bool is_identity_live(const ObjectIdentity& identity);

// The record behind each wrapper, allocated from the owning context's allocator.
struct UObjectHandle {
  ObjectIdentity identity;  // identity.object is null once the wrapper was found stale
  std::uint8_t rooted;      // this wrapper added the object to the root set
};

// The class's id in the context's runtime (each runtime registers it anew); 0 before it is.
JSClassID uobject_class_id(JSContext* ctx);
// Registers the class and its prototype on a context.
void init_uobject_class(JSContext* ctx);

// A new wrapper of the pointer; null gives null. Every call makes a new wrapper. The wrapper keeps
// the object's identity: one made of memory that holds no live object is stale from the start.
JSValue wrap_uobject(JSContext* ctx, UObject* object);
// The pointer behind a wrapper, or null (not a wrapper, emptied, or stale: a stale pointer is
// logged once and the wrapper emptied for good). A wrapper is stale once the object it was made
// for is gone, whatever now lives at its address.
UObject* get_uobject(JSContext* ctx, JSValueConst value);

// The stale-pointer test: the object's first word can be read without a fault.
bool is_object_readable(const void* object);
// The stricter test for pointers kept across time or threads: readable, and still the live
// object of its slot in the global object array.
bool is_object_live(const UObject* object);

}  // namespace JSScript
