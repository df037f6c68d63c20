// CallFunction and CallFunctionEx called by scripts on the demo fixture and the character:
// argument checks, packing of every parameter kind, results, strings the called function
// reassigns, and network functions handed to the game thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_callbacks.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sdk/ftext.h"
#include "sdk/hooks.h"
#include "sdk/memory.h"
#include "simhost/engine/object_builder.h"
#include "simhost/engine/object_system.h"
#include "support/demo_engine_fixture.h"

using testsupport::DemoEngineFixture;
using testsupport::EngineVersion;

namespace {

class FunctionCall : public DemoEngineFixture, public ::testing::WithParamInterface<EngineVersion> {
 protected:
  void SetUp() override { start_demo(GetParam()); }
  void TearDown() override {
    JSScript::withdraw_host_callbacks();
    simhost::set_game_thread(0);
    DemoEngineFixture::TearDown();
  }
};

// What the relay's network function saw, written on the game thread.
struct Relayed {
  std::mutex mutex;
  std::vector<std::string> posts;
  std::vector<std::uint32_t> threads;
};
Relayed g_relayed;

// A network function whose parameters hold storage beyond the block: a text (shared data), a
// struct with a string and a string array, and a string.
class NetworkCall : public FunctionCall {
 protected:
  void SetUp() override {
    FunctionCall::SetUp();
    {
      std::lock_guard lock(g_relayed.mutex);
      g_relayed.posts.clear();
      g_relayed.threads.clear();
    }
    UScriptStruct* loadout = demo->loadout;
    relay = simhost::ClassBuilder(L"Relay", nullptr, L"/Script/Test")
                .Function(
                    simhost::FunctionBuilder(L"ServerPost")
                        .Param(L"Note", simhost::prop::Text())
                        .Param(L"Loadout", simhost::prop::Struct(loadout))
                        .Param(L"Tag", simhost::prop::Str())
                        .Flags(FUNC_Net | FUNC_NetReliable | FUNC_NetServer)
                        .Body([loadout](UObject*, FFrame& frame, void*) {
                          auto* l = &frame.Param<std::uint8_t>(L"Loadout");
                          const auto* items =
                              loadout->FindPropertyByName(FName(L"Items"))->ContainerPtrToValuePtr<TArray<FString>>(l);
                          const auto* name =
                              loadout->FindPropertyByName(FName(L"Name"))->ContainerPtrToValuePtr<FString>(l);
                          std::string post = platform::to_narrow(frame.Param<FText>(L"Note").ToString()) + "/" +
                                             platform::to_narrow(name->ToWString()) + "/" +
                                             std::to_string(items->Num()) + "/" +
                                             platform::to_narrow(frame.Param<FString>(L"Tag").ToWString());
                          std::lock_guard lock(g_relayed.mutex);
                          g_relayed.posts.push_back(std::move(post));
                          g_relayed.threads.push_back(platform::current_thread_id());
                        }))
                .Function(simhost::FunctionBuilder(L"Ping").Body([](UObject*, FFrame&, void*) {}))
                .Build();
    relay_object = simhost::NewObject(relay, simhost::Package(L"/Game/Test"), L"Relay_0");
    expose("relay", relay_object);
    // The game thread is one of its own (thread 1 is no thread of this process).
    simhost::set_game_thread(1);
  }
  // One ProcessEvent call on a thread that is the game thread, as a game frame makes them.
  void game_frame() {
    std::thread game([this] {
      simhost::set_game_thread(platform::current_thread_id());
      simhost::Call(relay_object, L"Ping");
    });
    game.join();
    simhost::set_game_thread(1);
  }
  std::vector<std::string> posts() {
    std::lock_guard lock(g_relayed.mutex);
    return g_relayed.posts;
  }

  UClass* relay = nullptr;
  UObject* relay_object = nullptr;
};

const char* const kPost =
    "CallFunction(relay, 'ServerPost', 'a note ' + i, {Name: 'Ranger ' + i, Items: ['Bow', 'Rope', 'Lamp ' + i]},"
    " 'tag ' + i)";

}  // namespace

