#pragma once
// An owned reference to a script value that outlives one scope.
#include <quickjs.h>

#include <utility>

namespace JSScript {

class OwnedValue {
 public:
  OwnedValue() = default;
  // Takes over a reference the caller owns.
  OwnedValue(JSContext* ctx, JSValue value) : ctx_(ctx), value_(value) {}
  // Adds a reference of its own.
  static OwnedValue dup(JSContext* ctx, JSValueConst value) { return OwnedValue(ctx, JS_DupValue(ctx, value)); }
  OwnedValue(OwnedValue&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)), value_(other.value_) {
    other.value_ = JS_UNDEFINED;
  }
  OwnedValue& operator=(OwnedValue&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = std::exchange(other.ctx_, nullptr);
      value_ = std::exchange(other.value_, JS_UNDEFINED);
    }
    return *this;
  }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue() { reset(); }

  void reset() {
    if (ctx_) JS_FreeValue(ctx_, value_);
    ctx_ = nullptr;
    value_ = JS_UNDEFINED;
  }
  // Gives the reference back to the caller.
  JSValue release() {
    ctx_ = nullptr;
    return std::exchange(value_, JS_UNDEFINED);
  }
  JSValueConst get() const { return value_; }
  JSContext* context() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  JSContext* ctx_ = nullptr;
  JSValue value_ = JS_UNDEFINED;
};

}  // namespace JSScript
