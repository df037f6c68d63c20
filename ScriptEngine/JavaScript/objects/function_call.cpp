/*
 * Runs engine functions on behalf of scripts. A call resolves its object and function, packs the
 * remaining arguments into a block shaped by the function's layout, invokes ProcessEvent under the
 * host's guard, and converts what the function left in the block back into script values. The
 * helpers report failure with a script exception already pending, so the callers just return
 * JS_EXCEPTION. Results have to be read while the FunctionCall is alive, because its block owns
 * the values.
 */
#include "objects/function_call.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/js_mod.h"
#include "gamethread/rpc_queue.h"
#include "objects/layouts.h"
#include "objects/parameter_block.h"
#include "objects/property_kinds.h"
#include "objects/property_marshal.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/fault_guard.h"
#include "platform/text.h"
#include "runtime/js_value.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/ftext.h"
#include "sdk/name.h"
#include "sdk/property.h"
#include "sdk/seh.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

// The two functions differ only in their texts and in what they make of the finished call.
struct CallTexts {
  const char* too_few;
  const char* fill_crashed;
};
constexpr CallTexts kCallFunctionTexts{"CallFunction requires at least 2 arguments: object, functionName [, ...args]",
                                       "CallFunction: parameter fill crashed (SEH)"};
constexpr CallTexts kCallFunctionExTexts{
    "CallFunctionEx requires at least 2 arguments: object, functionName [, ...args]",
    "CallFunctionEx: parameter fill crashed (SEH)"};

constexpr Boundary kCallFunction{.name = "CallFunction"};
constexpr Boundary kCallFunctionEx{.name = "CallFunctionEx"};

// Every parameter's value is the call's from now on.
void own_values(FunctionCall& call) {
  // Output parameters and the return value are registered as well, so whatever the called function
  // writes there is released with the block. Values flagged CPF_NoDestructor hold nothing to
  // release and get no slot.
  for (const MemberLayout& p : call.layout->members) {
    if (p.is_string())
      call.block.add_string_slot(p.offset);
    else if (!p.has_flags(CPF_NoDestructor))
      call.block.add_value_slot(p.property);
  }
}

// Packs one argument into its parameter's slot by the rule (PackRule); false only for an
// uncatchable exception.
bool pack_argument(JSContext* ctx, FunctionCall& call, const MemberLayout& p, JSValueConst value, PackRule rule) {
  if (rule == PackRule::call_function) {
    if (p.is_string()) {
      ScriptString text(ctx, value);
      // An argument that cannot become text leaves its string parameter empty and packing goes on,
      // unless the pending exception is uncatchable.
      if (!text) return drop_catchable_exception(ctx);
      if (p.is_ansi_string)
        call.block.store_ansi_string(p.offset, text.c_str());
      else
        call.block.store_string(p.offset, platform::utf8_to_utf16(text.c_str()));
      return true;
    }
    // Returning true still uses the argument up. With parameters (int a, array b, int c) and
    // arguments 1, [2], 3, b stays zero and c correctly receives 3.
    if (!p.from_script || p.from_script->kind == PropertyKind::array || p.from_script->kind == PropertyKind::interface)
      return true;
  }
  // Conversion fills a staging value first, and the slot is written by apply_staged afterwards.
  // When the conversion has to abort, the parameter has not been touched.
  StagedValue staged;
  if (!stage_member(ctx, p, value, staged)) return false;
  apply_staged(p.property, call.slot(p), staged);
  return true;
}

// The object and function a call is for, after the argument checks; null function: thrown.
struct Target {
  UObject* object = nullptr;
  UFunction* function = nullptr;
};

Target find_target(JSContext* ctx, const CallTexts& texts, int argc, JSValueConst* argv) {
  if (argc < 2) {
    JS_ThrowTypeError(ctx, "%s", texts.too_few);
    return {};
  }
  UObject* object = get_uobject(ctx, argv[0]);
  if (!object) {
    JS_ThrowTypeError(ctx, "First argument must be a UObject");
    return {};
  }
  ScriptString name(ctx, argv[1]);
  if (!name) {
    conversion_failure(ctx, "Second argument must be a function name string");
    return {};
  }
  LayoutCache* cache = layouts_of(ctx);
  // Without a layout cache the function is looked up on the object directly. A temporary string
  // made by engine_name lives until the end of this full expression, so the view stays valid
  // during the lookup.
  UFunction* function = cache ? cache->find_function(object, name.view())
                              : object->GetFunctionByNameInChain(std::wstring_view(engine_name(name)));
  if (!function) {
    JS_ThrowReferenceError(ctx, "Function not found on object");
    return {};
  }
  return {object, function};
}

// Packs, or throws the packing's error (JS_EXCEPTION) into failed.
bool pack_or_throw(JSContext* ctx, const CallTexts& texts, const UFunction* function, FunctionCall& call, int argc,
                   JSValueConst* argv) {
  try {
    // The 2 is the index of the first packed argument: argv[0] is the object and argv[1] the
    // function name, so argv[2] belongs to the first parameter.
    switch (pack_call(ctx, function, call, argc, argv, 2, PackRule::call_function)) {
      case Packing::done:
        return true;
      case Packing::function_unreadable:
        log_error(L"CallFunction: SEH during parameter fill (stale UFunction)\n");
        JS_ThrowInternalError(ctx, "%s", texts.fill_crashed);
        return false;
      // The exception is already pending, and throwing another here would replace it.
      case Packing::propagate:
        return false;
    }
  } catch (const std::bad_alloc&) {
    JS_ThrowInternalError(ctx, "Failed to allocate params memory");
    return false;
  }
  return false;
}

