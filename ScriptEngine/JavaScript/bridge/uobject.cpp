#include "bridge/uobject.h"

namespace JSScript {
namespace {
JSClassID g_uobject_class_id = 0;
}

JSClassID uobject_class_id() { return g_uobject_class_id; }

void init_uobject_class(JSContext* ctx) {
  JSRuntime* runtime = JS_GetRuntime(ctx);
  JS_NewClassID(runtime, &g_uobject_class_id);
  if (!JS_IsRegisteredClass(runtime, g_uobject_class_id)) {
    JSClassDef def{};
    def.class_name = "UObject";
    JS_NewClass(runtime, g_uobject_class_id, &def);
  }
  JS_SetClassProto(ctx, g_uobject_class_id, JS_NewObject(ctx));
}

}  // namespace JSScript
