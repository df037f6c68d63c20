// A mod library that registers a callable of every kind the host keeps (engine callbacks, a
// function hook, a key-down callable) and never withdraws them, as a mod that forgets to would.
#include <atomic>

#include "sdk/hooks.h"
#include "sdk/mod_base.h"
#include "sdk/program.h"
#include "sdk/uobject.h"

namespace {

std::atomic<int> g_calls{0};

void count_hook(UnrealScriptFunctionCallableContext&, void*) { g_calls.fetch_add(1); }

class LeftoverMod final : public CppUserModBase {
 public:
  LeftoverMod() {
    ModName = L"LeftoverMod";
    ModVersion = L"1.0.0";
    ModDescription = L"Leaves its callables with the host";
    ModAuthors = L"Tests";
  }

  void on_unreal_init() override {
    const Hook::FCallbackOptions options{false, L"LeftoverMod", L"Leftover"};
    auto count_event = [](Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) { g_calls.fetch_add(1); };
    auto count_map = [](Hook::TCallbackIterationData<bool>&, UEngine*, FWorldContext&, FURL, UPendingNetGame*,
                        FString&) { g_calls.fetch_add(1); };
    Hook::RegisterProcessEventPreCallback(count_event, options);
    Hook::RegisterProcessEventPostCallback(count_event, options);
    Hook::RegisterUFunctionBindPostCallback(
        [](Hook::TCallbackIterationData<void>&, UFunction*) { g_calls.fetch_add(1); }, options);
    Hook::RegisterLoadMapPreCallback(count_map, options);
    Hook::RegisterLoadMapPostCallback(count_map, options);
    if (auto* tick = UObjectGlobals::FindObject<UFunction>(nullptr, L"/Script/DemoGame.DemoCharacter:ReceiveTick"))
      UObjectGlobals::RegisterHook(tick, &count_hook, &count_hook, nullptr);
    VorlinProgram::get_program().register_keydown_event(0x74 /* F5 */, nullptr, [] { g_calls.fetch_add(1); });
  }
};

}  // namespace

// What the library exports: the host's two entry points and the count for the test.
#if defined(_WIN32)
#define LEFTOVER_MOD_EXPORT __declspec(dllexport)
#else
#define LEFTOVER_MOD_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
LEFTOVER_MOD_EXPORT CppUserModBase* start_mod() { return new LeftoverMod(); }
LEFTOVER_MOD_EXPORT void uninstall_mod(CppUserModBase* mod) { delete mod; }
LEFTOVER_MOD_EXPORT int leftover_mod_calls() { return g_calls.load(); }
}
