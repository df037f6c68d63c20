#pragma once
// Where the engine's runtimes get their memory: the system allocator, entered only with enough
// stack left, and watched so that a fault inside it is known for what it is.
//
// A fault that abandons the system allocator in the middle of its work leaves its lock held and
// its lists half changed: the next allocation on that thread waits forever. Two things keep that
// from happening to the engine's memory: an allocation asked for with too little stack left is
// refused (the engine reports it as out of memory), and a guarded call that catches a fault asks
// whether the fault happened inside the allocator, in which case the runtime is not trusted again.
#include <quickjs.h>

namespace JSScript {

// A new runtime that allocates through the functions above.
JSRuntime* new_engine_runtime();

// True when the calling thread was inside the engine's allocator when a fault abandoned it; clears
// the indication. Called by the guards right after they contained a fault.
bool fault_left_the_allocator();

}  // namespace JSScript
