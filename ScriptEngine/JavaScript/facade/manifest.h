#pragma once
// The global API manifest: the names the engine installs on the script's global object, with the
// declared arity of each, in their fixed order. A negative arity marks the row that is not a
// function (the Vorlin object). The facade exports it; the engine binds its implementations to
// these names (runtime/globals.cpp checks the binding against it at build time and at start-up).
#include <array>

#include "facade/facade.h"

#define ROW(name, arity) \
  GlobalApiEntry { name, sizeof(name), arity }
inline constexpr std::array<GlobalApiEntry, 56> kGlobalApiManifest{{
    ROW("print", 1),
    ROW("FindFirstOf", 1),
    ROW("FindAllOf", 1),
    ROW("FindAllActorsWithInterface", 1),
    ROW("StaticFindObject", 1),
    ROW("LoadObject", 1),
    ROW("ScanBlueprintWidgetsByInterface", 2),
    ROW("RegisterHook", 3),
    ROW("RegisterBindHook", 3),
    ROW("RegisterLoadMapPreHook", 1),
    ROW("RegisterLoadMapPostHook", 1),
    ROW("HookUFunction", 3),
    ROW("UnregisterHook", 2),
    ROW("UnregisterBindHook", 2),
    ROW("UnregisterLoadMapHook", 1),
    ROW("NotifyOnNewObject", 2),
    ROW("RegisterKeyBind", 3),
    ROW("CallFunction", 3),
    ROW("CallFunctionEx", 3),
    ROW("__withExecBudget", 2),
    ROW("setTimeout", 2),
    ROW("setInterval", 2),
    ROW("clearTimeout", 1),
    ROW("clearInterval", 1),
    ROW("fetch", 2),
    ROW("fetchSync", 2),
    ROW("SigScan", 1),
    ROW("PatchByte", 2),
    ROW("ReadByte", 1),
    ROW("readFile", 1),
    ROW("writeFile", 2),
    ROW("getModsDirectory", 0),
    ROW("getGameDirectory", 0),
    ROW("downloadFile", 3),
    ROW("downloadFileSync", 3),
    ROW("playSoundFile", 2),
    ROW("stopSound", 0),
    ROW("GetProperty", 2),
    ROW("SetProperty", 3),
    ROW("GetPropertyPath", 2),
    ROW("SetPropertyPath", 3),
    ROW("ApplyObjectPatch", 2),
    ROW("BindDelegate", 4),
    ROW("UnbindDelegate", 4),
    ROW("ClearDelegate", 2),
    ROW("RegisterProcessEventWatch", 2),
    ROW("BindDelegateCallback", 3),
    ROW("UnbindDelegateCallback", 1),
    ROW("NewUObject", 2),
    ROW("__umgDispatchSync", 1),
    ROW("__umgDispatchAsync", 1),
    ROW("__umgCreateUserWidget", 3),
    ROW("__umgCloneUserWidget", 2),
    ROW("__umgSetUserWidgetRoot", 2),
    ROW("__umgConstructWidget", 2),
    ROW("Vorlin", -1),
}};
#undef ROW
