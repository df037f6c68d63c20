// Widget functions against the demo world's UMG: every argument error before anything reaches the
// game thread, widgets made, built, cloned and driven on the game thread, operations that find
// their widgets destroyed, callers that stopped waiting before their operation ran, and the
// set-root failure a script can tell from success.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gamethread/dispatcher.h"
#include "host/host_callbacks.h"
#include "sdk/ftext.h"
#include "simhost/demo/demo_umg.h"
#include "simhost/engine/untrusted_reads.h"
#include "support/demo_engine_fixture.h"
#include "support/game_loop.h"

using testsupport::GameLoop;

namespace {

struct Case {
  const char* call;
  const char* outcome;
};

class Umg : public testsupport::DemoEngineFixture {
 protected:
  // Each call's outcome: its value as text, or "<error name>: <message>".
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call);
      EXPECT_EQ(outcome(c.call), c.outcome);
    }
  }
  void SetUp() override {
    start_demo();
    // A user widget made the engine's way (its tree, its design), a widget without a tree, and
    // wrappers of destroyed objects; the world is built on this thread before any game thread.
    menu_class = static_cast<UClass*>(simhost::FindClass(L"/Game/UI/WBP_MainMenu.WBP_MainMenu_C"));
    if (!menu_class) {
      UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_MainMenu.WBP_MainMenu");
      menu_class = static_cast<UClass*>(simhost::FindClass(L"/Game/UI/WBP_MainMenu.WBP_MainMenu_C"));
    }
    ASSERT_NE(menu_class, nullptr);
    menu = make_menu();
    expose("menu", menu);
    expose("menuClass", menu_class);
    bare = simhost::NewObject(demo->user_widget, demo->game_instance_object, L"Bare", RF_Transient);
    expose("bare", bare);
    expose("pc", demo->player_controller_object);
    UObject* doomed = simhost::NewObject(demo->text_block, demo->level_object, L"Doomed");
    expose("gone", doomed);
    simhost::DestroyObject(doomed);
    // As after a load pass that found scripts: __umgConstructWidget and __umgSetUserWidgetRoot
    // rely on it.
    ASSERT_TRUE(JSScript::setup_umg_dispatcher(*engine));
    capture.clear();
  }
  void TearDown() override {
    JSScript::withdraw_host_callbacks();
    DemoEngineFixture::TearDown();
  }

  UObject* make_menu() {
    UObject* made = nullptr;
    simhost::Call(
        demo->widget_blueprint_library->GetDefaultObject(), L"Create",
        [&](simhost::ParamBlock& p) {
          p.Get<UObject*>(L"WorldContextObject") = demo->game_instance_object;
          p.Get<UObject*>(L"WidgetType") = menu_class;
        },
        [&](simhost::ParamBlock& p) { made = p.ReturnValue<UObject*>(); });
    return made;
  }
  std::size_t count(const std::string& fragment) const {
    std::size_t n = 0;
    for (const auto& line : logged()) n += line.find(fragment) != std::string::npos;
    return n;
  }
  // ProcessEvent calls on a game thread of its own, each running the dispatcher's drain.
  std::unique_ptr<GameLoop> game_loop() {
    return std::make_unique<GameLoop>([this] { simhost::Call(demo->character_object, L"GetHealth"); });
  }
  // One ProcessEvent call on a thread of its own, which becomes the game thread for it.
  void one_frame() {
    GameLoop game([this] { simhost::Call(demo->character_object, L"GetHealth"); });
    while (game.frames() == 0) std::this_thread::yield();
  }
  static std::wstring text_of(UObject* text_block) { return simhost::Value<FText>(text_block, L"Text").ToString(); }
  UObject* title_of(UObject* user_widget) { return simhost::Value<UObject*>(user_widget, L"TitleText"); }

  UClass* menu_class = nullptr;
  UObject* menu = nullptr;
  UObject* bare = nullptr;
};

}  // namespace

