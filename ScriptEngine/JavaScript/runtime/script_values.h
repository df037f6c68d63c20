#pragma once
// Reading arguments from scripts: one way to take a script value's text, and the rule for a
// conversion that fails.
//
// Any conversion of a script value (to text, to a number, a property read) can run script code:
// toString, valueOf, getters, proxy traps. That code can be stopped by the execution budget's
// interrupt, an uncatchable exception that must travel up to whoever armed the budget. So after a
// failed conversion a native function never simply drops the pending exception:
//
//   if (JS_ToFloat64(ctx, &delay, argv[1]) != 0) return conversion_failure(ctx, "Delay must be a number");
//
// gives the interrupt back to the caller untouched, and turns only an ordinary conversion error
// into the function's documented TypeError. Where the documented outcome of a failed conversion is
// not an error (an argument left out, a default kept), use drop_catchable_exception:
//
//   if (!text) { if (!drop_catchable_exception(ctx)) return JS_EXCEPTION; }
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace JSScript {

// True when the context's pending exception is uncatchable (the budget's interrupt). Leaves it
// pending. False when nothing is pending.
bool pending_exception_is_uncatchable(JSContext* ctx);

// Drops the pending exception after a failed conversion, unless it is uncatchable. True when the
// caller may go on (nothing was pending, or an ordinary error was dropped); false when an
// uncatchable exception is still pending and the caller must return JS_EXCEPTION.
bool drop_catchable_exception(JSContext* ctx);

// The outcome of a native function whose argument did not convert: the pending exception when it
// is uncatchable, else a TypeError with the given text (the ordinary error is dropped).
JSValue conversion_failure(JSContext* ctx, const char* type_error_text);

// Drops whatever exception is pending, uncatchable or not. Only for code that is itself the end of
// an exception's way (the exception report), never after converting a script's argument.
void drop_pending_exception(JSContext* ctx);

// Text the engine gave out as a C string: UTF-8, zero bytes kept, released with the object. Empty
// when the conversion that made it failed (its exception is left pending for the caller).
class EngineText {
 public:
  ~EngineText() {
    if (text_) JS_FreeCString(ctx_, text_);
  }
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;

  explicit operator bool() const { return text_ != nullptr; }
  // The whole text, zero bytes included.
  std::string_view view() const { return {text_ ? text_ : "", length_}; }
  // The text up to its first zero byte (the engine always terminates it).
  const char* c_str() const { return text_ ? text_ : ""; }
  std::string str() const { return std::string(view()); }

 protected:
  explicit EngineText(JSContext* ctx) : ctx_(ctx) {}
  JSContext* ctx_;
  const char* text_ = nullptr;
  std::size_t length_ = 0;
};

// A script value's text. When the value does not convert, the object is empty and the conversion's
// exception is left pending for the caller (see conversion_failure and drop_catchable_exception).
class ScriptString : public EngineText {
 public:
  ScriptString(JSContext* ctx, JSValueConst value) : EngineText(ctx) {
    text_ = JS_ToCStringLen(ctx, &length_, value);
    // When converting an error fails, the engine gives the error's message instead and leaves the
    // failure pending, which may be the budget's interrupt: that is a failed conversion.
    if (text_ && JS_HasException(ctx)) {
      JS_FreeCString(ctx, text_);
      text_ = nullptr;
      length_ = 0;
    }
  }
};

// A script's text as an engine name: an object's path, a class, function, property or delegate
// name. The one rule for every function that takes one: the UTF-8 text decoded (a name or path with
// characters outside ASCII finds what carries them), and a zero byte kept where it stands, so that
// a text with one names nothing (no engine name holds one) instead of the part before it.
std::wstring engine_name(const ScriptString& text);
std::wstring engine_name(std::string_view text);

// An atom's text (a property name). When it does not convert, the object is empty and the
// exception is left pending, as for ScriptString.
class AtomText : public EngineText {
 public:
  AtomText(JSContext* ctx, JSAtom atom) : EngineText(ctx) { text_ = JS_AtomToCStringLen(ctx, &length_, atom); }
};

// A value's own property names (string keys; JS_GPN_ENUM_ONLY in flags for the enumerable ones
// only), released with the object. Listing runs a proxy's trap: when it fails, the object is empty
// and the exception is left pending.
class OwnPropertyNames {
 public:
  OwnPropertyNames(JSContext* ctx, JSValueConst object, int flags = JS_GPN_STRING_MASK) : ctx_(ctx) {
    listed_ = JS_GetOwnPropertyNames(ctx, &names_, &count_, object, flags) == 0;
  }
  ~OwnPropertyNames() {
    if (names_) JS_FreePropertyEnum(ctx_, names_, count_);
  }
  OwnPropertyNames(const OwnPropertyNames&) = delete;
  OwnPropertyNames& operator=(const OwnPropertyNames&) = delete;

  explicit operator bool() const { return listed_; }
  std::uint32_t size() const { return count_; }
  JSAtom operator[](std::uint32_t i) const { return names_[i].atom; }

 private:
  JSContext* ctx_;
  JSPropertyEnum* names_ = nullptr;
  std::uint32_t count_ = 0;
  bool listed_ = false;
};

// The text of a value into out; false when it did not convert (exception left pending).
inline bool to_text(JSContext* ctx, JSValueConst value, std::string& out) {
  ScriptString text(ctx, value);
  if (!text) return false;
  out.assign(text.view());
  return true;
}

}  // namespace JSScript
