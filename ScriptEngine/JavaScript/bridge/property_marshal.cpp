/*
 * Converts an engine value to a script value, from one, or to JSON text by walking the operation's
 * order of kinds and running the conversion of the first row whose class fits. Only the answer
 * not_this_kind sends the walk on to later kinds; other answers end it. The two script directions
 * probe the memory before the walk and turn C++ exceptions into log lines. json_text_at_depth lets
 * exceptions through, and property_to_json_text catches them at the top.
 */
#include "bridge/property_marshal.h"

#include <exception>

#include "bridge/property_kinds.h"
#include "platform/guarded_memory.h"
#include "platform/text.h"
#include "runtime/script_values.h"
#include "sdk/output.h"
#include "sdk/property.h"

namespace JSScript {
namespace {

// The value's first byte, and the property's element size and array dimension, can be read.
bool readable(const FProperty* property, const void* value) {
  std::uint8_t byte = 0;
  std::int32_t size = 0;
  std::int32_t dimension = 0;
  // The size and dimension are loaded only to show that the descriptor can be read as well as the
  // value; the numbers themselves are dropped.
  const FPropertyCore* core = property->Core();
  return platform::guarded_load(value, byte) && platform::guarded_load(&core->ElementSize, size) &&
         platform::guarded_load(&core->ArrayDim, dimension);
}

// The value's first byte can be read and written back unchanged.
bool writable(void* value) {
  // Storing the same byte back also finds read-only memory, which a load alone would pass.
  std::uint8_t byte = 0;
  return platform::guarded_load(value, byte) && platform::guarded_store(value, byte);
}

JSValue to_script_by_kind(JSContext* ctx, const FProperty* property, const void* value) {
  for (PropertyKind kind : kToScriptOrder) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (!property->IsA(row.static_class())) continue;
    if (!row.to_script) return JS_NULL;
    JSValue out = JS_NULL;
    switch (row.to_script(ctx, property, value, out)) {
      case Conversion::done:
        return out;
      case Conversion::not_this_kind:
        // Inside the switch, continue belongs to the for loop: the next kind of the order is
        // tried.
        continue;
      case Conversion::propagate:
        return JS_EXCEPTION;
      case Conversion::failed:
        return JS_NULL;
    }
  }
  return JS_NULL;
}

// False: an uncatchable exception is pending.
bool from_script_by_kind(JSContext* ctx, const FProperty* property, void* value, JSValueConst in) {
  for (PropertyKind kind : kFromScriptOrder) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (!property->IsA(row.static_class())) continue;
    // A kind without a writer still settles the walk: nothing is written and later kinds are not
    // tried.
    if (!row.from_script) return true;
    switch (row.from_script(ctx, property, value, in)) {
      case Conversion::not_this_kind:
        continue;
      case Conversion::propagate:
        return false;
      case Conversion::done:
      case Conversion::failed:
        return true;
    }
  }
  return true;
}

}  // namespace

JSValue property_to_jsvalue(JSContext* ctx, const FProperty* property, const void* value) {
  if (!property || !value) return JS_NULL;
  // The probe holds for one moment only, so the conversions still guard their own reads.
  if (!readable(property, value)) {
    Output::send<LogLevel::Warning>(
        L"[Ostrel.JavaScript] property_to_jsvalue: SEH caught access violation on stale property memory\n");
    return JS_NULL;
  }
  try {
    return to_script_by_kind(ctx, property, value);
  } catch (const std::exception& e) {
    Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] property_to_jsvalue_inner exception: {}\n",
                                    platform::to_wide(e.what()));
  } catch (...) {
    Output::send<LogLevel::Warning>(L"[Ostrel.JavaScript] property_to_jsvalue_inner: unknown exception\n");
  }
  return JS_NULL;
}

bool jsvalue_to_property(JSContext* ctx, const FProperty* property, void* value, JSValueConst in) {
  if (!property || !value) return true;
  // Tested before the script value is looked at, so a stale target ends the call before a numeric
  // conversion could run the value's valueOf.
  if (!writable(value)) {
    Output::send<LogLevel::Warning>(
        L"[Ostrel.JavaScript] jsvalue_to_property: target memory not writable (stale pointer)\n");
    return true;
  }
  try {
    return from_script_by_kind(ctx, property, value, in);
  } catch (const std::exception& e) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] jsvalue_to_property exception: {}\n",
                                  platform::to_wide(e.what()));
  } catch (...) {
    Output::send<LogLevel::Error>(L"[Ostrel.JavaScript] jsvalue_to_property: unknown exception\n");
  }
  // The C++ exception may have cut a conversion short with a script exception pending, so that one
  // decides the answer.
  return !pending_exception_is_uncatchable(ctx);
}

bool json_text_at_depth(const FProperty* property, const void* value, int depth, std::string& out) {
  // The caller's text before this value must survive a failure. If out holds {"a": on entry, start
  // is 5; a conversion that fails halfway is cut back to those 5 characters, and the result is
  // {"a":null.
  const std::size_t start = out.size();
  auto fail = [&] {
    out.resize(start);
    out += "null";
    return false;
  };
  // Depth 6 is still converted; depth 7 gives null, which also ends the recursion of nested
  // values.
  if (!property || !value || depth > kMaxJsonDepth) return fail();
  for (PropertyKind kind : kToJsonOrder) {
    const PropertyKindRow& row = property_kind_row(kind);
    if (!property->IsA(row.static_class())) continue;
    if (!row.to_json) return fail();
    switch (row.to_json(property, value, depth, out)) {
      case Conversion::done:
        return true;
      case Conversion::not_this_kind:
        // Removes whatever the declining conversion may have appended, so the next kind starts
        // from the same text.
        out.resize(start);
        continue;
      case Conversion::failed:
      // JSON conversions get no script context, so propagate is handled as a plain failure here.
      case Conversion::propagate:
        return fail();
    }
  }
  return fail();
}

bool property_to_json_text(const FProperty* property, const void* value, std::string& out) {
  out.clear();
  if (!property || !value) return false;
  try {
    return json_text_at_depth(property, value, 0, out);
  } catch (...) {
    // Out of memory while building the text, most likely.
    out = "null";
    return false;
  }
}

bool property_to_string_list(const FProperty* array_property, const void* value, std::vector<std::wstring>& out) {
  out.clear();
  if (!array_property || !value) return false;
  // The text kinds come with their conversions; until then no array is a list of strings.
  return false;
}

}  // namespace JSScript
