#pragma once
// What a guarded script call puts back in the engine's runtime after a fault abandoned it.
//
// A contained fault jumps out of the engine wherever it was, without finishing what it was doing.
// Some of what it leaves behind is bookkeeping the engine keeps only for the length of one
// operation (the chain of script frames, "inside an out-of-memory error", "building a stack
// trace"); that is put back as it was when the guarded call began, and the engine goes on as if the
// operation had failed. The garbage collector is another matter: abandoned while freeing one object
// it can be repaired, abandoned in the middle of a collection its reference counts are no longer
// true, and nothing about that runtime can be trusted again.
#include <quickjs.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a guarded call remembers of the runtime before it runs.
typedef struct OstrelEngineMark {
  const void* frame;           // the innermost script frame
  const void* parent_promise;  // the promise-hook chain
} OstrelEngineMark;

OstrelEngineMark ostrel_engine_mark(JSRuntime* runtime);

// The outcome of a repair.
typedef enum OstrelEngineRepair {
  OSTREL_ENGINE_REPAIRED = 0,         // the runtime is consistent again
  OSTREL_ENGINE_COLLECTOR_BROKEN = 1  // a collection was abandoned: see ostrel_engine_quarantine
} OstrelEngineRepair;

// Puts the runtime back after a fault that abandoned the call begun at the mark: forgets the
// frames above the mark, clears the flags of operations in progress, and repairs the collector
// when it was abandoned while freeing an object (the half-freed object is left out, never touched
// again). Says whether the collector was abandoned in a state that cannot be repaired.
OstrelEngineRepair ostrel_engine_repair(JSRuntime* runtime, OstrelEngineMark mark);

// Makes a runtime that can no longer be trusted safe to leave behind: from now on nothing of it
// is freed or collected (releasing a value only counts the reference down), so that its remaining
// users cannot free memory that a broken count says is unused. Its memory is never given back.
void ostrel_engine_quarantine(JSRuntime* runtime);

// Whether the outermost script code running now is a module's top-level code (also when it was
// resumed after an await, as a promise job); if so, writes that module's name (cut to name_size)
// into name. Allocates nothing: an interrupt handler may ask.
bool ostrel_running_module_body(JSContext* ctx, char* name, int name_size);

#ifdef __cplusplus
}
#endif
