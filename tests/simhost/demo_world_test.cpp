// The demo world the runner and the examples see, and the simulated host's game thread: frames
// that run ProcessEvent, map loads with their callbacks.
#include "simhost/demo_world.h"

#include <mutex>
#include <string>
#include <vector>

#include "object_fixture.h"
#include "platform/thread.h"
#include "sdk/asset_registry.h"
#include "sdk/hooks.h"
#include "simhost/sim_host.h"

using namespace simhost;

namespace {

class DemoWorldTest : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  void SetUp() override {
    reset_object_system(GetParam().first, GetParam().second);
    d = &build_demo_world();
  }
  void TearDown() override { shutdown_object_system(); }
  DemoWorld* d = nullptr;
};

std::wstring text_of(UObject* o, const wchar_t* property) { return Value<FText>(o, property).ToString(); }

}  // namespace

TEST_P(DemoWorldTest, HasTheGameObjectsScriptsLookFor) {
  UObject* controller = UObjectGlobals::FindFirstOf(L"PlayerController");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller, d->player_controller_object);
  EXPECT_EQ(controller->GetClass()->GetName(), L"DemoPlayerController");
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"GameInstance"), d->game_instance_object);
  EXPECT_EQ(d->game_instance_object->GetPathName(), L"/Engine/Transient.GameEngine:DemoGameInstance_0");
  EXPECT_EQ(controller->GetPathName(), L"/Game/Maps/Lobby.Lobby:PersistentLevel.DemoPlayerController_0");
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/Maps/Lobby.Lobby:PersistentLevel.TreasureChest_1"),
            d->chests[1]);
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"World"), d->world_object);
  EXPECT_EQ(d->world_object->GetFullName(), L"World /Game/Maps/Lobby.Lobby");
  UObject* hero = UObjectGlobals::FindFirstOf(L"DemoCharacter");
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetFullName(), L"DemoCharacter /Game/Maps/Lobby.Lobby:PersistentLevel.DemoCharacter_0");
  EXPECT_EQ(Value<UObject*>(controller, L"Pawn"), hero);
  EXPECT_EQ(Value<float>(hero, L"Health"), 100.0f);
  EXPECT_EQ(Value<FString>(hero, L"DisplayName").ToWString(), L"Vorlin");
  EXPECT_EQ(Value<TArray<FString>>(hero, L"Inventory").Num(), 3);
  EXPECT_TRUE(GetBool(hero, L"bIsAlive"));
  EXPECT_EQ(text_of(hero, L"Title"), L"Hero of the Lobby");
  std::vector<UObject*> actors;
  UObjectGlobals::FindAllOf(L"Actor", actors);
  EXPECT_EQ(actors.size(), 4u);
  int interactable = 0;
  for (UObject* a : actors) interactable += a->GetClass()->ImplementsInterface(d->interactable) ? 1 : 0;
  EXPECT_EQ(interactable, 3);  // the character and both chests
  EXPECT_NE(UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/UMG.Default__WidgetBlueprintLibrary"), nullptr);
  UFunction* server = hero->GetFunctionByNameInChain(L"ServerSetDisplayName");
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->HasAnyFunctionFlags(FUNC_Net));
  EXPECT_TRUE(server->HasAnyFunctionFlags(FUNC_NetServer));
}

TEST_P(DemoWorldTest, TheCharacterBroadcastsHealthChanges) {
  UObject* hero = d->character_object;
  UClass* listener = ClassBuilder(L"HealthListener", nullptr)
                         .Property(L"Last", prop::Float())
                         .Property(L"Calls", prop::Int32())
                         .Function(FunctionBuilder(L"OnHealth")
                                       .Param(L"NewHealth", prop::Float())
                                       .Param(L"Delta", prop::Float())
                                       .Body([](UObject* self, FFrame& f, void*) {
                                         Value<float>(self, L"Last") = f.Param<float>(L"NewHealth");
                                         ++Value<std::int32_t>(self, L"Calls");
                                       }))
                         .Build();
  UObject* l = NewObject(listener);
  auto* p = static_cast<FMulticastDelegateProperty*>(hero->GetPropertyByNameInChain(L"OnHealthChanged"));
  FScriptDelegate binding;
  binding.BindUFunction(l, FName(L"OnHealth"));
  p->AddDelegate(binding, hero);
  float remaining = 0;
  Call(
      hero, L"TakeDamage", [](ParamBlock& b) { b.Get<float>(L"Amount") = 30; },
      [&](ParamBlock& b) { remaining = b.ReturnValue<float>(); });
  EXPECT_EQ(remaining, 70.0f);
  EXPECT_EQ(Value<float>(l, L"Last"), 70.0f);
  // Regeneration heals one point every 120th frame and tells the listeners.
  demo_frame(119, 1.0f / 60);
  EXPECT_EQ(Value<std::int32_t>(l, L"Calls"), 1);
  demo_frame(120, 1.0f / 60);
  EXPECT_EQ(Value<float>(hero, L"Health"), 71.0f);
  EXPECT_EQ(Value<std::int32_t>(l, L"Calls"), 2);
  EXPECT_EQ(Value<std::int32_t>(hero, L"TickCount"), 2);
  Call(hero, L"TakeDamage", [](ParamBlock& b) { b.Get<float>(L"Amount") = 1000; });
  EXPECT_FALSE(GetBool(hero, L"bIsAlive"));
  // The stats come back through an out-parameter.
  Call(hero, L"GetStats", {}, [](ParamBlock& b) {
    auto* stats = static_cast<std::int32_t*>(b.Address(L"OutStats"));
    EXPECT_EQ(stats[0], 10);
    EXPECT_EQ(stats[1], 7);
  });
}