TEST_P(FunctionCall, ArgumentsAreCheckedInOrder) {
  const OutcomeCase cases[] = {
      {"CallFunction()", "TypeError: CallFunction requires at least 2 arguments: object, functionName [, ...args]"},
      {"CallFunction(fx)", "TypeError: CallFunction requires at least 2 arguments: object, functionName [, ...args]"},
      {"CallFunctionEx(fx)",
       "TypeError: CallFunctionEx requires at least 2 arguments: object, functionName [, ...args]"},
      {"CallFunction({}, Symbol())", "TypeError: First argument must be a UObject"},
      {"CallFunctionEx(null, 'AddBig')", "TypeError: First argument must be a UObject"},
      {"CallFunction(fx, Symbol())", "TypeError: Second argument must be a function name string"},
      {"CallFunctionEx(fx, {toString() { throw new Error('no'); }})",
       "TypeError: Second argument must be a function name string"},
      {"CallFunction(fx, 'Nope')", "ReferenceError: Function not found on object"},
      {"CallFunctionEx(fx, 'Nope')", "ReferenceError: Function not found on object"},
      // Each byte of the name is one character: a name outside ASCII never resolves.
      {"CallFunction(fx, 'AddBïg', 1, 2)", "ReferenceError: Function not found on object"},
      {"CallFunctionEx(hero, 'ServerSetDisplayName', 'Neo')",
       "InternalError: CallFunctionEx does not support net functions"},
      {"[CallFunction.length, CallFunctionEx.length].join()", "3,3"},
  };
  expect_outcomes(cases);
}

TEST_P(FunctionCall, ArgumentsArePackedByKind) {
  const OutcomeCase cases[] = {
      {"CallFunction(fx, 'AddBig', 2, 40)", "42"},
      {"CallFunction(fx, 'AddBig', 2 ** 40, -1)", "1099511627775"},
      // Missing arguments leave their parameters zero; extra ones are ignored; one that does not
      // convert leaves its parameter zero.
      {"CallFunction(fx, 'AddBig', 2)", "2"},
      {"CallFunction(fx, 'AddBig')", "0"},
      {"CallFunction(fx, 'AddBig', 2, 3, 99, 'more')", "5"},
      {"CallFunction(fx, 'AddBig', {valueOf() { throw new Error('no'); }}, 3)", "3"},
      {"CallFunction(fx, 'SumForty', ...Array.from({length: 40}, (_, i) => i + 1))", "820"},
      {"CallFunction(fx, 'SumForty', ...Array.from({length: 39}, () => 1))", "39"},
      {"CallFunction(fx, 'JoinTen', ...'abcdefghij')", "a,b,c,d,e,f,g,h,i,j"},
      {"CallFunction(fx, 'JoinTen', 'Grüße', '日本', 7)", "Grüße,日本,7,,,,,,,"},
      {"CallFunction(fx, 'JoinTen', '')", ",,,,,,,,,"},
      // Arrays are not packed: the parameter stays empty and the argument is consumed.
      {"CallFunction(fx, 'SumInts', [1, 2, 3])", "0"},
      // The bit is written, its neighbours in the same byte are kept.
      {"[GetProperty(fx, 'bFlag0'), GetProperty(fx, 'bFlag2'), CallFunction(fx, 'SetFlag', true),"
       " GetProperty(fx, 'bFlag1'), GetProperty(fx, 'bFlag0'), GetProperty(fx, 'bFlag2')].join()",
       "true,true,false,true,true,true"},
      {"[CallFunction(fx, 'SetFlag', 0), GetProperty(fx, 'bFlag1')].join()", "true,false"},
      {"[CallFunction(fx, 'SetStats', {Strength: 9, CritChance: 0.25}), GetProperty(fx, 'Stats.Strength'),"
       " GetProperty(fx, 'Stats.CritChance')].join()",
       "true,9,0.25"},
      // A struct argument that is no object leaves the struct zero.
      {"[CallFunction(fx, 'SetStats', 5), GetProperty(fx, 'Stats.Strength')].join()", "true,0"},
  };
  expect_outcomes(cases);
}

