// The game-thread RPC queue: calls of network functions, queued on the script thread, run on the
// game thread at its next ProcessEvent call, only while their object and function live, and give
// every block of engine memory they own back to the engine's allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gamethread/rpc_queue.h"
#include "host/host_callbacks.h"
#include "platform/thread.h"
#include "simhost/engine/object_builder.h"
#include "simhost/engine/untrusted_reads.h"
#include "support/engine_fixture.h"

using JSScript::ParameterBlock;
using testsupport::EngineFixture;

namespace {

// What the network functions' bodies saw, shared with the game thread.
struct Replicated {
  std::mutex mutex;
  std::vector<std::string> said;
  std::vector<std::uint32_t> threads;
};
Replicated g_replicated;

class RpcQueue : public EngineFixture {
 protected:
  void SetUp() override {
    simhost::reset_object_system(5, 1);
    {
      std::lock_guard lock(g_replicated.mutex);
      g_replicated.said.clear();
      g_replicated.threads.clear();
    }
    constexpr EFunctionFlags kServer = FUNC_Net | FUNC_NetReliable | FUNC_NetServer;
    replica =
        simhost::ClassBuilder(L"Replica", nullptr, L"/Script/Test")
            .Function(simhost::FunctionBuilder(L"ServerSay")
                          .Param(L"Text", simhost::prop::Str())
                          .Param(L"Tag", simhost::prop::AnsiStr())
                          .Flags(kServer)
                          .Body([](UObject*, FFrame& frame, void*) {
                            std::lock_guard lock(g_replicated.mutex);
                            g_replicated.said.push_back(platform::to_narrow(frame.Param<FString>(L"Text").ToWString()) +
                                                        "/" + std::string(frame.Param<FAnsiString>(L"Tag").View()));
                            g_replicated.threads.push_back(platform::current_thread_id());
                          }))
            .Function(simhost::FunctionBuilder(L"ServerRename")
                          .OutParam(L"Name", simhost::prop::Str())
                          .Flags(kServer)
                          .Body([](UObject*, FFrame& frame, void*) {
                            // Reassigned: the engine frees the old storage and allocates new.
                            frame.Param<FString>(L"Name") = FString(u"a name much longer than the one it replaces");
                          }))
            .Function(simhost::FunctionBuilder(L"ServerCrash").Flags(kServer).Body([](UObject*, FFrame&, void*) {
              (void)*static_cast<const volatile int*>(simhost::never_readable_address());
            }))
            .Function(simhost::FunctionBuilder(L"Ping").Body([](UObject*, FFrame&, void*) {}))
            .Build();
    object = simhost::NewObject(replica, simhost::Package(L"/Game/Test"), L"Replica_0");
    baseline = FMemory::GetAllocatedBytes();
    start_engine();
    ASSERT_TRUE(JSScript::setup_game_thread_dispatcher(*engine));
  }
  void TearDown() override {
    JSScript::withdraw_host_callbacks();
    engine.reset();
    simhost::shutdown_object_system();
  }

  UFunction* function(const wchar_t* name) { return object->GetFunctionByNameInChain(name); }
  std::size_t offset(UFunction* f, const wchar_t* parameter) {
    return static_cast<std::size_t>(f->FindPropertyByName(FName(parameter))->GetOffset_Internal());
  }
  // A call of ServerSay, packed as CallFunction packs it.
  void say(const char16_t* text, const char* tag = "t", UObject* on = nullptr) {
    UFunction* f = function(L"ServerSay");
    ParameterBlock block(f->GetParmsSize());
    ASSERT_TRUE(block.store_string(offset(f, L"Text"), text));
    ASSERT_TRUE(block.store_ansi_string(offset(f, L"Tag"), tag));
    JSScript::enqueue_rpc_call(*engine, on ? on : object, f, std::move(block));
  }
  void call_without_parameters(const wchar_t* name) {
    JSScript::enqueue_rpc_call(*engine, object, function(name), ParameterBlock(function(name)->GetParmsSize()));
  }
  // One ProcessEvent call on a thread of its own, as the game thread makes them.
  void game_frame() {
    std::thread game([this] { simhost::Call(object, L"Ping"); });
    game.join();
  }
  std::vector<std::string> said() {
    std::lock_guard lock(g_replicated.mutex);
    return g_replicated.said;
  }
  // The plug-in's lines, without the host's.
  std::vector<std::string> plugin_lines() const {
    std::vector<std::string> out;
    for (auto& line : logged())
      if (line.find("[Ostrel.JavaScript]") != std::string::npos) out.push_back(line);
    return out;
  }

  UClass* replica = nullptr;
  UObject* object = nullptr;
  std::size_t baseline = 0;
};

}  // namespace

TEST_F(RpcQueue, ACallRunsOnTheGameThreadAtItsNextProcessEventCall) {
  say(u"hello", "ansi");
  simhost::Call(object, L"Ping");  // the script thread's own ProcessEvent call runs nothing queued
  EXPECT_TRUE(said().empty());
  capture.clear();
  game_frame();
  EXPECT_EQ(said(), std::vector<std::string>{"hello/ansi"});
  {
    std::lock_guard lock(g_replicated.mutex);
    EXPECT_NE(g_replicated.threads.at(0), platform::current_thread_id());
  }
  EXPECT_EQ(plugin_lines(), std::vector<std::string>{"1 [Ostrel.JavaScript] Executing queued RPC call on game thread "
                                                     "(function=/Script/Test.Replica:ServerSay)\n"});
  EXPECT_EQ(FMemory::GetAllocatedBytes(), baseline) << "the block and both strings went back to the engine";
}

