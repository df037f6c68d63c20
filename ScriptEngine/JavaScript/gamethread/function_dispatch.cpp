/*
 * Runs a named engine function on the game thread for a script, either waiting for its return
 * value or not. Both script functions start on the event-loop thread: they make sure the
 * dispatcher is registered, let prepare_call check the object and pack the arguments, and queue a
 * lambda on engine.umg_dispatcher. That lambda carries identities and the parameter block, and its
 * game-thread half tests the identities before it calls ProcessEvent. For the waiting form a null
 * result always means failure, so every successful call must give back something else.
 */
#include "gamethread/function_dispatch.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/js_mod.h"
#include "gamethread/dispatcher.h"
#include "gamethread/game_thread_arguments.h"
#include "gamethread/umg_widgets.h"
#include "objects/function_call.h"
#include "objects/property_marshal.h"
#include "objects/uobject_wrapper.h"
#include "runtime/log.h"
#include "runtime/script_boundary.h"
#include "runtime/script_values.h"
#include "sdk/seh.h"
#include "sdk/uobject.h"

namespace JSScript {
namespace {

constexpr Boundary kDispatchSync{.name = "__umgDispatchSync", .unknown_log_line = kUnknownExceptionLogLine};
constexpr Boundary kDispatchAsync{.name = "__umgDispatchAsync", .unknown_log_line = kUnknownExceptionLogLine};

// A call's parameter block and every value in it (FunctionCall): shared by the caller and the
// operation of __umgDispatchSync, owned by the operation of __umgDispatchAsync; freed on whichever
// thread lets go last.
using SharedBlock = std::shared_ptr<ParameterBlock>;

// stale begins with a colon because throw_internal joins the two texts: "__umgDispatchSync" and ":
// UObject pointer is stale" become one message.
struct CallTexts {
  const char* function;
  const char* stale;
};
constexpr CallTexts kSyncTexts{"__umgDispatchSync", ": UObject pointer is stale"};
constexpr CallTexts kAsyncTexts{"__umgDispatchAsync", ": UObject pointer is stale"};

// What both dispatch functions check and prepare: the object, the function and its packed call.
struct PreparedCall {
  UObject* object = nullptr;
  UFunction* function = nullptr;
  // Needed after the call to find the return value in the block, so only the waiting form reads
  // it.
  std::shared_ptr<const FunctionLayout> layout;
  SharedBlock block;          // null when the function has no parameters
  bool shows_widget = false;  // the function puts the object in the viewport
};

// Gives JS_UNDEFINED with call filled in, or an exception with call untouched, since the
// assignment comes after the last step that can fail. Reads argv[0] and argv[1] unchecked: the
// caller must have tested argc >= 2.
JSValue prepare_call(JSContext* ctx, int argc, JSValueConst* argv, const CallTexts& texts, PreparedCall& call) {
  UObject* object = nullptr;
  if (JSValue error =
          required_object(ctx, argv[0], "First argument must be a UObject", texts.function, texts.stale, object);
      JS_IsException(error))
    return error;
  ScriptString name(ctx, argv[1]);
  if (!name) return conversion_failure(ctx, "Second argument must be a function name string");
  const std::wstring wide = engine_name(name);
  UFunction* function = find_function(object, wide);
  if (!function) return JS_ThrowReferenceError(ctx, "Function not found on object");

  FunctionCall packed;
  try {
    // The 2 skips the object and the function name: in (menu, 'AddToViewport', 0) the first packed
    // argument is argv[2], the 0.
    switch (pack_call(ctx, function, packed, argc, argv, 2, PackRule::every_kind)) {
      case Packing::done:
        break;
      case Packing::function_unreadable:
        return throw_internal(ctx, texts.function, texts.stale);
      case Packing::propagate:
        return JS_EXCEPTION;
    }
    SharedBlock block;
    if (packed.block) block = std::make_shared<ParameterBlock>(std::move(packed.block));
    call = {object, function, std::move(packed.layout), std::move(block),
            wide == L"AddToViewport" || wide == L"AddToPlayerScreen"};
  } catch (const std::bad_alloc&) {
    return JS_ThrowInternalError(ctx, "Failed to allocate params memory");
  }
  return JS_UNDEFINED;
}

// A queued call keeps its object and function by identity: memory the game frees before the call
// runs may by then hold another object.
struct QueuedTarget {
  ObjectIdentity object;
  ObjectIdentity function;
  bool live() const { return is_identity_live(object) && is_identity_live(function); }
};

// The block's address serves only as a non-null sign of success; the caller reads the return value
// through its own share of the block. A function without parameters has no address to give, hence
// the constant.
void* call_sync_on_game_thread(const QueuedTarget& target, const SharedBlock& block) {
  if (!target.live()) return nullptr;
  UObject* object = target.object.object;
  auto* function = static_cast<UFunction*>(target.function.object);
  if (!Seh::SafeProcessEvent(object, function, block ? block->data() : nullptr)) {
    log_error(L"__umgDispatchSync: ProcessEvent failed on game thread\n");
    return nullptr;
  }
  return block ? block->data() : kCalledWithoutParameters;
}

void call_async_on_game_thread(const QueuedTarget& target, SharedBlock& block) {
  UObject* object = target.object.object;
  auto* function = static_cast<UFunction*>(target.function.object);
  if (!target.live()) {
    log_error(L"__umgDispatchAsync: stale UObject/UFunction at execution time, skipping\n");
  } else if (!Seh::SafeProcessEvent(object, function, block ? block->data() : nullptr)) {
    log_error(L"__umgDispatchAsync: ProcessEvent failed on game thread\n");
  }
  // The drain keeps its whole batch until the last entry has run; letting go here frees the
  // parameters right after their own call.
  block.reset();
}

JSValue dispatch_sync(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "__umgDispatchSync requires: object, functionName [, ...args]");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  // Comes before any packing: with no pre-callback registered nothing would drain the queue, and
  // the wait below could only end in a timeout.
  if (JSValue error = require_dispatcher(ctx, *engine, kSyncTexts.function); JS_IsException(error)) return error;
  PreparedCall call;
  if (JSValue error = prepare_call(ctx, argc, argv, kSyncTexts, call); JS_IsException(error)) return error;
  // Recorded before the call, not after its success: a call that timed out here can still run
  // later and show the widget, and remove_shown_widgets must know of it.
  if (call.shows_widget) remember_shown_widget(*engine, call.object);
  void* result = engine->umg_dispatcher.dispatch_sync(
      [target = QueuedTarget{identity_of(call.object), identity_of(call.function)}, block = call.block]() -> void* {
        return call_sync_on_game_thread(target, block);
      });
  // Null covers a timeout, a fault and a target that went stale in the queue; the script gets the
  // same error for all three.
  if (!result) return JS_ThrowInternalError(ctx, "__umgDispatchSync: ProcessEvent failed on game thread");
  if (!call.block) return JS_TRUE;
  const MemberLayout* ret = call.layout->return_value();
  if (!ret) return JS_TRUE;
  // A non-null result means the operation has finished, so the game thread no longer writes to the
  // block while it is read here.
  return member_to_jsvalue(ctx, *ret, call.block->data() + ret->offset);
}

JSValue dispatch_async(JSContext* ctx, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "__umgDispatchAsync requires: object, functionName [, ...args]");
  JSMod* engine = engine_or_throw(ctx);
  if (!engine) return JS_EXCEPTION;
  if (JSValue error = require_dispatcher(ctx, *engine, kAsyncTexts.function); JS_IsException(error)) return error;
  PreparedCall call;
  if (JSValue error = prepare_call(ctx, argc, argv, kAsyncTexts, call); JS_IsException(error)) return error;
  if (call.shows_widget) remember_shown_widget(*engine, call.object);
  // The block is moved, as nothing here reads it again. The lambda is mutable so that the call can
  // reset its share. Failures on the game thread reach only the log.
  engine->umg_dispatcher.dispatch_async(
      [target = QueuedTarget{identity_of(call.object), identity_of(call.function)},
       block = std::move(call.block)]() mutable { call_async_on_game_thread(target, block); });
  return JS_UNDEFINED;
}

}  // namespace

JSValue js_umg_dispatch_sync(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kDispatchSync, [&] { return dispatch_sync(ctx, argc, argv); });
}
JSValue js_umg_dispatch_async(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return script_boundary(ctx, kDispatchAsync, [&] { return dispatch_async(ctx, argc, argv); });
}

}  // namespace JSScript
