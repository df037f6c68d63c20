#pragma once
// How deep script code may go on the thread that runs it.
//
// The engine ends a recursion that goes too deep with a RangeError, measured from a stack position
// it is told. It must fire well before the thread's own stack ends: a host thread may have 1 MiB
// of stack where the engine would allow 8 MiB, and a hardware stack overflow is no exception a
// script can catch, and may strike inside native code that must not be abandoned. So every entry
// of the host into script code fits the limit to the calling thread's real stack.
#include <quickjs.h>

namespace JSScript {

// Lets script code run from the caller's stack position down to kStackMarginBytes above the end of
// the calling thread's stack, and never more than kMaxStackSizeBytes. Called on each entry from
// the host (a tick, a script load, an evaluation), on the thread that then runs script code.
void fit_stack_limit(JSRuntime* runtime);

}  // namespace JSScript
