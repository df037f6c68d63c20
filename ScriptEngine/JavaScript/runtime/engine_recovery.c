/* The engine compiled together with the accessors the fault guards need. The engine's source comes
 * from the system (the qjs-src package), never from this repository; this unit only adds functions
 * that reach fields of its runtime that have no public accessor. */
#include "quickjs.c"

#include "engine_recovery.h"

OstrelEngineMark ostrel_engine_mark(JSRuntime* rt) {
  OstrelEngineMark mark;
  mark.frame = rt->current_stack_frame;
  mark.parent_promise = rt->parent_promise;
  return mark;
}

/* Takes the objects that free_object() had begun to free out of the list of objects waiting to be
 * freed: their properties and shape are gone, and freeing them again would read freed memory.
 * Their own memory stays allocated. Returns how many were found. */
static int leave_out_half_freed(JSRuntime* rt) {
  struct list_head *el, *el1;
  int found = 0;
  list_for_each_safe(el, el1, &rt->gc_zero_ref_count_list) {
    JSGCObjectHeader* gp = list_entry(el, JSGCObjectHeader, link);
    if (JS_GC_TYPE(gp) == JS_GC_OBJ_TYPE_JS_OBJECT && ((JSObject*)gp)->free_mark) {
      list_del(&gp->link);
      found++;
    }
  }
  return found;
}

/* True when a collection's marking was abandoned: between its two passes every object it visited
 * carries the mark, and the reference counts of their children are lowered. */
static bool marking_abandoned(JSRuntime* rt) {
  struct list_head* el;
  list_for_each(el, &rt->gc_obj_list) {
    JSGCObjectHeader* gp = list_entry(el, JSGCObjectHeader, link);
    if (JS_GC_MARK(gp)) return true;
  }
  /* Objects the marking set aside as garbage wait on tmp_obj_list, which is empty (or never
   * used) between collections. */
  return rt->tmp_obj_list.next != NULL && !list_empty(&rt->tmp_obj_list);
}

OstrelEngineRepair ostrel_engine_repair(JSRuntime* rt, OstrelEngineMark mark) {
  rt->current_stack_frame = (JSStackFrame*)mark.frame;
  rt->parent_promise = (JSValueLink*)mark.parent_promise;
  rt->in_out_of_memory = false;
  rt->in_build_stack_trace = false;

  switch (rt->gc_phase) {
    case JS_GC_PHASE_DECREF:
      /* Abandoned while freeing objects whose count reached zero: every other object on the list
       * is whole and is freed by the next release, once the phase says nothing is being freed.
       * An object of another kind than a plain object cannot be told whole from half-freed. */
      rt->gc_phase = JS_GC_PHASE_NONE;
      return leave_out_half_freed(rt) > 0 ? OSTREL_ENGINE_REPAIRED : OSTREL_ENGINE_COLLECTOR_BROKEN;
    case JS_GC_PHASE_REMOVE_CYCLES:
      rt->gc_phase = JS_GC_PHASE_NONE;
      return OSTREL_ENGINE_COLLECTOR_BROKEN;
    default:
      return marking_abandoned(rt) ? OSTREL_ENGINE_COLLECTOR_BROKEN : OSTREL_ENGINE_REPAIRED;
  }
}

void ostrel_engine_quarantine(JSRuntime* rt) {
  /* Releasing an object while cycles are being removed only counts it down; the collection the
   * phase stands for never runs, and neither does any other: the threshold is never reached. */
  rt->gc_phase = JS_GC_PHASE_REMOVE_CYCLES;
  rt->malloc_gc_threshold = SIZE_MAX;
}

void ostrel_engine_defer_interrupt_check(JSContext* ctx) { ctx->interrupt_counter = JS_INTERRUPT_COUNTER_INIT; }

bool ostrel_running_module_body(JSContext* ctx, char* name, int name_size) {
  JSStackFrame* sf;
  JSObject* outermost = NULL;
  struct list_head* el;
  for (sf = ctx->rt->current_stack_frame; sf; sf = sf->prev_frame) {
    if (JS_VALUE_GET_TAG(sf->cur_func) != JS_TAG_OBJECT) continue;
    JSObject* p = JS_VALUE_GET_OBJ(sf->cur_func);
    if (js_class_has_bytecode(p->class_id)) outermost = p;
  }
  if (!outermost) return false;
  list_for_each(el, &ctx->loaded_modules) {
    JSModuleDef* m = list_entry(el, JSModuleDef, link);
    if (JS_VALUE_GET_TAG(m->func_obj) == JS_TAG_OBJECT && JS_VALUE_GET_OBJ(m->func_obj) == outermost) {
      JS_AtomGetStr(ctx, name, name_size, m->module_name);
      return true;
    }
  }
  return false;
}
