#pragma once
// The parameters of a hooked call: found in the call's frame, copied into snapshots on the thread
// that runs the call, and turned into script values on the event-loop thread.
//
//   HookParams params;
//   if (!safe_extract_hook_params(function, frame.Locals(), frame.OutParms(), params)) return;
//   std::vector<ParamSnapshot> copies = snapshot_params(params);  // any thread
//   ...
//   JSValue array = snapshots_to_array(ctx, copies);               // event-loop thread
#include <quickjs.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct FOutParmRec;
class FProperty;
class UFunction;
class UObject;

namespace JSScript {

// At most this many parameters reach a hook callback; later ones are dropped.
inline constexpr std::size_t kMaxHookParams = 32;

// One parameter of a call: its property and where its value lives in the call's frame.
struct HookParam {
  const FProperty* property = nullptr;
  void* address = nullptr;
};

// The parameters of one call, in declaration order. Fixed storage: it is filled under a fault
// guard, where nothing may allocate.
struct HookParams {
  std::array<HookParam, kMaxHookParams> items{};
  std::size_t count = 0;
};

// Walks the function's own parameters (not its return value) in declaration order and records
// where each value lives: in locals, or for a non-const out-parameter the address its record in
// the out-parameter chain gives (null when the chain has none for it). Keeps at most
// kMaxHookParams. Runs under a fault guard: false when the walk faulted (params then says nothing).
bool safe_extract_hook_params(const UFunction* function, const void* locals, const FOutParmRec* out_parms,
                              HookParams& params) noexcept;

// A non-const out-parameter: the caller gets back what the call writes there.
bool is_writable_out_param(const FProperty* property) noexcept;

// A struct's value as JSON text (UTF-8), parsed into a script object on delivery.
struct StructJson {
  std::string text;
};

// A copy of one parameter's value, made on the thread of the call: one of these alternatives,
// each with the script value it becomes on delivery. A string stays in the engine's UTF-16, as it
// was read, so that the calling thread only copies it; the strings of a list, which are read as
// wide text and converted anyway, and a struct's JSON are UTF-8, as the script engine takes them.
//
//   std::monostate            a kind that is not copied, or a value that cannot be read: null
//   std::u16string            a string, name or text: a string
//   std::vector<std::string>  an array of strings, names or texts: an array of strings
//   std::int64_t              an integer or an enum: a number
//   double                    a floating-point number: a number
//   bool                      a bool: a boolean
//   UObject*                  an object: its wrapper, or null when the object is gone by then
//   StructJson                a struct: an object parsed from the text, null when it does not parse
using ParamSnapshot = std::variant<std::monostate, std::u16string, std::vector<std::string>, std::int64_t, double, bool,
                                   UObject*, StructJson>;

// One snapshot per parameter, in order. A value that cannot be read (or a kind that is not
// copied) is std::monostate. Engine memory is read through guarded reads only. Any thread.
std::vector<ParamSnapshot> snapshot_params(const HookParams& params);

// A new array of the snapshots' script values. Event-loop thread. JS_EXCEPTION when the engine ran
// out of memory.
JSValue snapshots_to_array(JSContext* ctx, const std::vector<ParamSnapshot>& snapshots);

// A wrapper of an object captured on another thread, or null when the object is gone by now.
JSValue wrap_captured_object(JSContext* ctx, UObject* object);

}  // namespace JSScript
