#include "objects/function_call.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gamethread/rpc_queue.h"
#include "objects/parameter_block.h"
#include "objects/property_kinds.h"
#include "objects/property_marshal.h"
#include "objects/struct_members.h"
#include "objects/uobject_wrapper.h"
#include "platform/fault_guard.h"
#include "platform/text.h"
#include "runtime/js_mod.h"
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

bool is_parameter(const FProperty* p) { return p->HasAnyPropertyFlags(CPF_Parm); }
bool is_return(const FProperty* p) { return p->HasAnyPropertyFlags(CPF_ReturnParm); }
bool is_string(const FProperty* p) { return p->IsA<FStrProperty>() || p->IsA<FAnsiStrProperty>(); }

// The function's parameters (return value included), in declaration order.
std::vector<const FProperty*> parameters_of(const UFunction* function) {
  std::vector<const FProperty*> out;
  for (const FProperty* p = first_struct_member(function); p; p = next_struct_member(p))
    if (is_parameter(p)) out.push_back(p);
  return out;
}

// A call's parameter block and its parameters. The block owns every value of the call: strings
// at the top level by their slots (whatever the called function leaves in them is freed), other
// values that hold storage beyond their bytes (texts, structs with strings, arrays a function
// wrote) through their properties. A queued call takes the block, values and all, and releases it
// on the game thread after the call.
struct CallFrame {
  ParameterBlock block;
  std::vector<const FProperty*> parameters;

  void* slot(const FProperty* p) const { return block.data() + p->GetOffset_Internal(); }

  // Every parameter's value is the call's from now on.
  void own_values() {
    for (const FProperty* p : parameters) {
      if (is_string(p))
        block.add_string_slot(static_cast<std::size_t>(p->GetOffset_Internal()));
      else if (!p->HasAnyPropertyFlags(CPF_NoDestructor))
        block.add_value_slot(p);
    }
  }
};

enum class Packing { done, fill_crashed, propagate };

// The function's parameter size, or -1 when it cannot be read (a function freed under us).
int guarded_parms_size(const UFunction* function) {
  const std::optional<std::size_t> size = parms_size_of(function);
  if (!size) {
    log_error(L"CallFunction: SEH during parameter fill (stale UFunction)\n");
    return -1;
  }
  return static_cast<int>(*size);
}

// Reads a number argument; false only when an uncatchable exception stopped the conversion. An
// argument that does not convert leaves ok false and its parameter zero.
template <class Convert>
bool read_number(JSContext* ctx, Convert&& convert, bool& ok) {
  ok = convert() == 0;
  return ok || drop_catchable_exception(ctx);
}

// Packs one argument into its parameter's slot; false only for an uncatchable exception.
bool pack_argument(JSContext* ctx, CallFrame& frame, const FProperty* p, JSValueConst value) {
  std::uint8_t* slot = static_cast<std::uint8_t*>(frame.slot(p));
  const auto offset = static_cast<std::size_t>(p->GetOffset_Internal());
  if (p->IsA<FStrProperty>() || p->IsA<FAnsiStrProperty>() || p->IsA<FTextProperty>() || p->IsA<FNameProperty>()) {
    ScriptString text(ctx, value);
    if (!text) return drop_catchable_exception(ctx);
    if (p->IsA<FStrProperty>()) {
      frame.block.store_string(offset, platform::utf8_to_utf16(text.c_str()));
    } else if (p->IsA<FAnsiStrProperty>()) {
      frame.block.store_ansi_string(offset, text.c_str());
    } else if (p->IsA<FTextProperty>()) {
      new (slot) FText(std::wstring_view(platform::to_wide(text.c_str())));
    } else {
      const FName name(std::u16string_view(platform::utf8_to_utf16(text.c_str())), FNAME_Add);
      std::memcpy(slot, &name, sizeof name);
    }
    return true;
  }
  if (p->IsA<FBoolProperty>()) {
    const int truthy = JS_ToBool(ctx, value);
    if (truthy < 0) return drop_catchable_exception(ctx);
    const auto* b = static_cast<const FBoolProperty*>(p);
    std::uint8_t& byte = slot[b->GetByteOffset()];
    byte = static_cast<std::uint8_t>((truthy ? b->GetByteMask() : 0) | (byte & ~b->GetFieldMask()));
    return true;
  }
  if (p->IsA<FNumericProperty>()) {
    const auto* n = static_cast<const FNumericProperty*>(p);
    bool ok = false;
    if (n->IsFloatingPoint()) {
      double d = 0;
      if (!read_number(
              ctx, [&] { return JS_ToFloat64(ctx, &d, value); }, ok))
        return false;
      if (ok) n->SetFloatingPointPropertyValue(slot, d);
    } else {
      std::int64_t i = 0;
      if (!read_number(
              ctx, [&] { return JS_ToInt64(ctx, &i, value); }, ok))
        return false;
      if (ok) n->SetIntPropertyValue(slot, i);
    }
    return true;
  }
  if (p->IsA<FEnumProperty>()) {
    const FNumericProperty* underlying = static_cast<const FEnumProperty*>(p)->GetUnderlyingProperty();
    if (!underlying) return true;
    std::int64_t i = 0;
    bool ok = false;
    if (!read_number(
            ctx, [&] { return JS_ToInt64(ctx, &i, value); }, ok))
      return false;
    if (ok) underlying->SetIntPropertyValue(slot, i);
    return true;
  }
  if (p->IsA<FObjectProperty>()) {
    // An object of another class than the parameter's stays out: the function would take it for
    // one of that class.
    UObject* object = get_uobject(ctx, value);
    if (object && can_refer_to(p, object)) std::memcpy(slot, &object, sizeof object);
    return true;
  }
  if (p->IsA<FStructProperty>()) {
    if (!JS_IsObject(value)) return true;
    return jsvalue_to_property(ctx, p, slot, value);
  }
  // Arrays, interfaces, maps, delegates, ...: the parameter stays zero; the argument is consumed.
  return true;
}