TEST_P(FunctionCall, ResultsOfBothFunctions) {
  const OutcomeCase cases[] = {
      {"JSON.stringify(CallFunction(fx, 'GetLocation')) === JSON.stringify(GetProperty(fx, 'Location'))", "true"},
      {"(r => [Object.keys(r).join(), JSON.stringify(r.ReturnValue) === JSON.stringify(GetProperty(fx, 'Location'))]"
       ".join())(CallFunctionEx(fx, 'GetLocation'))",
       "ReturnValue,__success,__hasOutputs,true"},
      {"CallFunction(hero, 'Jump')", "true"},
      {"JSON.stringify(CallFunctionEx(hero, 'Jump'))", "{\"__success\":true}"},
      // Parameters but no outputs.
      {"JSON.stringify(CallFunctionEx(fx, 'SetStats', {Level: 4}))", "{\"__success\":true,\"__hasOutputs\":false}"},
      {"JSON.stringify(CallFunctionEx(fx, 'AddBig', 1, 2))",
       "{\"ReturnValue\":3,\"__success\":true,\"__hasOutputs\":true}"},
      // Output parameters are reported by CallFunctionEx only.
      {"CallFunction(hero, 'GetStats')", "true"},
      {"CallFunctionEx(hero, 'GetStats').OutStats.Strength === GetProperty(hero, 'Stats.Strength')", "true"},
      // Strings the called function writes or reassigns come back, and their storage is freed.
      {"CallFunctionEx(fx, 'RenameOut', 'Vorlin').OutName", "Renamed: Vorlin (a longer text that needs new storage)"},
      {"CallFunction(fx, 'RenameOut', 'Vorlin')", "true"},
      // The game's own arithmetic on any number a script passes (the square wraps).
      {"CallFunctionEx(fx, 'OnFrameOut', 3).OutSquare", "9"},
      {"CallFunctionEx(fx, 'OnFrameOut', 1e9).OutSquare", "-1486618624"},
      {"CallFunction(fx, 'DescribeStats', {Strength: 1}) === CallFunction(fx, 'DescribeStats', {Strength: 1, Level: "
       "0})",
       "true"},
  };
  expect_outcomes(cases);
}

// What a call learned of a function (its parameters, their offsets and kinds) and of a struct is
// kept while they live. Memory the game freed goes to the next object of its size: a function or
// struct made there later, with other parameters or members, is read anew.
TEST_P(FunctionCall, AFunctionOrStructMadeWhereAFreedOneWasIsReadAnew) {
  auto build = [](bool second) {
    UScriptStruct* pair =
        simhost::StructBuilder(L"Pair", L"/Script/Test")
            .Property(second ? L"Label" : L"Left", second ? simhost::prop::Str() : simhost::prop::Int32())
            .Property(second ? L"Count" : L"Right", simhost::prop::Int32())
            .Build();
    simhost::FunctionBuilder echo(L"Echo");
    if (second)
      echo.Param(L"Text", simhost::prop::Str()).Param(L"In", simhost::prop::Struct(pair)).Return(simhost::prop::Str());
    else
      echo.Param(L"In", simhost::prop::Struct(pair))
          .Param(L"Factor", simhost::prop::Int32())
          .Return(simhost::prop::Int32());
    echo.Body([second, pair](UObject*, FFrame& frame, void* result) {
      auto* in = &frame.Param<std::uint8_t>(L"In");
      if (second) {
        const auto* label = pair->FindPropertyByName(FName(L"Label"))->ContainerPtrToValuePtr<FString>(in);
        const auto count = *pair->FindPropertyByName(FName(L"Count"))->ContainerPtrToValuePtr<std::int32_t>(in);
        FString out = frame.Param<FString>(L"Text");
        out += u":";
        out += label->View();
        out += u":";
        const std::u16string digits = platform::utf8_to_utf16(std::to_string(count));
        out += std::u16string_view(digits);
        *static_cast<FString*>(result) = out;
      } else {
        const auto left = *pair->FindPropertyByName(FName(L"Left"))->ContainerPtrToValuePtr<std::int32_t>(in);
        const auto right = *pair->FindPropertyByName(FName(L"Right"))->ContainerPtrToValuePtr<std::int32_t>(in);
        *static_cast<std::int32_t*>(result) = (left + right) * frame.Param<std::int32_t>(L"Factor");
      }
    });
    UClass* cls = simhost::ClassBuilder(L"Shifty", nullptr, L"/Script/Test").Function(std::move(echo)).Build();
    return std::make_pair(pair, cls);
  };
  simhost::set_freed_memory_reuse(true);
  const auto [first_pair, first_class] = build(false);
  UObject* first = simhost::NewObject(first_class, simhost::Package(L"/Game/Test"), L"Shifty_0");
  expose("first", first);
  EXPECT_EQ(eval("CallFunction(first, 'Echo', {Left: 2, Right: 5}, 3)"), "21");
  EXPECT_EQ(eval("JSON.stringify(CallFunctionEx(first, 'Echo', {Left: 1, Right: 1}, 2))"),
            "{\"ReturnValue\":4,\"__success\":true,\"__hasOutputs\":true}");
  UFunction* old_echo = first->GetFunctionByNameInChain(L"Echo");
  simhost::DestroyObject(first);
  simhost::DestroyObject(first_class);
  simhost::DestroyObject(first_pair);
  const auto [second_pair, second_class] = build(true);
  UObject* second = simhost::NewObject(second_class, simhost::Package(L"/Game/Test"), L"Shifty_0");
  simhost::set_freed_memory_reuse(false);
  ASSERT_EQ(second_pair, first_pair) << "the fixture must hand the freed memory to the new struct";
  ASSERT_EQ(second_class, first_class);
  ASSERT_EQ(second->GetFunctionByNameInChain(L"Echo"), old_echo);

  expose("second", second);
  EXPECT_EQ(eval("CallFunction(second, 'Echo', 'x', {Label: 'seven', Count: 7})"), "x:seven:7");
  EXPECT_EQ(eval("JSON.stringify(CallFunctionEx(second, 'Echo', 'y', {Label: 'one', Count: 1}))"),
            "{\"ReturnValue\":\"y:one:1\",\"__success\":true,\"__hasOutputs\":true}");
}

