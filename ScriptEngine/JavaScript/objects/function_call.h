#pragma once
// Calling engine functions from scripts: CallFunction (the function's return value) and
// CallFunctionEx (every output parameter and the return value in one result object).
//
// Both look the function up by name along the object's class chain, pack the script's positional
// arguments into a parameter block of the engine's allocator (ParameterBlock), and run the call
// through the host's guarded ProcessEvent on the script thread. A network function is handed to
// the game thread's RPC queue by CallFunction (it answers true at once); CallFunctionEx refuses one.
// Script thread only.
//
// The widget functions' dispatch to the game thread packs its calls the same way (FunctionCall).
#include <quickjs.h>

#include <memory>

#include "objects/layouts.h"
#include "objects/parameter_block.h"

class UFunction;

namespace JSScript {

// One call of an engine function: the function's layout and a parameter block with the call's
// arguments. The block owns every value of the call: strings at the top level by their slots
// (whatever the called function leaves in them is freed), other values that hold storage beyond
// their bytes (texts, structs with strings, arrays a function wrote) through their properties. A
// call handed to the game thread takes the block, values and all, and releases it there after the
// call; the layout stays on the script thread.
struct FunctionCall {
  std::shared_ptr<const FunctionLayout> layout;
  ParameterBlock block;

  void* slot(const MemberLayout& p) const { return block.data() + p.offset; }
};

enum class Packing {
  done,
  function_unreadable,  // the function's parameter size cannot be read (freed under us)
  propagate,            // an exception is pending: the budget's interrupt, or out of memory
};

// Which arguments a call packs, and how.
enum class PackRule {
  // CallFunction's and CallFunctionEx's: a string (FString or ANSI) goes into storage the block
  // hands out with the text's length and terminator as count and capacity; names, texts, bools,
  // numbers, enums, objects and structs (given as objects) go through their kinds; every other kind
  // (arrays, interfaces, maps, delegates) stays zero, and its argument still counts.
  call_function,
  // The game-thread dispatch's: every argument through its parameter's kind, as SetProperty writes
  // a value (an ANSI string, which no kind writes, stays empty).
  every_kind,
};

// Reads the function's layout, allocates the block and packs the script arguments from argv[first]
// on, in parameter order, skipping the return value, by the rule. Missing arguments leave their
// parameters zero, extra ones are ignored, and a value that does not convert leaves its parameter
// as it was. Throws std::bad_alloc when the engine's allocator gives no block.
Packing pack_call(JSContext* ctx, const UFunction* function, FunctionCall& call, int argc, JSValueConst* argv,
                  int first, PackRule rule);

JSValue js_call_function(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_call_function_ex(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
