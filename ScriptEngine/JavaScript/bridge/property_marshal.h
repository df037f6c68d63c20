#pragma once
// Engine property values as script values and back, and as JSON text for what hooks capture off
// the script thread. Each operation probes the value's memory first, then converts by the kinds
// of property_kinds.h, tested in the operation's own order.
#include <quickjs.h>

#include <cstddef>
#include <string>
#include <vector>

class FProperty;

namespace JSScript {

// Bounds of one conversion's work.
inline constexpr int kMaxJsonDepth = 6;                     // deeper values are the text null
inline constexpr std::int32_t kMaxJsonArrayElements = 32;   // later elements are left out
inline constexpr int kMaxJsonStructMembers = 64;            // later members are left out
inline constexpr std::int32_t kMaxScriptArrayWrite = 4096;  // longer script arrays are not written
inline constexpr std::int32_t kMaxStringListEntries = 32;

// A new script value for the value at the address; null for a null property or address, memory
// that cannot be read, or a kind that is not converted. Script thread only.
JSValue property_to_jsvalue(JSContext* ctx, const FProperty* property, const void* value);

// Writes the script value (borrowed) into the value at the address. The caller cannot tell
// whether anything was written: a failure is logged, or silent, as each kind says. False only
// when an uncatchable exception (the budget's interrupt) stopped a conversion of the script
// value: it stays pending and the caller returns JS_EXCEPTION. Script thread only.
bool jsvalue_to_property(JSContext* ctx, const FProperty* property, void* value, JSValueConst in);

// The value as JSON text (out is replaced); false with the text null when it cannot be read or
// converted, false with an empty text for a null property or address. Any thread.
bool property_to_json_text(const FProperty* property, const void* value, std::string& out);
// The same for a value nested depth levels down (struct members, array elements): appends to out;
// a value that fails appends null.
bool json_text_at_depth(const FProperty* property, const void* value, int depth, std::string& out);

// The strings of an array of strings, texts or names, at most kMaxStringListEntries (out is
// replaced); false for other arrays. Any thread.
// Not built yet: no text kind converts, so every array fails.
bool property_to_string_list(const FProperty* array_property, const void* value, std::vector<std::wstring>& out);

}  // namespace JSScript
