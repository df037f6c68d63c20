#pragma once
// The script-visible global API: the manifest's functions, the Vorlin object and TextDecoder.
//
// Each implementation is bound to its manifest name in one table (globals.cpp). To implement a
// global, replace kNotImplemented in its row with the function; the table is checked against the
// manifest when the library is built and again when the engine registers its globals.
#include <quickjs.h>

#include <span>
#include <string>
#include <vector>

#include "facade/facade.h"

namespace JSScript {

// Functions of the manifest (its rows with an arity).
inline constexpr int kGlobalFunctionCount = 55;

// A global whose implementation has not been written yet: it throws
// InternalError "<name> is not implemented yet".
inline constexpr JSCFunction* kNotImplemented = nullptr;

// One row of the implementation table: a manifest name and the native function behind it.
struct GlobalBinding {
  const char* name;
  JSCFunction* function;  // kNotImplemented for a placeholder
};

// The engine's implementation table.
std::span<const GlobalBinding> global_bindings();

// What is wrong with a binding table against a manifest, one text per problem: a function row of
// the manifest bound nowhere, a name bound twice, a name bound that the manifest lacks (or names
// a row that is not a function). Empty when every function row is bound exactly once.
std::vector<std::string> global_binding_problems(std::span<const GlobalApiEntry> manifest,
                                                 std::span<const GlobalBinding> bindings);

void register_globals(JSContext* ctx);

JSValue js_print(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
