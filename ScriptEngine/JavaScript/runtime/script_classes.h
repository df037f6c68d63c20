#pragma once
// The engine's own script classes (UObject, ...). Class ids belong to a runtime: each runtime hands
// them out from its own count, so an engine that starts again registers its classes again and
// never reuses an id the previous runtime gave to another class.
#include <quickjs.h>

#include <array>
#include <cstdint>

namespace JSScript {

enum class ScriptClass : std::uint8_t { uobject };
inline constexpr std::size_t kScriptClassCount = 1;

using ScriptClassIds = std::array<JSClassID, kScriptClassCount>;

// Registers the class with the context's runtime under a new id of that runtime, and remembers the
// id for the engine. 0 when it could not be registered.
JSClassID register_script_class(JSContext* ctx, ScriptClass which, const JSClassDef& definition);

// The class's id in the runtime, 0 when it is not registered there.
JSClassID script_class_id(JSRuntime* runtime, ScriptClass which);
inline JSClassID script_class_id(JSContext* ctx, ScriptClass which) {
  return script_class_id(JS_GetRuntime(ctx), which);
}

}  // namespace JSScript