TEST_F(Umg, ArgumentErrorsComeInTheirOrderAndNothingReachesTheGameThread) {
  check({
      {"__umgCreateUserWidget()",
       "TypeError: __umgCreateUserWidget requires: widgetClass [, worldContextObject [, owningPlayer]]"},
      {"__umgCreateUserWidget(42)",
       "TypeError: __umgCreateUserWidget: expected widget class path string or UClass object"},
      {"__umgCreateUserWidget({})",
       "TypeError: __umgCreateUserWidget: expected widget class path string or UClass object"},
      {"__umgCreateUserWidget('/Script/UMG.Nothing')", "ReferenceError: __umgCreateUserWidget: class not found"},
      {"__umgCreateUserWidget(gone)", "InternalError: __umgCreateUserWidget: UClass pointer is stale"},
      {"__umgCreateUserWidget(menuClass, gone)",
       "InternalError: __umgCreateUserWidget: world context UObject pointer is stale"},
      {"__umgCreateUserWidget(menuClass, 7, gone)",
       "InternalError: __umgCreateUserWidget: owning player UObject pointer is stale"},
      {"__umgCloneUserWidget()", "TypeError: __umgCloneUserWidget requires: sourceWidget [, outerObject]"},
      {"__umgCloneUserWidget('menu')", "TypeError: __umgCloneUserWidget: sourceWidget must be a UObject"},
      {"__umgCloneUserWidget(gone)", "InternalError: __umgCloneUserWidget: sourceWidget UObject pointer is stale"},
      {"__umgCloneUserWidget(menu, gone)", "InternalError: __umgCloneUserWidget: outer UObject pointer is stale"},
      {"__umgConstructWidget(menu)", "TypeError: __umgConstructWidget requires: userWidget, widgetClassName"},
      {"__umgConstructWidget(null, 'TextBlock')", "TypeError: First argument must be a UObject (UserWidget)"},
      {"__umgConstructWidget(gone, 'TextBlock')", "InternalError: __umgConstructWidget: UserWidget pointer is stale"},
      {"__umgConstructWidget(menu, Symbol())", "TypeError: Second argument must be a widget class name string"},
      {"__umgSetUserWidgetRoot(menu)", "TypeError: __umgSetUserWidgetRoot requires: userWidget, rootWidget"},
      {"__umgSetUserWidgetRoot(1, menu)", "TypeError: First argument must be a UObject (UserWidget)"},
      {"__umgSetUserWidgetRoot(gone, menu)", "InternalError: __umgSetUserWidgetRoot: UserWidget pointer is stale"},
      {"__umgSetUserWidgetRoot(menu, 'box')", "TypeError: Second argument must be a UObject (root widget)"},
      {"__umgSetUserWidgetRoot(menu, gone)", "InternalError: __umgSetUserWidgetRoot: root widget pointer is stale"},
      // The game would take any object in the tree's root for a widget.
      {"__umgSetUserWidgetRoot(menu, hero)", "TypeError: __umgSetUserWidgetRoot: rootWidget must be a Widget"},
      {"__umgDispatchSync(menu)", "TypeError: __umgDispatchSync requires: object, functionName [, ...args]"},
      {"__umgDispatchSync(1, 'AddToViewport')", "TypeError: First argument must be a UObject"},
      {"__umgDispatchSync(gone, 'AddToViewport')", "InternalError: __umgDispatchSync: UObject pointer is stale"},
      {"__umgDispatchSync(menu, Symbol())", "TypeError: Second argument must be a function name string"},
      {"__umgDispatchSync(menu, 'Fly')", "ReferenceError: Function not found on object"},
      {"__umgDispatchAsync(menu)", "TypeError: __umgDispatchAsync requires: object, functionName [, ...args]"},
      {"__umgDispatchAsync(1, 'AddToViewport')", "TypeError: First argument must be a UObject"},
      {"__umgDispatchAsync(gone, 'AddToViewport')", "InternalError: __umgDispatchAsync: UObject pointer is stale"},
      {"__umgDispatchAsync(menu, Symbol())", "TypeError: Second argument must be a function name string"},
      {"__umgDispatchAsync(menu, 'Fly')", "ReferenceError: Function not found on object"},
  });
  EXPECT_EQ(count("4 [Ostrel.JavaScript] __umgCreateUserWidget: class not found: /Script/UMG.Nothing\n"), 1u);
  // Nothing was queued: a frame runs nothing and logs nothing.
  capture.clear();
  one_frame();
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(eval("typeof __umgDispatchSync + __umgDispatchSync.length + __umgCreateUserWidget.length"), "function13");
}

