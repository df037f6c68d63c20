#pragma once
// The demo fixture (see demo_fixture.cpp and the README's demo world).
#include <cstdint>
#include <string>

#include "simhost/demo/demo_world.h"

namespace simhost {

// Its classes, structs and enums (after the game's classes are built).
void build_demo_fixture(DemoWorld& d);
// DemoFixture_0 in the game instance (after the first world is spawned).
void spawn_demo_fixture(DemoWorld& d);
// Points its references at the running world's objects (after a map load).
void refresh_demo_fixture_references(DemoWorld& d);
// Its frame functions through ProcessEvent, on the game thread.
void demo_fixture_frame(DemoWorld& d, std::uint64_t frame);
// The label OnFrameString or RecordEvent was last given.
std::wstring demo_fixture_label();

}  // namespace simhost
