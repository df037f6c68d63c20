#include "runtime/stack_limit.h"

#include <algorithm>

#include "platform/stack.h"
#include "runtime/limits.h"

namespace JSScript {

void fit_stack_limit(JSRuntime* runtime) {
  JS_UpdateStackTop(runtime);  // from here down
  const std::size_t left = platform::stack_left();
  // A size of 0 would mean no limit at all: with no room left, allow a single byte.
  const std::size_t usable = left > kStackMarginBytes ? left - kStackMarginBytes : 1;
  JS_SetMaxStackSize(runtime, std::min(usable, kMaxStackSizeBytes));
}

}  // namespace JSScript