TEST_F(Umg, WidgetsAreMadeBuiltAndDrivenOnTheGameThread) {
  auto game = game_loop();
  check({
      {"__umgCreateUserWidget('/Game/UI/WBP_MainMenu.WBP_MainMenu_C').GetClass().GetName()", "WBP_MainMenu_C"},
      {"__umgCreateUserWidget(menuClass, undefined, pc).IsValid()", "true"},
      {"(globalThis.built = __umgCreateUserWidget('/Script/UMG.UserWidget')).GetClass().GetName()", "UserWidget"},
      // A class that makes no user widget: the library's Create gives nothing.
      {"__umgCreateUserWidget('/Script/UMG.TextBlock')", "InternalError: __umgCreateUserWidget failed"},
      // An object that is no class at all is refused on the game thread.
      {"__umgCreateUserWidget(pc)", "InternalError: __umgCreateUserWidget failed"},
      // A class that is no user widget class is not handed to the library.
      {"__umgCreateUserWidget(hero.GetClass())", "InternalError: __umgCreateUserWidget failed"},
      {"(globalThis.box = __umgConstructWidget(built, 'VerticalBox')).GetClass().GetName()", "VerticalBox"},
      {"__umgSetUserWidgetRoot(built, box)", "undefined"},
      {"(globalThis.line = __umgConstructWidget(built, 'TextBlock')).GetName()", "TextBlock_0"},
      {"__umgDispatchSync(line, 'SetText', 'Scores')", "true"},
      {"__umgDispatchSync(line, 'GetText')", "Scores"},
      {"__umgDispatchSync(box, 'AddChild', line).GetClass().GetName()", "PanelSlot"},
      {"__umgDispatchSync(box, 'GetChildrenCount')", "1"},
      {"__umgDispatchSync(built, 'AddToViewport', 5)", "true"},
      {"__umgDispatchSync(built, 'IsInViewport')", "true"},
      // Fewer arguments than parameters: the rest stay zero (Visible).
      {"__umgDispatchSync(line, 'SetVisibility', 2)", "true"},
      {"GetProperty(line, 'Visibility')", "2"},
      {"__umgDispatchSync(line, 'GetVisibility')", "2"},
      {"__umgDispatchSync(line, 'IsVisible')", "false"},
      {"(__umgDispatchSync(line, 'SetVisibility'), __umgDispatchSync(line, 'GetVisibility'))", "0"},
      {"__umgDispatchSync(fx, 'AddBig', 40)", "40"},
      {"__umgDispatchAsync(line, 'SetText', 'later')", "undefined"},
      {"__umgConstructWidget(built, 'Nothing')", "InternalError: __umgConstructWidget failed"},
      // A tree holds widgets only.
      {"__umgConstructWidget(built, 'WidgetTree')", "InternalError: __umgConstructWidget failed"},
      // The tree's root holds widgets only, through SetProperty too.
      {"SetProperty(GetProperty(built, 'WidgetTree'), 'RootWidget', hero) && "
       "GetProperty(GetProperty(built, 'WidgetTree'), 'RootWidget').GetName()",
       "VerticalBox_0"},
      {"__umgSetUserWidgetRoot(hero, box)", "InternalError: __umgSetUserWidgetRoot failed (code 1)"},
  });
  game.reset();
  EXPECT_EQ(count("4 [Ostrel.JavaScript] __umgConstructWidget: class not found: /Script/UMG.Nothing\n"), 1u);
  EXPECT_EQ(count("4 [Ostrel.JavaScript] __umgConstructWidget: class is not a widget class: /Script/UMG.WidgetTree\n"),
            1u);
  EXPECT_EQ(count("4 [Ostrel.JavaScript] __umgSetUserWidgetRoot: WidgetTree property not found on UserWidget\n"), 1u);
  EXPECT_EQ(count("1 [Ostrel.JavaScript] __umgConstructWidget: created widget of class /Script/UMG.TextBlock\n"), 1u);
  EXPECT_EQ(count("1 [Ostrel.JavaScript] __umgSetUserWidgetRoot: RootWidget set successfully\n"), 1u);
  EXPECT_EQ(count("not on the game thread"), 0u);
  EXPECT_EQ(eval("__umgDispatchSync.name"), "__umgDispatchSync");

  const std::vector<std::wstring> shown = simhost::describe_viewport();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].substr(shown[0].find(L" (")), L" (UserWidget) Visible, ZOrder 5");
  EXPECT_EQ(shown[1], L"  VerticalBox_0 (VerticalBox) Visible");
  EXPECT_EQ(shown[2], L"    TextBlock_0 (TextBlock) Visible \"later\"");
}