TEST_P(FunctionCall, StringStorageIsAllTheEnginesAndAllFreed) {
  // Warm up what the engine allocates once (names, the function's own data).
  eval("CallFunctionEx(fx, 'RenameOut', 'x'); CallFunction(fx, 'JoinTen', 'a'); CallFunction(fx, 'DescribeStats', {})");
  const std::size_t before = FMemory::GetAllocatedBytes();
  EXPECT_EQ(eval("for (let i = 0; i < 50; ++i) {"
                 "  CallFunctionEx(fx, 'RenameOut', 'Vorlin ' + i);"
                 "  CallFunction(fx, 'RenameOut', '');"
                 "  CallFunction(fx, 'JoinTen', ...'abcdefghij');"
                 "  CallFunction(fx, 'DescribeStats', {Strength: i});"
                 "} 'ok'"),
            "ok");
  EXPECT_EQ(FMemory::GetAllocatedBytes(), before);
}

TEST_P(FunctionCall, NetworkFunctionsRunLaterOnTheGameThread) {
  // The game thread is one of its own (thread 1 is no thread of this process): the script's thread
  // is not it.
  simhost::set_game_thread(1);
  const std::string before = eval("GetProperty(hero, 'DisplayName')");
  EXPECT_EQ(outcome("CallFunction(hero, 'ServerSetDisplayName', 'Neo')"), "true");
  EXPECT_EQ(eval("GetProperty(hero, 'DisplayName')"), before);  // not run yet
  // The game thread's next ProcessEvent runs it there.
  std::thread game([&] {
    simhost::set_game_thread(platform::current_thread_id());
    simhost::Call(demo->character_object, L"GetHealth");
  });
  game.join();
  EXPECT_EQ(eval("GetProperty(hero, 'DisplayName')"), "Neo");
}

TEST_P(FunctionCall, AFaultInsideTheCalledFunctionIsAnError) {
  struct FaultCase {
    const char* expression;
    const char* logged;  // the plug-in's line, or "" for none
  };
  const FaultCase cases[] = {
      {"CallFunction(fx, 'Crash')",
       "4 [Ostrel.JavaScript] CallFunction ProcessEvent crashed: object=DemoFixture "
       "/Engine/Transient.GameEngine:DemoGameInstance_0.DemoFixture_0 function=Function "
       "/Script/DemoGame.DemoFixture:Crash\n"},
      {"CallFunctionEx(fx, 'Crash')", ""},
  };
  eval("CallFunction(fx, 'Crash', 1, 'extra')");  // warm up what the engine allocates once
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::size_t before = FMemory::GetAllocatedBytes();
    capture.clear();
    EXPECT_EQ(outcome(c.expression), "InternalError: ProcessEvent crashed (SEH exception caught)");
    std::vector<std::string> ours;
    for (const auto& line : logged())
      if (line.find("[Ostrel.JavaScript]") != std::string::npos) ours.push_back(line);
    EXPECT_EQ(ours, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    EXPECT_EQ(FMemory::GetAllocatedBytes(), before);
    // The engine goes on: the next call works.
    EXPECT_EQ(outcome("CallFunction(fx, 'AddBig', 1, 2)"), "3");
  }
}

