/*
 * Answers class, ancestry and flag questions by loading one field at a time through read_noting,
 * so a failed load returns false and leaves its address in the caller's MemoryFault. guarded_is_a
 * starts from guarded_class_of and follows super links from there. Once the caller has released
 * its locks, raise_noted_fault turns the noted address back into a real fault.
 */
#include "simhost/engine/untrusted_reads.h"

#include <cstdint>

#include "platform/memory_probe.h"
#include "simhost/engine/object_system.h"

namespace simhost {

const void* never_readable_address() {
  static const void* page = [] {
    void* p = platform::reserve_pages(platform::page_size());
    platform::protect(p, platform::page_size(), platform::Protection::none);
    return p;
  }();
  return page;
}

bool guarded_class_of(const UObjectBase* object, const UClass*& result, MemoryFault& fault) {
  return read_noting(&ObjectSystemAccess::cls(const_cast<UObjectBase*>(object)), result, fault);
}

bool guarded_is_a(const UObjectBase* object, const UClass* cls, bool& result, MemoryFault& fault) {
  result = false;
  const UClass* c = nullptr;
  if (!guarded_class_of(object, c, fault)) return false;
  // The super chain, read link by link (a corrupt chain could be a cycle: it is cut short).
  for (int depth = 0; c && depth < 256; ++depth) {
    // Compared by address before the super link is read, so an exact class match never touches the
    // class's memory.
    if (c == cls) {
      result = true;
      return true;
    }
    const UStruct* super = nullptr;
    if (!read_noting(&ObjectSystemAccess::super(const_cast<UClass*>(c)), super, fault)) return false;
    c = static_cast<const UClass*>(super);
  }
  // The answer is no, both when the chain ended and when 256 classes passed without a match.
  return true;
}

bool guarded_has_any_flags(const UObjectBase* object, EObjectFlags flags, bool& result, MemoryFault& fault) {
  EObjectFlags own = RF_NoFlags;
  if (!read_noting(&ObjectSystemAccess::flags(const_cast<UObjectBase*>(object)), own, fault)) return false;
  result = (own & flags) != 0;
  return true;
}

void raise_noted_fault(const MemoryFault& fault) {
  if (!fault.happened) return;
  const auto* at = static_cast<const volatile std::uint8_t*>(fault.address);
  // The volatile read keeps the compiler from dropping a load whose value is unused.
  if (at && !platform::is_readable(const_cast<const std::uint8_t*>(at), 1)) (void)*at;
  (void)*static_cast<const volatile std::uint8_t*>(never_readable_address());
}

}  // namespace simhost