TEST_F(Umg, ConstructingIntoAUserWidgetWithoutATreeMakesTheTreeFirst) {
  auto game = game_loop();
  EXPECT_EQ(outcome("__umgConstructWidget(bare, 'TextBlock').GetName()"), "TextBlock_0");
  EXPECT_EQ(outcome("__umgSetUserWidgetRoot(hero, bare)"), "InternalError: __umgSetUserWidgetRoot failed (code 1)");
  game.reset();
  UObject* tree = simhost::Value<UObject*>(bare, L"WidgetTree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->GetOuter(), bare);
  EXPECT_EQ(count("3 [Ostrel.JavaScript] __umgConstructWidget: WidgetTree is null, creating one...\n"), 1u);
  EXPECT_EQ(count("1 [Ostrel.JavaScript] __umgConstructWidget: WidgetTree created and assigned\n"), 1u);
  UObject* text = UObjectGlobals::FindObject(nullptr, tree, L"TextBlock_0");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->HasAnyFlags(RF_Transient));
}

TEST_F(Umg, AWorldContextDefaultsToTheGameInstanceAndAPlayerServesAsBoth) {
  std::atomic<UObject*> context{nullptr}, player{nullptr};
  UFunction* create = demo->widget_blueprint_library->GetDefaultObject()->GetFunctionByNameInChain(L"Create");
  const auto offset = [&](std::wstring_view name) {
    for (FProperty* p = create->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
      if (p->GetName() == name) return p->GetOffset_Internal();
    return -1;
  };
  const std::int32_t context_at = offset(L"WorldContextObject"), player_at = offset(L"OwningPlayer");
  // What the library's Create is called with, seen as the engine calls it.
  Hook::FCallbackOptions options;
  const Hook::CallbackId seen = Hook::RegisterProcessEventPreCallback(
      [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction* function, void* params) {
        if (function != create) return;
        context = *reinterpret_cast<UObject**>(static_cast<std::uint8_t*>(params) + context_at);
        player = *reinterpret_cast<UObject**>(static_cast<std::uint8_t*>(params) + player_at);
      },
      options);
  auto game = game_loop();
  EXPECT_EQ(outcome("__umgCreateUserWidget(menuClass).IsValid()"), "true");
  EXPECT_EQ(context.load(), demo->game_instance_object);
  EXPECT_EQ(player.load(), demo->player_controller_object);
  EXPECT_EQ(outcome("__umgCreateUserWidget(menuClass, null, pc).IsValid()"), "true");
  EXPECT_EQ(context.load(), demo->player_controller_object);
  EXPECT_EQ(player.load(), demo->player_controller_object);
  EXPECT_EQ(outcome("__umgCreateUserWidget(menuClass, fx).IsValid()"), "true");
  EXPECT_EQ(context.load(), demo->fixture_object);
  EXPECT_EQ(player.load(), demo->player_controller_object);
  game.reset();
  Hook::UnregisterCallback(seen);
}

TEST_F(Umg, AClonedUserWidgetHasATreeOfItsOwn) {
  auto game = game_loop();
  EXPECT_EQ(outcome("(globalThis.copy = __umgCloneUserWidget(menu)).GetClass().GetName()"), "WBP_MainMenu_C");
  EXPECT_EQ(outcome("copy.GetAddress() !== menu.GetAddress()"), "true");
  EXPECT_EQ(outcome("__umgDispatchSync(GetProperty(copy, 'TitleText'), 'SetText', 'A copy')"), "true");
  EXPECT_EQ(outcome("(globalThis.inFixture = __umgCloneUserWidget(menu, fx)).IsValid()"), "true");
  game.reset();
  auto* copy = reinterpret_cast<UObject*>(std::stoull(eval("String(copy.GetAddress())")));
  auto* in_fixture = reinterpret_cast<UObject*>(std::stoull(eval("String(inFixture.GetAddress())")));
  EXPECT_EQ(copy->GetOuter(), menu->GetOuter());
  EXPECT_EQ(in_fixture->GetOuter(), demo->fixture_object);
  EXPECT_TRUE(copy->HasAnyFlags(RF_Transient));
  UObject* tree = simhost::Value<UObject*>(copy, L"WidgetTree");
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(tree, simhost::Value<UObject*>(menu, L"WidgetTree"));
  EXPECT_EQ(tree->GetOuter(), copy);
  ASSERT_NE(title_of(copy), title_of(menu));
  EXPECT_EQ(title_of(copy)->GetOuter(), tree);
  EXPECT_EQ(text_of(title_of(copy)), L"A copy");
  EXPECT_EQ(text_of(title_of(menu)), L"Main Menu");
  // The copy's slots and root are the copy's widgets too.
  UObject* root = simhost::Value<UObject*>(tree, L"RootWidget");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetOuter(), tree);
  UObject* slot = simhost::Value<UObject*>(title_of(copy), L"Slot");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(simhost::Value<UObject*>(slot, L"Parent"), root);
}

