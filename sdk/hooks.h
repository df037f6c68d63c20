#pragma once
// Engine callbacks the host offers to mods: before every ProcessEvent, after a UFunction is bound,
// after an object is constructed, and around map loads. Each registration returns an id (0 on failure) for
// UnregisterCallback.
#include <cstdint>
#include <functional>
#include <string>

#include "sdk/export.h"
#include "sdk/uobject.h"
#include "sdk/url.h"

class UEngine;
class UPendingNetGame;

// The engine's record of one world it runs (only the members the host fills in).
struct FWorldContext {
  std::int32_t WorldType = 0;
  FName ContextHandle;
  UObject* ThisCurrentWorld = nullptr;
};

namespace Hook {

// Who registered a callback, for the host's diagnostics.
struct FCallbackOptions {
  bool bReadonly = false;
  std::wstring OwnerModName;
  std::wstring HookName;
};

// What the host passes along each callback of one firing.
template <class ReturnType>
struct TCallbackIterationData {
  // Set by a callback that replaces the engine's result (read-only callbacks must not).
  bool bOverrideReturnValue = false;
  ReturnType* ReturnValue = nullptr;
  // The position of the callback in the list of this firing.
  std::int32_t Index = 0;
};
template <>
struct TCallbackIterationData<void> {
  std::int32_t Index = 0;
};

using CallbackId = std::uint64_t;

// Every ProcessEvent, on the calling thread, before the function's hooks and body.
using ProcessEventCallback =
    std::function<void(TCallbackIterationData<void>& data, UObject* context, UFunction* function, void* params)>;
// After the engine bound a UFunction's native body, on the thread that bound it (the game thread).
using UFunctionBindCallback = std::function<void(TCallbackIterationData<void>& data, UFunction* function)>;
// Around UEngine::LoadMap, on the game thread. The URL is the load's copy.
// After the engine constructed an object (StaticConstructObject), on the constructing thread.
using StaticConstructObjectCallback = std::function<void(TCallbackIterationData<void>& data, UObject* object)>;
using LoadMapCallback =
    std::function<void(TCallbackIterationData<bool>& data, UEngine* engine, FWorldContext& world_context, FURL url,
                       UPendingNetGame* pending, FString& error)>;

OSTREL_HOST_API CallbackId RegisterProcessEventPreCallback(ProcessEventCallback callback, FCallbackOptions options);
OSTREL_HOST_API CallbackId RegisterProcessEventPostCallback(ProcessEventCallback callback, FCallbackOptions options);
OSTREL_HOST_API CallbackId RegisterUFunctionBindPostCallback(UFunctionBindCallback callback, FCallbackOptions options);
OSTREL_HOST_API CallbackId RegisterStaticConstructObjectPostCallback(StaticConstructObjectCallback callback,
                                                                     FCallbackOptions options);
OSTREL_HOST_API CallbackId RegisterLoadMapPreCallback(LoadMapCallback callback, FCallbackOptions options);
OSTREL_HOST_API CallbackId RegisterLoadMapPostCallback(LoadMapCallback callback, FCallbackOptions options);
// Removes a callback of any kind; false for an unknown id. A callback may remove itself (or
// another) while it runs; a removed callback is not called again.
OSTREL_HOST_API bool UnregisterCallback(CallbackId id);

}  // namespace Hook
