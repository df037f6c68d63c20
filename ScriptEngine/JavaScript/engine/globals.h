#pragma once
// The script-visible global API: the manifest's functions, the Vorlin object and TextDecoder.
//
// One table (globals.cpp) lists each global with its name, its declared arity and its function; a
// new global is a new row there.
#include <quickjs.h>

#include <span>

#include "facade/facade.h"

namespace JSScript {

// Functions of the global API (every row but the last).
inline constexpr int kGlobalFunctionCount = 55;

// One row of the global API: its manifest row (name and declared arity) and, for a function, the
// native function behind it.
struct GlobalApiRow {
  GlobalApiEntry manifest;
  JSCFunction* function;  // null for the Vorlin object's row
};

// The global API, the one table of it: 55 functions, then the Vorlin object. The facade exports
// its manifest rows.
std::span<const GlobalApiRow> global_api();

void register_globals(JSContext* ctx);

JSValue js_print(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
