// CallFunction and CallFunctionEx called by scripts on the demo fixture and the character:
// argument checks, packing of every parameter kind, results, strings the called function
// reassigns, and network functions handed to the game thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/host_callbacks.h"
#include "platform/thread.h"
#include "sdk/memory.h"
#include "simhost/object_builder.h"
#include "simhost/object_system.h"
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

struct Case {
  const char* expression;
  const char* expected;
};

}  // namespace

TEST_P(FunctionCall, ArgumentsAreCheckedInOrder) {
  const Case cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
}

TEST_P(FunctionCall, ArgumentsArePackedByKind) {
  const Case cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
}

TEST_P(FunctionCall, ResultsOfBothFunctions) {
  const Case cases[] = {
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
      {"CallFunction(fx, 'DescribeStats', {Strength: 1}) === CallFunction(fx, 'DescribeStats', {Strength: 1, Level: 0})",
       "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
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

INSTANTIATE_TEST_SUITE_P(Versions, FunctionCall, ::testing::Values(EngineVersion{4, 22}, EngineVersion{5, 3}),
                         testsupport::version_name);