// Allocates the block and packs the script arguments (from index 2 on) in parameter order,
// skipping the return value. Missing arguments leave their parameters zero; extra ones are ignored.
Packing pack_call_arguments(JSContext* ctx, const UFunction* function, CallFrame& frame, int argc, JSValueConst* argv) {
  const int size = guarded_parms_size(function);
  if (size < 0) return Packing::fill_crashed;
  frame.block = ParameterBlock(static_cast<std::size_t>(size));
  if (!frame.block) return Packing::done;
  frame.parameters = parameters_of(function);
  frame.own_values();
  int next = 2;
  for (const FProperty* p : frame.parameters) {
    if (is_return(p)) continue;
    if (next >= argc) break;
    if (!pack_argument(ctx, frame, p, argv[next++])) return Packing::propagate;
  }
  return Packing::done;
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
  const std::wstring wide = engine_name(name);
  UFunction* function = object->GetFunctionByNameInChain(std::wstring_view(wide));
  if (!function) {
    JS_ThrowReferenceError(ctx, "Function not found on object");
    return {};
  }
  return {object, function};
}

// Packs, or throws the packing's error (JS_EXCEPTION) into failed.
bool pack_or_throw(JSContext* ctx, const CallTexts& texts, const UFunction* function, CallFrame& frame, int argc,
                   JSValueConst* argv) {
  try {
    switch (pack_call_arguments(ctx, function, frame, argc, argv)) {
      case Packing::done:
        return true;
      case Packing::fill_crashed:
        JS_ThrowInternalError(ctx, "%s", texts.fill_crashed);
        return false;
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
  CallFrame frame;
  if (!pack_or_throw(ctx, kCallFunctionTexts, target.function, frame, argc, argv)) return JS_EXCEPTION;

  if (target.function->HasAnyFunctionFlags(FUNC_Net)) {
    // The engine replicates network functions from the game thread only: queue the call there.
    JSMod* engine = engine_from_context(ctx);
    if (engine && setup_game_thread_dispatcher(*engine)) {
      enqueue_rpc_call(*engine, target.object, target.function, std::move(frame.block));
      return JS_TRUE;
    }
  }

  if (!Seh::SafeProcessEvent(target.object, target.function, frame.block.data())) {
    log_error(L"CallFunction ProcessEvent crashed: object={} function={}\n", target.object->GetFullName(),
              target.function->GetFullName());
    return JS_ThrowInternalError(ctx, "ProcessEvent crashed (SEH exception caught)");
  }
  if (frame.block) {
    for (const FProperty* p : frame.parameters)
      if (is_return(p)) return property_to_jsvalue(ctx, p, frame.slot(p));
  }
  return JS_TRUE;
}

JSValue call_function_ex(JSContext* ctx, int argc, JSValueConst* argv) {
  const Target target = find_target(ctx, kCallFunctionExTexts, argc, argv);
  if (!target.function) return JS_EXCEPTION;
  if (target.function->HasAnyFunctionFlags(FUNC_Net))
    return JS_ThrowInternalError(ctx, "CallFunctionEx does not support net functions");
  CallFrame frame;
  if (!pack_or_throw(ctx, kCallFunctionExTexts, target.function, frame, argc, argv)) return JS_EXCEPTION;
  if (!Seh::SafeProcessEvent(target.object, target.function, frame.block.data()))
    return JS_ThrowInternalError(ctx, "ProcessEvent crashed (SEH exception caught)");

  OwnedValue result(ctx, JS_NewObject(ctx));
  if (JS_IsException(result.get())) return JS_EXCEPTION;
  bool has_outputs = false;
  if (frame.block) {
    for (const FProperty* p : frame.parameters) {
      if (!p->HasAnyPropertyFlags(CPF_OutParm | CPF_ReturnParm)) continue;
      JSValue value = property_to_jsvalue(ctx, p, frame.slot(p));
      if (JS_IsException(value)) return JS_EXCEPTION;
      const std::string name = platform::to_narrow(p->GetName());
      if (JS_DefinePropertyValueStr(ctx, result.get(), name.c_str(), value, JS_PROP_C_W_E) < 0) return JS_EXCEPTION;
      has_outputs = true;
    }
  }
  JS_DefinePropertyValueStr(ctx, result.get(), "__success", JS_TRUE, JS_PROP_C_W_E);
  if (frame.block)
    JS_DefinePropertyValueStr(ctx, result.get(), "__hasOutputs", JS_NewBool(ctx, has_outputs), JS_PROP_C_W_E);
  return result.release();
}

}  // namespace

JSValue js_call_function(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kCallFunction, [&] { return call_function(ctx, argc, argv); });
}

JSValue js_call_function_ex(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kCallFunctionEx, [&] { return call_function_ex(ctx, argc, argv); });
}

}  // namespace JSScript
