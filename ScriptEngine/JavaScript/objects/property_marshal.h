#pragma once
// Engine property values as script values and back, and as JSON text and string lists for what
// hooks capture off the script thread. Each operation probes the value's memory first, then
// converts by the kinds of property_kinds.h, tested in the operation's own order.
//
// What every operation guarantees:
// - Engine memory is touched only through guarded reads and writes: a value whose memory is gone
//   (an object the game destroyed) gives the operation's fallback and, where noted, a warning in
//   the log, never a fault. Nested values (struct members, array elements) are probed one by one,
//   so one bad member does not spoil the others.
// - No lock is taken, and nothing is cached: every call reads the engine memory anew.
// - No C++ exception leaves an operation.
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FProperty;

namespace JSScript {

struct MemberLayout;
struct StagedValue;

// Bounds of one conversion's work.
inline constexpr int kMaxJsonDepth = 6;                     // deeper values are the text null
inline constexpr std::int32_t kMaxJsonArrayElements = 32;   // later elements are left out
inline constexpr int kMaxJsonStructMembers = 64;            // later members are left out
inline constexpr std::int32_t kMaxScriptArrayWrite = 4096;  // longer script arrays are not written
inline constexpr std::int32_t kMaxStringListEntries = 32;

// A new script value for the value at the address: null for a null property or address, memory
// that cannot be read (logged), or a kind that is not converted (maps, sets, delegates, weak,
// soft and lazy references). Integers are numbers (unsigned ones keep their unsigned value), exact
// up to 2^53. Runs no script code. JS_EXCEPTION only when the script engine ran out of memory.
// Script thread only (it needs the context).
JSValue property_to_jsvalue(JSContext* ctx, const FProperty* property, const void* value);

// Writes the script value (borrowed) into the value at the address. The script value is first
// taken apart completely (its toString, valueOf, getters and proxy traps run then), and only then
// written, with no script code running during the write. The caller cannot tell whether anything
// was written: a failure is logged, or silent, as each kind says. False only when an uncatchable
// exception (the budget's interrupt) stopped a conversion of the script value: it stays pending,
// nothing was written, and the caller returns JS_EXCEPTION. Script thread only.
bool jsvalue_to_property(JSContext* ctx, const FProperty* property, void* value, JSValueConst in);

// The same conversions for a member of a layout (layouts.h), whose kinds were found once:
// member_to_jsvalue is property_to_jsvalue; stage_member takes the script value apart as
// jsvalue_to_property does, for apply_staged (property_kinds.h) to write.
JSValue member_to_jsvalue(JSContext* ctx, const MemberLayout& member, const void* value);
bool stage_member(JSContext* ctx, const MemberLayout& member, JSValueConst in, StagedValue& out);

// The value as JSON text (out is replaced); false with the text null when it cannot be converted
// or its memory (a number, a bool, an object pointer, an array's storage, also nested ones) cannot
// be read; false with an empty text for a null property or address. Strings, names and texts that
// cannot be read are empty; a nested value that cannot be converted (NaN, a map, a level deeper
// than kMaxJsonDepth) is written as null and the whole still succeeds. Objects are written as their
// path names, which only a live object gives: a dangling object pointer makes the whole text null.
// Uses no script state and no lock: any thread (a hook's game thread, to capture parameters for
// later delivery).
bool property_to_json_text(const FProperty* property, const void* value, std::string& out);

// The strings of an array of strings, texts or names, at most kMaxStringListEntries (out is
// replaced); an element that cannot be read is an empty string. False (and an empty list) for
// other arrays, for a null property or address, and when the array itself cannot be read. No
// script state and no lock: any thread.
bool property_to_string_list(const FProperty* array_property, const void* value, std::vector<std::wstring>& out);

}  // namespace JSScript
