// Kept apart from the object system: the system's headers must not meet sdk/ (both name TCHAR).
#include "simhost/object_pages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "platform/memory_probe.h"

namespace simhost {

void retire_pages(void* memory, std::size_t size) {
#if defined(_WIN32)
  // Decommitted pages give their memory back and fault on any access, while the address range
  // stays reserved.
  if (VirtualFree(memory, size, MEM_DECOMMIT)) return;
#else
  madvise(memory, size, MADV_DONTNEED);
#endif
  platform::protect(memory, size, platform::Protection::none);
}

}  // namespace simhost
