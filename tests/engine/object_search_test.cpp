// Object search and creation in the demo world, for an engine before and one after 5.1 (the two
// forms of asset paths): searches by class name and path, loads, interface searches over actors
// and widget blueprints, faults inside the host's searches, and construction on the game thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host_callbacks.h"
#include "objects/interface_search.h"
#include "objects/uobject_wrapper.h"
#include "simhost/demo/demo_world.h"
#include "simhost/engine/object_builder.h"
#include "simhost/engine/untrusted_reads.h"
#include "simhost/host/devices.h"
#include "support/engine_fixture.h"
#include "support/game_loop.h"

using testsupport::EngineFixture;
using testsupport::GameLoop;

namespace {

// Runs script expressions against a small game world and compares the text that comes back, once
// for each engine version given. SetUp fixes the version, builds the world and then starts the
// engine; tests reach the world's objects through `d`. Most checks go through run(), which turns a
// thrown error into text, and many then count log lines. Tests that damage a class pointer or an
// interface list do so to make a search meet bad memory, and undo it before they end. For
// construction, a Listener records what is made while a GameLoop supplies the thread that makes
// it.
class Search : public EngineFixture, public ::testing::WithParamInterface<std::pair<int, int>> {
 public:
  void SetUp() override {
    // The version has to be set before the world is built, since the asset paths tested here take
    // different forms before and after 5.1. The engine starts last and so finds a complete world.
    simhost::reset_object_system(GetParam().first, GetParam().second);
    d = &simhost::build_demo_world();
    start_engine();
  }
  void TearDown() override {
    // Takes down in the reverse order of SetUp: the host callbacks go first, then the engine, and
    // the object system last, so the engine is destroyed while the objects its wrappers point to
    // still have a system behind them.
    JSScript::withdraw_host_callbacks();
    engine.reset();
    simhost::shutdown_object_system();
  }

  // The expression's value as text, or "<error name>: <message>".
  std::string run(const std::string& expression) {
    // The value of the try statement is the value of the script, so one string carries both
    // outcomes: `null` gives "null", and a call that throws gives its error's name and message.
    // The text is pasted in as an argument of String(), so it must be a single expression;
    // anything after a top-level comma would be evaluated but dropped.
    return eval("try { String(" + expression + ") } catch (e) { e.name + ': ' + e.message }");
  }
  void expose(const char* name, UObject* object) {
    JSValue global = JS_GetGlobalObject(engine->context);
    // JS_SetPropertyStr takes over the reference to the new wrapper, so only the global object is
    // released afterwards.
    JS_SetPropertyStr(engine->context, global, name, JSScript::wrap_uobject(engine->context, object));
    JS_FreeValue(engine->context, global);
  }
  // A wrapper of an object that is destroyed, as scripts keep them across map loads.
  void expose_destroyed(const char* name) {
    // The wrapper has to be made while the object is alive; destroying the object afterwards
    // leaves the script holding a pointer that was once valid. This also counts as a construction,
    // so a test that records constructions calls it before adding its Listener.
    UObject* doomed = simhost::NewObject(d->text_block, d->level_object, L"Doomed");
    expose(name, doomed);
    simhost::DestroyObject(doomed);
  }
  std::size_t count(const std::string& fragment) const {
    std::size_t n = 0;
    // Adds 0 or 1 for each line, so a line that holds the fragment twice still counts once. Many
    // tests expect exactly 1, which also catches a message that is logged again.
    for (const auto& line : logged()) n += line.find(fragment) != std::string::npos;
    return n;
  }
  UClass* treasure_chest() { return d->treasure_chest; }