TEST_F(RpcQueue, CallsDrainInOrderAndAQueueThatGrowsIsReported) {
  capture.clear();  // the registration's lines
  for (int i = 1; i <= 8; ++i) say(platform::to_utf16(std::to_wstring(i)).c_str());
  EXPECT_TRUE(plugin_lines().empty()) << "eight waiting calls are no warning";
  say(u"9");
  EXPECT_EQ(plugin_lines(), std::vector<std::string>{"3 [Ostrel.JavaScript] Game thread RPC queue depth is high: 9\n"});
  capture.clear();
  game_frame();
  const auto lines = plugin_lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "3 [Ostrel.JavaScript] Draining 9 queued game thread RPC calls\n");
  EXPECT_EQ(said(), (std::vector<std::string>{"1/t", "2/t", "3/t", "4/t", "5/t", "6/t", "7/t", "8/t", "9/t"}));
  EXPECT_EQ(FMemory::GetAllocatedBytes(), baseline);
}

TEST_F(RpcQueue, AFaultInsideACallIsLoggedWithItsCodeAndTheNextCallsStillRun) {
  call_without_parameters(L"ServerCrash");
  say(u"after");
  capture.clear();
  game_frame();
  const auto lines = plugin_lines();
  std::string all;
  for (const auto& line : lines) all += line;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "4 [Ostrel.JavaScript] Game thread ProcessEvent CRASHED (SEH 0xC0000005)\n"),
            lines.end())
      << all;
  EXPECT_EQ(said(), std::vector<std::string>{"after/t"});
  EXPECT_EQ(FMemory::GetAllocatedBytes(), baseline);
}

TEST_F(RpcQueue, StringsAreReleasedAsTheCallLeftThem) {
  // The function replaces its string's storage; what the slot holds afterwards is freed, once
  // (the engine's allocator ends the process on a block freed twice or never handed out).
  UFunction* rename = function(L"ServerRename");
  ParameterBlock block(rename->GetParmsSize());
  ASSERT_TRUE(block.store_string(offset(rename, L"Name"), u"old"));
  auto* header = reinterpret_cast<FScriptArray*>(block.data() + offset(rename, L"Name"));
  EXPECT_EQ(header->Num(), 4);  // three characters and the terminator
  EXPECT_EQ(header->Max(), 4);
  JSScript::enqueue_rpc_call(*engine, object, rename, std::move(block));
  game_frame();
  EXPECT_EQ(FMemory::GetAllocatedBytes(), baseline);
}

TEST_F(RpcQueue, ACallWhoseObjectOrFunctionIsGoneIsSkippedAndStillFreed) {
  struct Case {
    const char* what;
    bool destroy_function;
    const char* name;
  };
  const Case cases[] = {
      {"object destroyed", false, "/Script/Test.Replica:ServerSay"},
      {"function destroyed", true, "<unknown>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UObject* target = simhost::NewObject(replica, simhost::Package(L"/Game/Test"));
    const std::size_t before_call = FMemory::GetAllocatedBytes();
    say(u"lost", "t", target);
    const std::size_t held = FMemory::GetAllocatedBytes() - before_call;
    if (c.destroy_function) {
      // The function goes (with its class, as when a blueprint is unloaded) while the call waits.
      simhost::DestroyObject(function(L"ServerSay"));
    } else {
      simhost::DestroyObject(target);
    }
    capture.clear();
    const std::size_t before_frame = FMemory::GetAllocatedBytes();
    game_frame();
    EXPECT_TRUE(said().empty());
    EXPECT_EQ(plugin_lines(),
              std::vector<std::string>{std::string("4 [Ostrel.JavaScript] Game thread RPC: stale UObject/UFunction "
                                                   "pointer, skipping call (function=") +
                                       c.name + ")\n"});
    EXPECT_EQ(before_frame - FMemory::GetAllocatedBytes(), held) << "the call's block and strings were freed";
  }
}

TEST_F(RpcQueue, AStopFreesTheCallsStillWaiting) {
  say(u"never");
  EXPECT_GT(FMemory::GetAllocatedBytes(), baseline);
  engine->stop();
  EXPECT_EQ(FMemory::GetAllocatedBytes(), baseline);
  game_frame();
  EXPECT_TRUE(said().empty());
}

// A block keeps its first strings' slots in place and more in a list: every string it holds is
// freed once, whichever way it was recorded, and a slot stored twice frees only what it holds last.
TEST(ParameterBlocks, EveryStringIsFreedOnceHoweverManyThereAre) {
  const std::size_t baseline = FMemory::GetAllocatedBytes();
  {
    constexpr std::size_t kStrings = 9;
    ParameterBlock block(kStrings * 16);
    for (std::size_t i = 0; i < kStrings; ++i) ASSERT_TRUE(block.store_string(i * 16, u"text"));
    ASSERT_TRUE(block.store_string(2 * 16, u"again, in a slot held in place"));
    ASSERT_TRUE(block.store_string(7 * 16, u"again, in a slot held in the list"));
    block.add_string_slot(7 * 16);
    EXPECT_GT(FMemory::GetAllocatedBytes(), baseline);
    ParameterBlock moved(std::move(block));
    EXPECT_FALSE(block);
  }
  EXPECT_EQ(FMemory::GetAllocatedBytes(), baseline);
}
