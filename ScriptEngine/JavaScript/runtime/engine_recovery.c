/* The engine compiled together with the two accessors the fault guards need. The engine's source
 * comes from the system (the qjs-src package), never from this repository; this unit only adds
 * functions that reach one field of its runtime, which has no public accessor. */
#include "quickjs.c"

const void* ostrel_engine_frame_mark(JSRuntime* rt) { return rt->current_stack_frame; }

void ostrel_engine_reset_frames(JSRuntime* rt, const void* mark) { rt->current_stack_frame = (JSStackFrame*)mark; }