  // Borrowed from the simulated host, not owned. It is set in SetUp and must not be used after
  // TearDown has shut the object system down.
  simhost::DemoWorld* d = nullptr;
};

// Hears of every construction while it lives.
class Listener {
 public:
  // The callback stays registered under the returned id until the destructor runs. It usually
  // captures locals of the test by reference, so a Listener must be declared after them in order
  // to be destroyed first.
  explicit Listener(simhost::ConstructionListener listener)
      : id_(simhost::AddConstructionListener(std::move(listener))) {}
  ~Listener() { simhost::RemoveConstructionListener(id_); }
  // A copy would hold the same id and remove the registration a second time, or too early.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  int id_;
};

struct Case {
  // Both texts are borrowed pointers. Literals are fine, and so are temporaries that live until
  // the end of the call that uses the case.
  const char* call;
  const char* result;
};

// Runs the cases in the order given, in one engine and one world, so a case sees what earlier ones
// loaded or created. The trace names the call, because the failing line is the same for every
// case.
void check_cases(Search& s, std::initializer_list<Case> cases, std::string (Search::*run)(const std::string&)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ((s.*run)(c.call), c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(EngineVersions, Search, ::testing::Values(std::pair{4, 27}, std::pair{5, 1}),
                         [](const auto& info) {
                           // Gives suffixes such as UE4_27 and UE5_1. An underscore joins the
                           // numbers because googletest does not accept a dot in a test name.
                           return "UE" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
                         });

}  // namespace

TEST_P(Search, ArgumentErrorsComeInTheirOrder) {
  // Symbol() stands for a value that cannot become a string: converting it throws, and the
  // function reports its own message instead. Calls with two bad arguments show which is checked
  // first, as with Symbol(), Symbol(), where the interface path is blamed. Lobby.Lobby is an
  // existing object that is not a class, and gets the same answer as a path that names nothing.
  const Case cases[] = {
      {"FindFirstOf()", "TypeError: FindFirstOf requires a class name argument"},
      {"FindFirstOf(Symbol())", "TypeError: Invalid class name"},
      {"FindAllOf()", "TypeError: FindAllOf requires a class name argument"},
      {"FindAllOf(Symbol())", "TypeError: Invalid class name"},
      {"StaticFindObject()", "TypeError: StaticFindObject requires an object path argument"},
      {"StaticFindObject(Symbol())", "TypeError: Invalid object path"},
      {"LoadObject()", "TypeError: LoadObject requires an object path argument"},
      {"LoadObject(Symbol())", "TypeError: Invalid object path"},
      {"FindAllActorsWithInterface()", "TypeError: FindAllActorsWithInterface requires an interface path argument"},
      {"FindAllActorsWithInterface(Symbol())", "TypeError: Invalid interface path"},
      {"FindAllActorsWithInterface('/Script/DemoGame.Nothing')", "ReferenceError: Interface class not found"},
      {"FindAllActorsWithInterface('/Game/Maps/Lobby.Lobby')", "ReferenceError: Interface class not found"},
      {"ScanBlueprintWidgetsByInterface()",
       "TypeError: ScanBlueprintWidgetsByInterface requires an interface path argument"},
      {"ScanBlueprintWidgetsByInterface(Symbol(), Symbol())", "TypeError: Invalid interface path"},
      {"ScanBlueprintWidgetsByInterface('/Script/DemoGame.DemoInteractable', Symbol())",
       "TypeError: Second argument must be a string when provided"},
      {"ScanBlueprintWidgetsByInterface('/Script/DemoGame.Nothing')", "ReferenceError: Interface class not found"},
      {"ScanBlueprintWidgetsByInterface('/Game/Maps/Lobby.Lobby', '/Game')",
       "ReferenceError: Interface class not found"},
      {"NewUObject()", "TypeError: NewUObject requires at least 2 arguments: class (string or UObject), outer"},
      {"NewUObject('/Script/UMG.TextBlock')",
       "TypeError: NewUObject requires at least 2 arguments: class (string or UObject), outer"},
      {"NewUObject('/Script/DemoGame.Nothing', null)", "ReferenceError: Class not found"},
      {"NewUObject(42, null)", "TypeError: First argument must be a class path string or UClass object"},
      {"NewUObject({}, FindFirstOf('DemoFixture'))",
       "TypeError: First argument must be a class path string or UClass object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run(c.call), c.result);
  }
  // The unknown class given to NewUObject is also logged, once, with the path that the script's
  // error message leaves out.
  EXPECT_EQ(count("4 [Ostrel.JavaScript] NewUObject: class not found: /Script/DemoGame.Nothing\n"), 1u);
  EXPECT_FALSE(engine->umg_dispatcher_registered) << "no argument error reaches the game thread";
}

TEST_P(Search, ByClassNameAndByPath) {
  // The object must exist before the cases run, since they look it up by path. Its name is a wide
  // literal here and UTF-8 text in the scripts, so a match needs a correct conversion between the
  // two.
  UObject* cafe = simhost::NewObject(d->text_block, simhost::Package(L"/Game/Test"), L"Caf\u00e9");
  // A class name also matches instances of derived classes, which is how 'PlayerController' finds
  // DemoPlayerController_0. Each call makes a new wrapper, so two results for the same object are
  // not `===`. When nothing matches, FindFirstOf gives null and FindAllOf an empty array.
  check_cases(
      *this,
      {
          {"FindFirstOf('PlayerController').GetName()", "DemoPlayerController_0"},
          {"FindFirstOf('Nothing')", "null"},
          {"FindAllOf('TreasureChest').map((o) => o.GetName()).join()", "TreasureChest_0,TreasureChest_1"},
          {"FindAllOf('Actor').length", "4"},
          {"Array.isArray(FindAllOf('Nothing')) && FindAllOf('Nothing').length", "0"},
          {"FindFirstOf('Actor') === FindFirstOf('Actor')", "false"},
          {"StaticFindObject('/Game/Maps/Lobby.Lobby:PersistentLevel.DemoCharacter_0').GetName()", "DemoCharacter_0"},
          {"StaticFindObject('/Game/Maps/Nowhere.Nowhere')", "null"},
          // Paths are UTF-8 text: a name outside ASCII matches (see engine_names_test.cpp).
          {"StaticFindObject('/Game/Test.Caf\u00e9').GetName()", "Caf\u00e9"},
          {"LoadObject('/Game/Test.Caf\u00e9').GetName()", "Caf\u00e9"},
      },
      &Search::run);
  EXPECT_NE(cafe, nullptr);
  // Neither a hit nor a miss writes the failure record; it does not exist until a search faults.
  EXPECT_EQ(eval("typeof globalThis.__Ostrel_LastObjectSearchFailure__"), "undefined");
}

TEST_P(Search, AFaultedSearchLeavesItsRecordOnTheGlobalObject) {
  // An object whose header was overwritten: the host's scan of the object array meets it.
  UObject* decoy = simhost::NewObject(d->actor, d->level_object, L"Decoy");
  // Kept so that the header can be repaired at the end; until then every scan that reaches the
  // decoy faults.
  UClass* real_class = decoy->GetClass();
  ObjectSystemAccess::cls(decoy) = static_cast<UClass*>(const_cast<void*>(simhost::never_readable_address()));
  const char* record = "JSON.stringify(globalThis.__Ostrel_LastObjectSearchFailure__)";

  // Two chests exist, but a fault discards the whole result: the script gets an empty array, not
  // the chests met before the fault and not an exception.
  EXPECT_EQ(run("FindAllOf('TreasureChest').length"), "0");
  // The code is the decimal form of 0xC0000005, the access violation that the log line below shows
  // in hexadecimal.
  EXPECT_EQ(run(record), R"({"operation":"FindAllOf","query":"TreasureChest","sehCode":3221225477})");
  simhost::flush_filter_lines();  // the host's filter notes its line while the fault is handled
  EXPECT_TRUE(capture.contains("[Seh] JavaScript::FindAllOf caught exception 0xC0000005")) << capture.text();
  EXPECT_EQ(run("FindFirstOf('Nothing')"), "null");  // no class of that name: nothing scanned
  // A later search that does not fault leaves the old record in place. A script must therefore
  // compare operation and query before it takes the record to be about its own call.
  EXPECT_EQ(run(record), R"({"operation":"FindAllOf","query":"TreasureChest","sehCode":3221225477})");
  EXPECT_EQ(run("FindFirstOf('TextBlock')"), "null");  // no instance: the whole array is scanned
  // The next faulting search replaces the record, so only the latest failure can be read.
  EXPECT_EQ(run(record), R"({"operation":"FindFirstOf","query":"TextBlock","sehCode":3221225477})");
  // Searches for actors go through the same scan: nothing comes back, no record is written.
  EXPECT_EQ(run("FindAllActorsWithInterface('/Script/DemoGame.DemoInteractable').length"), "0");
  EXPECT_EQ(run(record), R"({"operation":"FindFirstOf","query":"TextBlock","sehCode":3221225477})");

  // With the class pointer back, the same searches give full results, so a fault leaves no lasting
  // block on searching.
  ObjectSystemAccess::cls(decoy) = real_class;
  EXPECT_EQ(run("FindAllOf('TreasureChest').length"), "2");
  EXPECT_EQ(run("FindAllActorsWithInterface('/Script/DemoGame.DemoInteractable').length"), "3");
}

TEST_P(Search, LoadObjectFindsOrLoadsAssetsInBothPathForms) {
  // The order of the two BP_Chest_C cases matters: the first call returns the blueprint, and the
  // second finds the class that this load brought into memory. An empty path, an unknown asset and
  // a path without an asset name all give null, not an error.
  check_cases(
      *this,
      {
          {"LoadObject('')", "null"},
          {"LoadObject('/Game/Maps/Lobby.Lobby').GetClass().GetName()", "World"},
          {"LoadObject('/Game/UI/WBP_MainMenu.WBP_MainMenu_C').GetName()", "WBP_MainMenu_C"},
          {"LoadObject('/Game/UI/WBP_MainMenu.WBP_MainMenu_C').GetClass().GetName()", "WidgetBlueprintGeneratedClass"},
          {"LoadObject('/Game/UI/WBP_Scoreboard.WBP_Scoreboard').GetClass().GetName()", "WidgetBlueprint"},
          // The chest's generated class is not listed on its own and not in memory yet: the
          // blueprint it comes from is what loads; after that the class is in memory.
          {"LoadObject('/Game/Blueprints/BP_Chest.BP_Chest_C').GetClass().GetName()", "Blueprint"},
          {"LoadObject('/Game/Blueprints/BP_Chest.BP_Chest_C').GetName()", "BP_Chest_C"},
          {"LoadObject('/Game/UI/Nothing.Nothing')", "null"},
          {"LoadObject('/Game/UI/Nothing.Nothing_C')", "null"},
          {"LoadObject('/Game/UI/NoAssetName')", "null"},
      },
      &Search::run);
}

TEST_P(Search, ActorsWithAnInterfaceThroughTheirSuperClasses) {
  // Evaluated again after each change to the world. The names are sorted so that the comparison
  // does not depend on the order in which actors are found.
  const char* names =
      "FindAllActorsWithInterface('/Script/DemoGame.DemoInteractable').map((a) => a.GetName()).sort().join()";
  EXPECT_EQ(run(names), "DemoCharacter_0,TreasureChest_0,TreasureChest_1");
  EXPECT_EQ(count("1 [Ostrel.JavaScript] FindAllActorsWithInterface '/Script/DemoGame.DemoInteractable' found 3 "
                  "actor(s), skipped 0 crashing actor(s)\n"),
            1u);
  // A blueprint chest lists no interface itself: its super class does.
  auto* bp_chest = static_cast<UClass*>(simhost::FindClass(L"/Game/Blueprints/BP_Chest.BP_Chest_C"));
  // The lookup does not load anything, so the class may be absent. Loading the blueprint by its
  // own path brings the generated class into memory, after which the same lookup has to succeed.
  if (!bp_chest) {
    EXPECT_EQ(run("LoadObject('/Game/Blueprints/BP_Chest.BP_Chest').GetName()"), "BP_Chest");
    bp_chest = static_cast<UClass*>(simhost::FindClass(L"/Game/Blueprints/BP_Chest.BP_Chest_C"));
  }
  ASSERT_NE(bp_chest, nullptr);
  // Makes sure the next search proves something: with no entry of its own, BlueprintChest can only
  // be found through its super class.
  EXPECT_EQ(bp_chest->GetInterfaces().Num(), 0);
  simhost::NewObject(bp_chest, d->level_object, L"BlueprintChest");
  EXPECT_EQ(run(names), "BlueprintChest,DemoCharacter_0,TreasureChest_0,TreasureChest_1");

  // An interface list whose count exceeds its capacity names nothing: the chests are not counted.
  auto& list = reinterpret_cast<FScriptArray&>(treasure_chest()->GetInterfaces());
  const std::int32_t num = list.Num();
  list.SetNumUnchecked(list.Max() + 5);
  // BlueprintChest disappears along with the two chests because it relied on the same list; the
  // character has the interface from elsewhere and stays.
  EXPECT_EQ(run(names), "DemoCharacter_0");
  list.SetNumUnchecked(num);

  // An entry whose class cannot be read faults inside the test: each chest is a crashing actor.
  FImplementedInterface& entry = treasure_chest()->GetInterfaces()[0];
  UClass* listed = entry.Class;
  entry.Class = static_cast<UClass*>(const_cast<void*>(simhost::never_readable_address()));
  // Drops the lines of the earlier searches, so that the count and the failure output cover this
  // run alone.
  capture.clear();
  EXPECT_EQ(run(names), "DemoCharacter_0");
  // The three are the two chests of the world and BlueprintChest, which reaches the bad entry
  // through its super class. Each fault costs only the actor being tested, unlike a fault in the
  // host's scan, which empties the whole result.
  EXPECT_EQ(count("1 [Ostrel.JavaScript] FindAllActorsWithInterface '/Script/DemoGame.DemoInteractable' found 1 "
                  "actor(s), skipped 3 crashing actor(s)\n"),
            1u)
      << capture.text();
  // The remaining search, and whatever teardown does with the class, must see a readable entry
  // again.
  entry.Class = listed;
  EXPECT_EQ(run(names), "BlueprintChest,DemoCharacter_0,TreasureChest_0,TreasureChest_1");
}

TEST_P(Search, EachActorIsListedOnceEvenWhenTheHostGivesItTwice) {
  UObject* chest = d->chests[0];
  UObject* hero = d->character_object;
  // Calls the filter directly, because the list it needs cannot be arranged from a script. Of the
  // six entries, the null, the level, which lacks the interface, and the two repeats drop out;
  // chest and hero remain in the order first seen.
  const auto found =
      JSScript::actors_implementing({chest, nullptr, hero, chest, d->level_object, hero}, d->interactable);
  EXPECT_EQ(found.actors, (std::vector<UObject*>{chest, hero}));
  // A null entry is passed over and is not counted as a crash.
  EXPECT_EQ(found.crashed, 0u);
}

TEST_P(Search, WidgetBlueprintsWithAnInterface) {
  const std::string prompt =
      R"([{"classPath":"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C","packageName":"/Game/UI/WBP_InteractPrompt",)"
      R"("assetName":"WBP_InteractPrompt","objectPath":"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt",)"
      R"("assetClass":"WidgetBlueprint"}])";
  // The root is pasted in right after the first argument, so it brings its own comma: ", null"
  // makes a second argument, and "" leaves it out.
  const auto scan = [](const std::string& root) {
    return "JSON.stringify(ScanBlueprintWidgetsByInterface('/Script/DemoGame.DemoInteractable'" + root + "))";
  };
  // Found both as a blueprint and as a generated class, reported once; the abstract prompt base
  // implements the interface too but is never reported; only packages under the root count.
  EXPECT_EQ(run(scan("")), prompt);
  // Assets are gathered once for each of the two asset classes, four each time. The eight
  // candidates still end in a single result, because the same widget class turns up in both
  // passes.
  EXPECT_EQ(count("1 [Ostrel.JavaScript] ScanBlueprintWidgetsByInterface: class 'WidgetBlueprint' yielded 4 "
                  "candidate asset(s)\n"),
            1u)
      << capture.text();
  EXPECT_EQ(count("1 [Ostrel.JavaScript] ScanBlueprintWidgetsByInterface: class 'WidgetBlueprintGeneratedClass' "
                  "yielded 4 candidate asset(s)\n"),
            1u);
  EXPECT_EQ(count("1 [Ostrel.JavaScript] ScanBlueprintWidgetsByInterface '/Script/DemoGame.DemoInteractable' found 1 "
                  "widget(s), skipped 0 crashing asset(s)\n"),
            1u);
  // null, undefined and an empty string all mean no root. '/Game/UI/WBP_Main' gives nothing
  // because the prompt's package does not lie under it, and '/game/ui' shows that case matters.
  // The texts made by scan() are temporaries, which live until this call ends.
  check_cases(*this,
              {
                  {scan(", null").c_str(), prompt.c_str()},
                  {scan(", undefined").c_str(), prompt.c_str()},
                  {scan(", ''").c_str(), prompt.c_str()},
                  {scan(", '/Game/UI'").c_str(), prompt.c_str()},
                  {scan(", '/Game/UI/WBP_Main'").c_str(), "[]"},
                  {scan(", '/Game/Blueprints'").c_str(), "[]"},
                  {scan(", '/game/ui'").c_str(), "[]"},
              },
              &Search::run);

  // A widget class whose interface list leads into unreadable memory: both of its assets crash,
  // the others are still examined.
  auto* scoreboard = static_cast<UClass*>(simhost::FindClass(L"/Game/UI/WBP_Scoreboard.WBP_Scoreboard_C"));
  ASSERT_NE(scoreboard, nullptr);
  // Added to the class itself, so both the blueprint asset and the generated class asset lead to
  // it; hence the 2 in the log line expected below.
  scoreboard->GetInterfaces().Add(
      FImplementedInterface{static_cast<UClass*>(const_cast<void*>(simhost::never_readable_address())), 0, false});
  capture.clear();
  // The result is the same as before the damage: a crashing candidate is skipped and the scan goes
  // on.
  EXPECT_EQ(run(scan("")), prompt);
  EXPECT_EQ(count("1 [Ostrel.JavaScript] ScanBlueprintWidgetsByInterface '/Script/DemoGame.DemoInteractable' found 1 "
                  "widget(s), skipped 2 crashing asset(s)\n"),
            1u)
      << capture.text();
  // Removes the unreadable entry so that nothing later in this world follows it.
  scoreboard->GetInterfaces().Empty();
}

TEST_P(Search, NewObjectsAreMadeOnTheGameThread) {
  // Comes before the Listener, so the construction of this object is not among those counted
  // below.
  expose_destroyed("gone");
  // Constructions are recorded on the game loop's thread while this thread reads the list, so both
  // sides take the lock.
  std::mutex mutex;
  std::vector<std::pair<UObject*, std::uint32_t>> made;
  const Listener listener([&](UObject* o) {
    std::lock_guard lock(mutex);
    made.emplace_back(o, platform::current_thread_id());
  });
  // Written by the loop's thread and read by this one after the loop has ended; it is compared
  // with the thread of each construction.
  std::atomic<std::uint32_t> game_thread{0};
  {
    // Each turn notes its thread and calls a function on the character. A construction waits for
    // the game thread, so without such a loop the calls below would time out.
    GameLoop game([&] {
      game_thread = platform::current_thread_id();
      simhost::Call(d->character_object, L"GetHealth");
    });
    // Three of these succeed and are recorded: the two text blocks and the character, which
    // becomes DemoCharacter_1 because _0 is taken. Lobby is found but is no class, so it fails
    // only on the game thread, while a stale class or outer is refused with a message of its own.
    check_cases(
        *this,
        {
            {"NewUObject('/Script/UMG.TextBlock', null).GetClass().GetName()", "TextBlock"},
            {"NewUObject(FindFirstOf('DemoCharacter').GetClass(), FindFirstOf('DemoFixture')).GetName()",
             "DemoCharacter_1"},
            {"NewUObject('/Game/Maps/Lobby.Lobby', null)",
             "InternalError: StaticConstructObject_Internal failed on game thread"},
            {"NewUObject(gone, null)", "InternalError: NewUObject: UClass pointer is stale"},
            {"NewUObject('/Script/UMG.TextBlock', gone)", "InternalError: NewUObject: outer UObject pointer is stale"},
            {"NewUObject('/Script/UMG.TextBlock', undefined).IsValid()", "true"},
        },
        &Search::run);
    const std::string address =
        run("NewUObject('/Script/DemoGame.DemoCharacter', FindFirstOf('DemoFixture')).GetAddress()");
    // Released at the end of this block, before the lock below is taken; a std::mutex must not be
    // locked twice by one thread.
    std::lock_guard lock(mutex);
    EXPECT_EQ(address, std::to_string(reinterpret_cast<std::uintptr_t>(made.back().first)));
  }
  std::lock_guard lock(mutex);
  // Three from the cases and one from the address check. It is an assertion because the lines
  // below index up to made[3].
  ASSERT_EQ(made.size(), 4u);
  for (const auto& [object, thread] : made) {
    EXPECT_EQ(thread, game_thread.load());
    EXPECT_TRUE(object->HasAnyFlags(RF_Transient));
    // Nothing roots the new object, so a script's wrapper alone is no guarantee that it survives a
    // garbage collection.
    EXPECT_FALSE(object->IsRooted());
  }
  // A null outer is replaced by the transient package, while an outer that is given is used as it
  // is.
  EXPECT_EQ(made[0].first->GetOuter(), simhost::core().TransientPackage);
  EXPECT_EQ(made[1].first->GetOuter(), d->fixture_object);
  EXPECT_EQ(made[1].first->GetClass(), d->demo_character);
  EXPECT_EQ(made[3].first->GetOuter(), d->fixture_object);
  EXPECT_EQ(count("3 [Ostrel.JavaScript] get_uobject: pointer "), 1u) << "the stale wrapper is noticed once";
}

TEST_P(Search, AConstructionThatTimedOutRunsHarmlesslyLater) {
  std::atomic<int> made{0};
  const Listener listener([&](UObject*) { ++made; });
  // No game loop is running yet, so the wait is certain to run out; the short limit only keeps the
  // test fast.
  engine->umg_dispatcher.set_sync_timeout(std::chrono::milliseconds(100));
  // The script sees the same error as for a construction that failed, so this message does not
  // prove that nothing will be made.
  EXPECT_EQ(run("NewUObject('/Script/UMG.TextBlock', FindFirstOf('DemoFixture'))"),
            "InternalError: StaticConstructObject_Internal failed on game thread");
  EXPECT_EQ(count("GameThreadDispatcher: dispatch_sync timed out after 0.1s, returning nullptr"), 1u);
  EXPECT_EQ(made.load(), 0);
  {
    // The request is still queued after the timeout. Once the loop starts it runs, though its
    // caller has long since returned, and the listener counts the object.
    GameLoop game([&] { simhost::Call(d->character_object, L"GetHealth"); });
    while (made.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Checked after the loop has ended, so a request that ran twice would show here.
  EXPECT_EQ(made.load(), 1);
}

TEST_P(Search, EveryFunctionGivenADestroyedObject) {
  expose_destroyed("gone");
  // The wrapper's text names no class, object or interface, so the searches answer as for any
  // unknown name; as a root it matches no package. With both arguments stale, NewUObject names the
  // class, which it checks first.
  check_cases(
      *this,
      {
          // Functions that take texts take the wrapper's text, "[object UObject]".
          {"FindFirstOf(gone)", "null"},
          {"FindAllOf(gone).length", "0"},
          {"StaticFindObject(gone)", "null"},
          {"LoadObject(gone)", "null"},
          {"FindAllActorsWithInterface(gone)", "ReferenceError: Interface class not found"},
          {"ScanBlueprintWidgetsByInterface(gone)", "ReferenceError: Interface class not found"},
          {"ScanBlueprintWidgetsByInterface('/Script/DemoGame.DemoInteractable', gone).length", "0"},
          {"NewUObject(gone, null)", "InternalError: NewUObject: UClass pointer is stale"},
          {"NewUObject(gone, gone)", "InternalError: NewUObject: UClass pointer is stale"},
          {"NewUObject('/Script/UMG.TextBlock', gone)", "InternalError: NewUObject: outer UObject pointer is stale"},
      },
      &Search::run);
  EXPECT_FALSE(engine->umg_dispatcher_registered) << "nothing reached the game thread";
}