JSValue call_function(JSContext* ctx, int argc, JSValueConst* argv) {
  const Target target = find_target(ctx, kCallFunctionTexts, argc, argv);
  if (!target.function) return JS_EXCEPTION;
  FunctionCall call;
  if (!pack_or_throw(ctx, kCallFunctionTexts, target.function, call, argc, argv)) return JS_EXCEPTION;

  if (call.layout->network) {
    // The engine replicates network functions from the game thread only: queue the call there.
    JSMod* engine = engine_from_context(ctx);
    // If the dispatcher cannot be set up, control falls through and the function runs directly on
    // this thread.
    if (engine && setup_game_thread_dispatcher(*engine)) {
      // The block moves to the queue with all its values, so call.block must not be used
      // afterwards. The function has not run yet, hence a plain true instead of a return value.
      enqueue_rpc_call(*engine, target.object, target.function, std::move(call.block));
      return JS_TRUE;
    }
  }

  if (!Seh::SafeProcessEvent(target.object, target.function, call.block.data())) {
    log_error(L"CallFunction ProcessEvent crashed: object={} function={}\n", target.object->GetFullName(),
              target.function->GetFullName());
    return JS_ThrowInternalError(ctx, "ProcessEvent crashed (SEH exception caught)");
  }
  // An empty block means the function has no parameters at all, and so no return value to read. A
  // function with parameters but no return value also ends at the plain true below.
  if (call.block) {
    if (const MemberLayout* result = call.layout->return_value())
      return member_to_jsvalue(ctx, *result, call.slot(*result));
  }
  return JS_TRUE;
}

JSValue call_function_ex(JSContext* ctx, int argc, JSValueConst* argv) {
  const Target target = find_target(ctx, kCallFunctionExTexts, argc, argv);
  if (!target.function) return JS_EXCEPTION;
  // Queuing, as CallFunction does, would return before any output existed to put into the result
  // object. The check precedes packing, so no block is built for a refused call.
  if (target.function->HasAnyFunctionFlags(FUNC_Net))
    return JS_ThrowInternalError(ctx, "CallFunctionEx does not support net functions");
  FunctionCall call;
  if (!pack_or_throw(ctx, kCallFunctionExTexts, target.function, call, argc, argv)) return JS_EXCEPTION;
  if (!Seh::SafeProcessEvent(target.object, target.function, call.block.data()))
    return JS_ThrowInternalError(ctx, "ProcessEvent crashed (SEH exception caught)");

  // OwnedValue frees the half-built object on each early return; release() at the end hands it to
  // the caller.
  OwnedValue result(ctx, JS_NewObject(ctx));
  if (JS_IsException(result.get())) return JS_EXCEPTION;
  bool has_outputs = false;
  if (call.block) {
    for (const MemberLayout& p : call.layout->members) {
      if (!p.has_flags(CPF_OutParm | CPF_ReturnParm)) continue;
      JSValue value = member_to_jsvalue(ctx, p, call.slot(p));
      if (JS_IsException(value)) return JS_EXCEPTION;
      // JS_DefinePropertyValue takes over value even when it fails, so there is nothing to free on
      // this path.
      if (JS_DefinePropertyValue(ctx, result.get(), p.name, value, JS_PROP_C_W_E) < 0) return JS_EXCEPTION;
      has_outputs = true;
    }
  }
  // Defined after the outputs, so an output parameter with the same name is replaced by this flag.
  JS_DefinePropertyValue(ctx, result.get(), call.layout->success_name, JS_TRUE, JS_PROP_C_W_E);
  // A function without parameters gets an object with the success flag alone; this second flag is
  // present when there was a block to look through.
  if (call.block)
    JS_DefinePropertyValue(ctx, result.get(), call.layout->has_outputs_name, JS_NewBool(ctx, has_outputs),
                           JS_PROP_C_W_E);
  return result.release();
}

}  // namespace

Packing pack_call(JSContext* ctx, const UFunction* function, FunctionCall& call, int argc, JSValueConst* argv,
                  int first, PackRule rule) {
  call.layout = function_layout(ctx, function);
  // A missing layout has two meanings, told apart by the pending exception: with one, the script's
  // error is passed on; without one, the function itself could not be read.
  if (!call.layout) return JS_HasException(ctx) ? Packing::propagate : Packing::function_unreadable;
  call.block = ParameterBlock(call.layout->parms_size);
  if (!call.block) return Packing::done;
  // Ownership is registered before the first argument is packed, so a call abandoned halfway still
  // releases what was already stored.
  own_values(call);
  int next = first;
  // Suppose first is 2, argc is 3 and the function takes (a, b). Then a gets argv[2], next becomes
  // 3, and the loop stops with b still zero. The return value is skipped before next advances, so
  // it uses up no argument wherever it stands in the list.
  for (const MemberLayout& p : call.layout->members) {
    if (p.has_flags(CPF_ReturnParm)) continue;
    if (next >= argc) break;
    if (!pack_argument(ctx, call, p, argv[next++], rule)) return Packing::propagate;
  }
  return Packing::done;
}

JSValue js_call_function(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kCallFunction, [&] { return call_function(ctx, argc, argv); });
}

JSValue js_call_function_ex(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kCallFunctionEx, [&] { return call_function_ex(ctx, argc, argv); });
}

}  // namespace JSScript
