#pragma once
// What happens to the pages of object memory that is given up for good.
#include <cstddef>

namespace simhost {

// The pages stay reserved (never handed out again) but hold nothing and cannot be read: any access
// faults, as an access to freed memory of a game does once its allocator has let the pages go.
void retire_pages(void* memory, std::size_t size);

}  // namespace simhost
