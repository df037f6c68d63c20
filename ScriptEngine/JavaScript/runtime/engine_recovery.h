#pragma once
// What a guarded script call needs to put back in the runtime after a fault abandoned it.
#include <quickjs.h>

extern "C" {
// The runtime's innermost script frame, as a mark to return to.
const void* ostrel_engine_frame_mark(JSRuntime* runtime);
// Forgets every script frame above the mark. A fault that abandons a call leaves the frames of
// that call linked in the runtime although their memory is gone; later stack walks would read it.
void ostrel_engine_reset_frames(JSRuntime* runtime, const void* mark);
}