TEST_P(FunctionCall, DestroyedObjectsAreRefused) {
  expose("chest", demo->chests[0]);
  expose("other", demo->chests[1]);
  simhost::DestroyObject(demo->chests[0]);
  simhost::DestroyObject(demo->chests[1]);
  const OutcomeCase cases[] = {
      {"CallFunction(chest, 'Interact', hero)", "TypeError: First argument must be a UObject"},
      {"CallFunctionEx(other, 'Interact', hero)", "TypeError: First argument must be a UObject"},
      {"CallFunction(chest, 'Nope')", "TypeError: First argument must be a UObject"},
      {"CallFunctionEx(chest)",
       "TypeError: CallFunctionEx requires at least 2 arguments: object, functionName [, ...args]"},
      // As an argument, a destroyed object leaves its parameter null.
      {"CallFunction(hero, 'Interact', chest)", "false"},
  };
  expect_outcomes(cases);
}

TEST_P(FunctionCall, AnInterruptWhilePackingStopsTheCallAndLeaksNothing) {
  define_spinning_value();
  const std::string loop = "for (;;) {}";
  const std::string calls[] = {
      "CallFunction(fx, H())",
      "CallFunctionEx(fx, 'AddBig', 1, H())",
      "CallFunction(fx, 'JoinTen', 'a', 'b', H())",
      "CallFunctionEx(fx, 'RenameOut', H())",
      "CallFunction(fx, 'SetStats', {Strength: 3, get Agility() { " + loop + " }})",
      "CallFunction(fx, 'DescribeStats', new Proxy({}, {get() { " + loop + " }}))",
      "CallFunction(hero, 'ServerSetDisplayName', H())",
  };
  // Warm up what the engine allocates once.
  eval(
      "CallFunction(fx, 'JoinTen', 'a'); CallFunctionEx(fx, 'RenameOut', 'x'); CallFunction(fx, 'DescribeStats', {});"
      "CallFunction(fx, 'SetStats', GetProperty(fx, 'Stats'))");
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    const std::string stats = eval("JSON.stringify(GetProperty(fx, 'Stats'))");
    const std::size_t before = FMemory::GetAllocatedBytes();
    EXPECT_EQ(interrupted_in_timer(call), "caught 0, after 0");
    EXPECT_TRUE(capture.contains("Budget interrupt [TimerCallback]: InternalError: interrupted")) << capture.text();
    EXPECT_EQ(FMemory::GetAllocatedBytes(), before);
    EXPECT_EQ(eval("JSON.stringify(GetProperty(fx, 'Stats'))"), stats) << "the interrupted call never ran";
  }
  JSScript::MutexLock lock(engine->rpc_queue.lock);
  EXPECT_TRUE(engine->rpc_queue.calls.empty());
}

TEST_P(FunctionCall, StringArgumentsHaveTheirLengthAndTerminatorAsCountAndCapacity) {
  struct Shape {
    const char* argument;
    std::int32_t count;
    std::int32_t capacity;
  };
  const Shape shapes[] = {
      {"'abc'", 4, 4}, {"'日本語'", 4, 4}, {"'😀'", 3, 3},  // two UTF-16 units
      {"''", 0, 0},                                        // no storage at all
      {"12345", 6, 6},
  };
  // The caller's block as the engine receives it (ProcessEvent's pre-callbacks see it before the
  // call's own frame is made).
  static std::atomic<std::int64_t> seen{-1};
  UFunction* join = fx->GetFunctionByNameInChain(L"JoinTen");
  static std::size_t offset = 0;
  offset = static_cast<std::size_t>(join->FindPropertyByName(FName(L"S0"))->GetOffset_Internal());
  const Hook::CallbackId id = Hook::RegisterProcessEventPreCallback(
      [join](Hook::TCallbackIterationData<void>&, UObject*, UFunction* function, void* params) {
        if (function != join) return;
        const auto* header = reinterpret_cast<const FScriptArray*>(static_cast<std::uint8_t*>(params) + offset);
        seen = (std::int64_t{header->Num()} << 32) | static_cast<std::uint32_t>(header->Max());
      },
      Hook::FCallbackOptions{false, L"Tests", L"StringShape"});
  ASSERT_NE(id, 0u);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.argument);
    seen = -1;
    eval(std::string("CallFunction(fx, 'JoinTen', ") + s.argument + ")");
    EXPECT_EQ(seen >> 32, s.count);
    EXPECT_EQ(seen & 0xffffffff, s.capacity);
  }
  Hook::UnregisterCallback(id);
}

