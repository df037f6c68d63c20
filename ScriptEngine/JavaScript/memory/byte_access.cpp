#include "memory/byte_access.h"

#include <cmath>
#include <cstdint>

#include "platform/fault_guard.h"
#include "platform/memory_probe.h"
#include "runtime/js_mod.h"
#include "runtime/native_boundary.h"
#include "sdk/output.h"

namespace JSScript {
namespace {

// One byte at a script's address. The guarded functions below touch it and nothing else: a caught
// fault abandons them without unwinding, so they hold no lock, allocation or destructor.
struct ByteAccess {
  volatile std::uint8_t* at;
  std::uint8_t old_value;
  std::uint8_t new_value;
};

[[gnu::noinline]] __attribute__((no_sanitize("address", "thread", "undefined"))) void read_byte(void* context) {
  auto& access = *static_cast<ByteAccess*>(context);
  access.old_value = *access.at;
}

// One read and one single store, as the game thread may be running the code around it.
[[gnu::noinline]] __attribute__((no_sanitize("address", "thread", "undefined"))) void exchange_byte(void* context) {
  auto& access = *static_cast<ByteAccess*>(context);
  access.old_value = *access.at;
  *access.at = access.new_value;
}

volatile std::uint8_t* pointer_at(std::int64_t address) {
  return reinterpret_cast<volatile std::uint8_t*>(static_cast<std::uintptr_t>(static_cast<std::uint64_t>(address)));
}

unsigned long long shown(std::int64_t address) { return static_cast<unsigned long long>(address); }

// The script's address as a signed 64-bit integer. False when the argument is no BigInt; *failed is
// then the value to return: the budget's interrupt as it is, else null and the caller throws.
bool address_argument(JSContext* ctx, JSValueConst value, std::int64_t& address, JSValue& failed) {
  if (JS_ToBigInt64(ctx, &address, value) == 0) return true;
  failed = uncatchable_pending(ctx) ? JS_EXCEPTION : JS_NULL;
  return false;
}

JSValue read_byte_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "ReadByte requires 1 argument: address (BigInt)");
  std::int64_t address = 0;
  JSValue failed;
  if (!address_argument(ctx, argv[0], address, failed))
    return JS_IsException(failed) ? failed : JS_ThrowTypeError(ctx, "ReadByte: argument must be a BigInt address");
  ByteAccess access{pointer_at(address), 0, 0};
  if (platform::guarded_invoke(read_byte, &access).faulted)
    return JS_ThrowInternalError(ctx, "ReadByte: access violation at 0x%llX", shown(address));
  return JS_NewInt32(ctx, access.old_value);
}

JSValue patch_byte_impl(JSContext* ctx, int argc, JSValueConst* argv) {
  JSMod* engine = engine_from_context(ctx);
  if (engine && engine->safe_mode.load()) return JS_ThrowInternalError(ctx, "PatchByte is disabled while engine is in safe mode");
  if (argc < 2) return JS_ThrowTypeError(ctx, "PatchByte requires 2 arguments: address (BigInt), value (number)");
  std::int64_t address = 0;
  JSValue failed;
  if (!address_argument(ctx, argv[0], address, failed))
    return JS_IsException(failed) ? failed
                                  : JS_ThrowTypeError(ctx, "PatchByte: first argument must be a BigInt address");
  // The number itself, not its 32-bit wrap: 2**32 would otherwise pass as 0 and be written.
  double number = 0;
  if (JS_ToFloat64(ctx, &number, argv[1]) != 0) {
    if (uncatchable_pending(ctx)) return JS_EXCEPTION;
    return JS_ThrowTypeError(ctx, "PatchByte: second argument must be a number (0-255)");
  }
  const double whole = std::isnan(number) ? 0.0 : std::trunc(number);
  if (!(whole >= 0.0 && whole <= 255.0)) return JS_ThrowRangeError(ctx, "PatchByte: value must be in range 0-255");
  const auto value = static_cast<std::uint8_t>(whole);

  void* const at = const_cast<std::uint8_t*>(pointer_at(address));
  platform::NativeProtection previous = 0;
  if (!platform::change_protection(at, 1, platform::Protection::read_write_execute, previous))
    return JS_ThrowInternalError(ctx, "PatchByte: VirtualProtect failed at 0x%llX", shown(address));
  ByteAccess access{pointer_at(address), 0, value};
  const bool faulted = platform::guarded_invoke(exchange_byte, &access).faulted;
  platform::restore_protection(at, 1, previous);
  if (faulted) return JS_ThrowInternalError(ctx, "PatchByte: access violation at 0x%llX", shown(address));
  Output::send<LogLevel::Normal>(L"[Ostrel.JavaScript] PatchByte: 0x{:X}  0x{:02X} -> 0x{:02X}\n",
                                 static_cast<std::uint64_t>(address), unsigned{access.old_value}, unsigned{access.new_value});
  return JS_TRUE;
}

}  // namespace

JSValue js_read_byte(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return native_boundary(ctx, "ReadByte", [&] { return read_byte_impl(ctx, argc, argv); });
}

JSValue js_patch_byte(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return native_boundary(ctx, "PatchByte", [&] { return patch_byte_impl(ctx, argc, argv); });
}

}  // namespace JSScript
