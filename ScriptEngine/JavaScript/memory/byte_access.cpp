/*
 * Lets scripts read or overwrite one byte of the process's own memory at an address given as a
 * BigInt. Both entry points run inside script_boundary and convert their arguments before memory
 * is touched. Memory is reached through the platform's guarded accesses, so a faulting address
 * comes back to the script as an InternalError. A write also checks the engine's safe mode first,
 * and runs between a change of the page's protection and its restoration.
 */
#include "memory/byte_access.h"

#include <cmath>
#include <cstdint>

#include "engine/js_mod.h"
#include "platform/guarded_memory.h"
#include "platform/memory_probe.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"

namespace JSScript {
namespace {

// JS_ToBigInt64 delivers the low 64 bits as a signed number, so an address with the top bit set
// arrives negative. The unsigned casts keep its bits: 0xFFFF800000000000 comes in below zero and
// goes out as the same address.
void* pointer_at(std::int64_t address) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint64_t>(address)));
}

unsigned long long shown(std::int64_t address) { return static_cast<unsigned long long>(address); }

JSValue read_byte(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "ReadByte requires 1 argument: address (BigInt)");
  std::int64_t address = 0;
  if (JS_ToBigInt64(ctx, &address, argv[0]) != 0)
    return conversion_failure(ctx, "ReadByte: argument must be a BigInt address");
  std::uint8_t byte = 0;
  if (!platform::guarded_load(pointer_at(address), byte))
    return JS_ThrowInternalError(ctx, "ReadByte: access violation at 0x%llX", shown(address));
  return JS_NewInt32(ctx, byte);
}

// The value to write. The number itself is compared with 0..255, not its 32-bit wrap: 2**32 would
// otherwise pass as 0 and be written. False with the script's exception pending.
bool byte_value(JSContext* ctx, JSValueConst value, std::uint8_t& byte, JSValue& failure) {
  double number = 0;
  if (JS_ToFloat64(ctx, &number, value) != 0) {
    failure = conversion_failure(ctx, "PatchByte: second argument must be a number (0-255)");
    return false;
  }
  // NaN counts as 0 and fractions are cut toward zero: 255.9 gives 255, and -0.5 gives -0.0, which
  // passes the check below as 0. Results such as 256, -1 or infinity are refused.
  const double whole = std::isnan(number) ? 0.0 : std::trunc(number);
  if (!(whole >= 0.0 && whole <= 255.0)) {
    failure = JS_ThrowRangeError(ctx, "PatchByte: value must be in range 0-255");
    return false;
  }
  // The range check has to come first, because casting a double outside the target's range is
  // undefined behaviour.
  byte = static_cast<std::uint8_t>(whole);
  return true;
}

JSValue patch_byte(JSContext* ctx, int argc, JSValueConst* argv) {
  JSMod* engine = engine_from_context(ctx);
  if (engine && engine->breakers.safe_mode.load())
    return JS_ThrowInternalError(ctx, "PatchByte is disabled while engine is in safe mode");
  if (argc < 2) return JS_ThrowTypeError(ctx, "PatchByte requires 2 arguments: address (BigInt), value (number)");
  std::int64_t address = 0;
  if (JS_ToBigInt64(ctx, &address, argv[0]) != 0)
    return conversion_failure(ctx, "PatchByte: first argument must be a BigInt address");
  std::uint8_t value = 0;
  JSValue failure = JS_UNDEFINED;
  if (!byte_value(ctx, argv[1], value, failure)) return failure;

  // Between the two protection changes only the two guarded accesses run: the page may be code
  // that the game thread is executing, and nothing here may fault with a lock held.
  void* const at = pointer_at(address);
  platform::NativeProtection previous = 0;
  if (!platform::change_protection(at, 1, platform::Protection::read_write_execute, previous))
    return JS_ThrowInternalError(ctx, "PatchByte: VirtualProtect failed at 0x%llX", shown(address));
  std::uint8_t old_value = 0;
  // The store runs only after a successful load, so old_value is the byte that was really there.
  // The outcome is kept rather than returned, so that the protection is restored on failure too.
  const bool written = platform::guarded_load(at, old_value) && platform::guarded_store(at, value);
  platform::restore_protection(at, 1, previous);
  if (!written) return JS_ThrowInternalError(ctx, "PatchByte: access violation at 0x%llX", shown(address));
  log_normal(L"PatchByte: 0x{:X}  0x{:02X} -> 0x{:02X}\n", static_cast<std::uint64_t>(address), unsigned{old_value},
             unsigned{value});
  return JS_TRUE;
}

}  // namespace

JSValue js_read_byte(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "ReadByte"}, [&] { return read_byte(ctx, argc, argv); });
}

JSValue js_patch_byte(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, {.name = "PatchByte"}, [&] { return patch_byte(ctx, argc, argv); });
}

}  // namespace JSScript