TEST_P(DemoWorldTest, WidgetsAreCreatedThroughTheLibraryFromLoadedBlueprints) {
  UAssetRegistry* registry = UAssetRegistryHelpers::GetAssetRegistry();
  TArray<FAssetData> widgets;
  ASSERT_TRUE(registry->GetAssetsByClass(FName(L"WidgetBlueprint"), widgets, true));
  EXPECT_EQ(widgets.Num(), 4);
  TArray<FAssetData> classes;
  ASSERT_TRUE(registry->GetAssetsByClass(FName(L"WidgetBlueprintGeneratedClass"), classes, true));
  ASSERT_EQ(classes.Num(), 4);
  EXPECT_EQ(classes[0].AssetName().ToString(), L"WBP_MainMenu_C");
  // Generated classes exist only once their blueprint is loaded.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/UI/WBP_MainMenu.WBP_MainMenu_C"), nullptr);
  auto* menu_class =
      static_cast<UClass*>(UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_MainMenu.WBP_MainMenu_C"));
  ASSERT_NE(menu_class, nullptr);
  EXPECT_EQ(menu_class->GetClassPrivate()->GetName(), L"WidgetBlueprintGeneratedClass");
  EXPECT_TRUE(menu_class->IsChildOf(d->user_widget));
  EXPECT_FALSE(menu_class->ImplementsInterface(d->interactable));
  EXPECT_EQ(UAssetRegistryHelpers::GetAsset(classes[0]), menu_class);

  UObject* library = UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/UMG.Default__WidgetBlueprintLibrary");
  UFunction* create = library->GetFunctionByNameInChain(L"Create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->GetParmsSize(), 32);
  UObject* widget = nullptr;
  ParamBlock params(create);
  params.Get<UObject*>(L"WorldContextObject") = d->game_instance_object;
  params.Get<UObject*>(L"WidgetType") = menu_class;
  params.Get<UObject*>(L"OwningPlayer") = d->player_controller_object;
  library->ProcessEvent(create, params.data());
  widget = params.ReturnValue<UObject*>();
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->GetOuter(), d->game_instance_object);
  UObject* tree = Value<UObject*>(widget, L"WidgetTree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->GetOuter(), widget);
  UObject* root = Value<UObject*>(tree, L"RootWidget");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetClass(), d->canvas_panel);
  UObject* title = Value<UObject*>(widget, L"TitleText");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(text_of(title, L"Text"), L"Main Menu");
  Call(title, L"SetText", [](ParamBlock& b) { b.Get<FText>(L"InText") = FText(L"Paused"); });
  EXPECT_EQ(text_of(title, L"Text"), L"Paused");
  Call(widget, L"AddToViewport", [](ParamBlock& b) { b.Get<std::int32_t>(L"ZOrder") = 5; });
  EXPECT_EQ(viewport_widgets(), std::vector<UObject*>{widget});
  Call(widget, L"RemoveFromParent");
  EXPECT_TRUE(viewport_widgets().empty());

  // Abstract generated classes make no widget; interface widgets do.
  auto* base = static_cast<UClass*>(
      UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_PromptBase.WBP_PromptBase_C"));
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->HasAnyClassFlags(CLASS_Abstract));
  ParamBlock again(create);
  again.Get<UObject*>(L"WidgetType") = base;
  library->ProcessEvent(create, again.data());
  EXPECT_EQ(again.ReturnValue<UObject*>(), nullptr);
  auto* prompt = static_cast<UClass*>(
      UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C"));
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->ImplementsInterface(d->interactable));

  // A plain user widget made without the library has no tree yet.
  FStaticConstructObjectParameters plain(d->user_widget);
  plain.SetFlags = RF_Transient;
  UObject* bare = UObjectGlobals::StaticConstructObject(plain);
  EXPECT_EQ(Value<UObject*>(bare, L"WidgetTree"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, DemoWorldTest,
                         ::testing::Values(std::pair{4, 22}, std::pair{4, 27}, std::pair{5, 0}, std::pair{5, 1}),
                         [](const auto& info) {
                           return "UE" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
                         });

TEST(SimHostGame, FramesRunProcessEventAndMapLoadsRunTheirCallbacksOnTheGameThread) {
  simhost::HostOptions options;
  SimHost host(options);
  std::mutex mutex;
  std::vector<std::uint32_t> pe_threads;
  std::vector<std::wstring> events;
  auto pe = Hook::RegisterProcessEventPreCallback(
      [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction* f, void*) {
        std::lock_guard lock(mutex);
        pe_threads.push_back(platform::current_thread_id());
        events.push_back(L"pe:" + f->GetName());
      },
      {false, L"Tests", L"Frames"});
  auto record = [&](const wchar_t* phase) {
    return [&, phase](Hook::TCallbackIterationData<bool>&, UEngine* engine, FWorldContext& context, FURL url,
                      UPendingNetGame* pending, FString& error) {
      std::lock_guard lock(mutex);
      EXPECT_NE(engine, nullptr);
      EXPECT_EQ(pending, nullptr);
      EXPECT_TRUE(error.IsEmpty());
      EXPECT_NE(context.ThisCurrentWorld, nullptr);
      pe_threads.push_back(platform::current_thread_id());
      events.push_back(std::wstring(phase) + url.Map.ToWString() + L" in " + context.ThisCurrentWorld->GetName());
    };
  };
  auto pre = Hook::RegisterLoadMapPreCallback(record(L"pre:"), {false, L"Tests", L"Maps"});
  auto post = Hook::RegisterLoadMapPostCallback(record(L"post:"), {false, L"Tests", L"Maps"});
  ASSERT_NE(pre, 0u);
  ASSERT_NE(post, 0u);

  UObject* old_hero = demo_world()->character_object;
  host.frame();
  host.load_map("Arena");
  host.frame();
  EXPECT_EQ(events,
            (std::vector<std::wstring>{L"pe:ReceiveTick", L"pe:ReceiveTick", L"pre:/Game/Maps/Arena in Lobby",
                                       L"post:/Game/Maps/Arena in Arena", L"pe:ReceiveTick", L"pe:ReceiveTick"}));
  for (auto id : pe_threads) EXPECT_EQ(id, host.game_thread_id());
  EXPECT_FALSE(testsupport::can_read(old_hero));
  UObject* hero = UObjectGlobals::FindFirstOf(L"DemoCharacter");
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetPathName(), L"/Game/Maps/Arena.Arena:PersistentLevel.DemoCharacter_1");
  EXPECT_EQ(Value<std::int32_t>(hero, L"TickCount"), 1);
  EXPECT_EQ(host.frame_count(), 2u);
  EXPECT_TRUE(host.capture().contains("[SimHost] LoadMap Arena\n"));
  EXPECT_TRUE(Hook::UnregisterCallback(pe));
  EXPECT_TRUE(Hook::UnregisterCallback(pre));
  EXPECT_TRUE(Hook::UnregisterCallback(post));
  EXPECT_FALSE(Hook::UnregisterCallback(post));
}

TEST(SimHostGame, TheEngineVersionIsASetting) {
  simhost::HostOptions options;
  options.engine_major = 4;
  options.engine_minor = 24;
  SimHost host(options);
  EXPECT_EQ(Version::Major, 4);
  EXPECT_EQ(Version::Minor, 24);
  EXPECT_TRUE(uses_object_properties());
  UObject* hero = UObjectGlobals::FindFirstOf(L"DemoCharacter");
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetClass()->GetChildProperties(), nullptr);
  EXPECT_NE(hero->GetPropertyByNameInChain(L"Health"), nullptr);
  host.frame();
  EXPECT_EQ(Value<std::int32_t>(hero, L"TickCount"), 1);
}

TEST(SimHostGame, LoadingABlueprintBindsItsFunctionsOnTheGameThread) {
  simhost::HostOptions options;
  SimHost host(options);
  std::vector<std::wstring> bound;
  std::vector<std::uint32_t> threads;
  auto id = Hook::RegisterUFunctionBindPostCallback(
      [&](Hook::TCallbackIterationData<void>&, UFunction* f) {
        bound.push_back(f->GetPathName());
        threads.push_back(platform::current_thread_id());
      },
      {false, L"Tests", L"Bind"});
  UObject* prompt = host.load_object("/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(bound, std::vector<std::wstring>{L"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C:Interact"});
  EXPECT_TRUE(host.bind_function("/Script/DemoGame.DemoCharacter:TakeDamage"));
  EXPECT_FALSE(host.bind_function("/Script/DemoGame.DemoCharacter:Nope"));
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[1], L"/Script/DemoGame.DemoCharacter:TakeDamage");
  for (auto t : threads) EXPECT_EQ(t, host.game_thread_id());
  EXPECT_EQ(host.load_object("/Game/UI/Nothing.Nothing"), nullptr);
  Hook::UnregisterCallback(id);
}
