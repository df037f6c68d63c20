/*
 * Registers script classes with a QuickJS runtime and keeps their ids in that runtime's state,
 * indexed by ScriptClass, for later lookup.
 */
#include "runtime/script_classes.h"

#include "runtime/runtime_state.h"

namespace JSScript {

JSClassID register_script_class(JSContext* ctx, ScriptClass which, const JSClassDef& definition) {
  JSRuntime* runtime = JS_GetRuntime(ctx);
  RuntimeState* state = runtime_state(runtime);
  JSClassID id = 0;  // 0 asks the runtime for a new id
  JS_NewClassID(runtime, &id);
  if (JS_NewClass(runtime, id, &definition) != 0) return 0;
  // Stored only after JS_NewClass succeeds, so a failed registration leaves the slot unchanged.
  if (state) state->class_ids[static_cast<std::size_t>(which)] = id;
  return id;
}

JSClassID script_class_id(JSRuntime* runtime, ScriptClass which) {
  RuntimeState* state = runtime_state(runtime);
  return state ? state->class_ids[static_cast<std::size_t>(which)] : 0;
}

}  // namespace JSScript