TEST_F(Umg, OperationsWhoseWidgetsWereDestroyedMeanwhileTouchNothing) {
  // Asynchronous: queued while the widget lives, run after the game destroyed it.
  UObject* title = title_of(menu);
  expose("title", title);
  EXPECT_EQ(outcome("__umgDispatchAsync(title, 'SetText', 'too late')"), "undefined");
  simhost::DestroyObject(menu);
  one_frame();
  EXPECT_EQ(count("4 [Ostrel.JavaScript] __umgDispatchAsync: stale UObject/UFunction at execution time, skipping\n"),
            1u);

  // Synchronous: each waits while an operation queued before its own destroys what it was given.
  struct Doomed {
    const char* call;
    const char* outcome;
  };
  const Doomed cases[] = {
      {"__umgConstructWidget(victim, 'TextBlock')", "InternalError: __umgConstructWidget failed"},
      {"__umgSetUserWidgetRoot(victim, bare)",
       "InternalError: __umgSetUserWidgetRoot failed or timed out on the game thread"},
      {"__umgCloneUserWidget(victim)", "InternalError: __umgCloneUserWidget failed"},
      {"__umgDispatchSync(victim, 'AddToViewport', 1)",
       "InternalError: __umgDispatchSync: ProcessEvent failed on game thread"},
      {"__umgCreateUserWidget(menuClass, victim)", "InternalError: __umgCreateUserWidget failed"},
  };
  for (const Doomed& c : cases) {
    SCOPED_TRACE(c.call);
    UObject* victim = make_menu();
    expose("victim", victim);
    engine->umg_dispatcher.dispatch_async([victim] { simhost::DestroyObject(victim); });
    // The game thread drains only once the script waits: the destruction and the operation come
    // in one batch, in that order.
    std::atomic<bool> go{false};
    std::thread starter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      go = true;
    });
    GameLoop game([&] {
      if (go) simhost::Call(demo->character_object, L"GetHealth");
    });
    EXPECT_EQ(outcome(c.call), c.outcome);
    starter.join();
    EXPECT_FALSE(simhost::is_live_object(victim));
  }
}

