#pragma once
// The script class UObject: a handle on an engine object.
#include <quickjs.h>

namespace JSScript {

// The class id, process-wide: allocated once and kept across engine restarts.
JSClassID uobject_class_id();
// Registers the class and its prototype on a context.
void init_uobject_class(JSContext* ctx);

}  // namespace JSScript
