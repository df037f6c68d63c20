#pragma once
// An engine beside an object world with one object whose function Ping does nothing: each call of
// it is one ProcessEvent call, which runs the ProcessEvent callbacks registered with the host.
#include <thread>

#include "host/host_callbacks.h"
#include "simhost/engine/object_builder.h"
#include "support/engine_fixture.h"

namespace testsupport {

class ProcessEventFixture : public EngineFixture {
 protected:
  void SetUp() override {
    simhost::reset_object_system(5, 1);
    UClass* pinger = simhost::ClassBuilder(L"Pinger", nullptr, L"/Script/Test")
                         .Function(simhost::FunctionBuilder(L"Ping").Body([](UObject*, FFrame&, void*) {}))
                         .Build();
    object = simhost::NewObject(pinger, simhost::Package(L"/Game/Test"), L"Pinger_0");
  }
  void TearDown() override {
    JSScript::withdraw_host_callbacks();
    engine.reset();
    simhost::shutdown_object_system();
  }

  // One ProcessEvent call, on the calling thread.
  void ping() { simhost::Call(object, L"Ping"); }
  // One ProcessEvent call on a thread of its own, as the game thread makes them.
  void game_frame() {
    std::thread game([this] { ping(); });
    game.join();
  }

  UObject* object = nullptr;
};

}  // namespace testsupport