TEST_F(Umg, ACallerThatStoppedWaitingLeavesItsOperationSafeToRunLater) {
  engine->umg_dispatcher.set_sync_timeout(std::chrono::milliseconds(50));
  UObject* title = title_of(menu);
  expose("title", title);
  check({
      {"__umgDispatchSync(title, 'SetText', 'x'.repeat(1000) + ' arrived late')",
       "InternalError: __umgDispatchSync: ProcessEvent failed on game thread"},
      {"__umgSetUserWidgetRoot(bare, title)",
       "InternalError: __umgSetUserWidgetRoot failed or timed out on the game thread"},
      {"__umgConstructWidget(menu, 'Button')", "InternalError: __umgConstructWidget failed"},
      {"__umgCloneUserWidget(menu)", "InternalError: __umgCloneUserWidget failed"},
      {"__umgCreateUserWidget(menuClass)", "InternalError: __umgCreateUserWidget failed"},
      {"__umgDispatchSync(menu, 'AddToViewport', 3)",
       "InternalError: __umgDispatchSync: ProcessEvent failed on game thread"},
  });
  EXPECT_EQ(count("GameThreadDispatcher: dispatch_sync timed out after 0.05s, returning nullptr"), 6u);
  // The script lets go of everything it had; its buffers live on with the queued operations.
  eval("globalThis.title = undefined;");
  JS_RunGC(engine->runtime);
  simhost::DestroyObject(bare);  // one of them finds its widget gone
  one_frame();
  EXPECT_EQ(text_of(title), std::wstring(1000, L'x') + L" arrived late");
  EXPECT_TRUE(simhost::Value<UObject*>(menu, L"WidgetTree") != nullptr);
  EXPECT_EQ(simhost::viewport_widgets(), std::vector<UObject*>{menu});
  EXPECT_EQ(count("__umgConstructWidget: created widget of class /Script/UMG.Button"), 1u);
}

TEST_F(Umg, SetRootFailsVisiblyWhenTheGameThreadNeverAnswersOrTheOperationFaults) {
  // No game thread at all: the wait runs out.
  engine->umg_dispatcher.set_sync_timeout(std::chrono::milliseconds(50));
  expose("root", title_of(menu));
  EXPECT_EQ(outcome("__umgSetUserWidgetRoot(bare, root)"),
            "InternalError: __umgSetUserWidgetRoot failed or timed out on the game thread");
  engine->umg_dispatcher.set_sync_timeout(std::chrono::seconds(15));
  // A user widget whose class has gone from under it: looking its tree up faults on the game
  // thread. The fault is contained there and the script hears of it.
  auto game = game_loop();
  // The operation that timed out still runs, late, ahead of anything queued after it: let it finish
  // before the class is taken away, or the two would touch the object at once.
  static int done = 0;
  ASSERT_EQ(engine->umg_dispatcher.dispatch_sync([]() -> void* { return &done; }), &done);
  UClass* real = bare->GetClass();
  ObjectSystemAccess::cls(bare) = static_cast<UClass*>(const_cast<void*>(simhost::never_readable_address()));
  EXPECT_EQ(outcome("__umgSetUserWidgetRoot(bare, root)"),
            "InternalError: __umgSetUserWidgetRoot failed or timed out on the game thread");
  ObjectSystemAccess::cls(bare) = real;
  // And the real success is undefined.
  EXPECT_EQ(outcome("__umgSetUserWidgetRoot(bare, root)"), "undefined");
  game.reset();
  UObject* tree = simhost::Value<UObject*>(bare, L"WidgetTree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(simhost::Value<UObject*>(tree, L"RootWidget"), title_of(menu));
}

TEST_F(Umg, WidgetFunctionsOffTheGameThreadAreRefusedByTheEngine) {
  // The script thread's own ProcessEvent call, as a direct call from a script would make it.
  GameLoop game([] {});
  UObject* title = title_of(menu);
  simhost::Call(title, L"SetText", [](simhost::ParamBlock& p) { p.Get<FText>(L"InText") = FText(L"direct"); });
  EXPECT_EQ(text_of(title), L"Main Menu");
  EXPECT_EQ(count("[SimHost] UMG TextBlock.SetText called on thread"), 1u);
  expose("title", title);
  game.stop();
  auto loop = game_loop();
  EXPECT_EQ(outcome("__umgDispatchSync(title, 'SetText', 'dispatched')"), "true");
  loop.reset();
  EXPECT_EQ(text_of(title), L"dispatched");
}