TEST_P(NetworkCall, AnswersAtOnceAndRunsOnTheGameThreadLater) {
  const OutcomeCase cases[] = {
      {"CallFunction(hero, 'ServerSetDisplayName', 'Neo')", "true"},
      {"(i => CallFunction(relay, 'ServerPost', 'hi', {Name: 'Scout', Items: ['a']}, 't'))(0)", "true"},
  };
  const std::string name = eval("GetProperty(hero, 'DisplayName')");
  expect_outcomes(cases);
  EXPECT_EQ(eval("GetProperty(hero, 'DisplayName')"), name) << "not run yet";
  EXPECT_TRUE(posts().empty());
  capture.clear();
  game_frame();
  EXPECT_EQ(eval("GetProperty(hero, 'DisplayName')"), "Neo");
  EXPECT_EQ(posts(), std::vector<std::string>{"hi/Scout/1/t"});
  {
    std::lock_guard lock(g_relayed.mutex);
    EXPECT_NE(g_relayed.threads.at(0), platform::current_thread_id());
  }
  EXPECT_FALSE(capture.contains("not on the game thread")) << capture.text();
}

TEST_P(NetworkCall, EveryValueOfAQueuedCallIsReleasedOnTheGameThreadOrAtStop) {
  // Warm up what the engine allocates once (names, the queue's own storage).
  eval("for (let i = 0; i < 20; ++i) " + std::string(kPost));
  game_frame();
  ASSERT_EQ(posts().size(), 20u);

  std::size_t before = FMemory::GetAllocatedBytes();
  eval("for (let i = 0; i < 20; ++i) " + std::string(kPost));
  EXPECT_GT(FMemory::GetAllocatedBytes(), before) << "the waiting calls hold their values";
  game_frame();
  EXPECT_EQ(posts().size(), 40u);
  EXPECT_EQ(posts().back(), "a note 19/Ranger 19/3/tag 19");
  EXPECT_EQ(FMemory::GetAllocatedBytes(), before) << "texts, structs and strings went back after the calls";

  // A call whose object went away is skipped, and its values still go back.
  UObject* gone = simhost::NewObject(relay, simhost::Package(L"/Game/Test"));
  expose("gone", gone);
  before = FMemory::GetAllocatedBytes();
  eval("(i => CallFunction(gone, 'ServerPost', 'n', {Name: 'x', Items: ['y']}, 't'))(0)");
  const std::size_t held = FMemory::GetAllocatedBytes() - before;
  simhost::DestroyObject(gone);
  const std::size_t before_frame = FMemory::GetAllocatedBytes();
  game_frame();
  EXPECT_EQ(posts().size(), 40u);
  EXPECT_EQ(before_frame - FMemory::GetAllocatedBytes(), held);

  // Calls still waiting when the engine stops go back too.
  before = FMemory::GetAllocatedBytes();
  eval("for (let i = 0; i < 5; ++i) " + std::string(kPost));
  EXPECT_GT(FMemory::GetAllocatedBytes(), before);
  engine->stop();
  EXPECT_EQ(FMemory::GetAllocatedBytes(), before);
  game_frame();
  EXPECT_EQ(posts().size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(Versions, NetworkCall, ::testing::Values(EngineVersion{4, 22}, EngineVersion{5, 3}),
                         testsupport::version_name);

INSTANTIATE_TEST_SUITE_P(Versions, FunctionCall, ::testing::Values(EngineVersion{4, 22}, EngineVersion{5, 3}),
                         testsupport::version_name);
