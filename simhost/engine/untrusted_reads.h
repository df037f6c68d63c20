#pragma once
// Reads of engine memory that the host itself cannot trust (an object whose header was
// overwritten, a class pointer into freed memory) while it holds one of its locks.
//
// A fault caught by a guard skips every destructor between the fault and the guard, so a fault
// raised while a lock is held leaves the lock held for good: the next thread that wants it waits
// forever. So the host never lets a fault leave a locked region. Such reads go through the
// platform's guarded reads (plain memory access, nothing else inside the guard); the operation
// notes the fault, stops, releases its locks, and then raises the fault again. The caller sees the
// fault the engine would have raised, with nothing of the host left locked.
#include "platform/guarded_memory.h"
#include "sdk/uobject.h"

namespace simhost {

struct MemoryFault {
  bool happened = false;
  const void* address = nullptr;  // what could not be read
};

// A T read from address, false (with the first fault noted) when the read faulted.
template <class T>
bool read_noting(const void* address, T& out, MemoryFault& fault) {
  if (platform::guarded_load(address, out)) return true;
  if (!fault.happened) {
    fault.happened = true;
    fault.address = address;
  }
  return false;
}

// UObjectBase::IsA and HasAnyFlags through guarded reads: false (with the fault noted) when a read
// faulted, else true with the answer in result.
bool guarded_is_a(const UObjectBase* object, const UClass* cls, bool& result, MemoryFault& fault);
bool guarded_has_any_flags(const UObjectBase* object, EObjectFlags flags, bool& result, MemoryFault& fault);
bool guarded_class_of(const UObjectBase* object, const UClass*& result, MemoryFault& fault);

// Raises a noted fault again (an access violation at the same address, or at memory that is never
// readable when that address has become readable since). Call it with no lock of the host held
// and no destructor pending in the frames between here and the caller's guard. Does nothing when
// no fault was noted.
void raise_noted_fault(const MemoryFault& fault);

// An address that can never be read or written.
const void* never_readable_address();

}  // namespace simhost
