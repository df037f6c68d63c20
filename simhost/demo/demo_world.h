#pragma once
// The demo world: a small game the runner and the examples run against. The README lists what
// is in it. Everything is built with the object builder, so it has the engine's layouts.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/uobject.h"

namespace simhost {

struct DemoWorld {
  // Engine classes.
  UClass* engine = nullptr;
  UClass* game_engine = nullptr;
  UClass* game_instance = nullptr;
  UClass* world = nullptr;
  UClass* level = nullptr;
  UClass* actor = nullptr;
  UClass* pawn = nullptr;
  UClass* character = nullptr;
  UClass* controller = nullptr;
  UClass* player_controller = nullptr;
  UClass* function_library = nullptr;
  UScriptStruct* vector = nullptr;
  // Game classes.
  UClass* demo_game_instance = nullptr;
  UClass* demo_character = nullptr;
  UClass* demo_player_controller = nullptr;
  UClass* treasure_chest = nullptr;
  UClass* interactable = nullptr;
  UScriptStruct* hero_stats = nullptr;
  UEnum* team = nullptr;
  // The fixture: a value of every property kind and a function of every shape (demo_fixture.cpp).
  UClass* fixture = nullptr;
  UScriptStruct* loadout = nullptr;  // not plain: a string, a nested struct, an array
  UEnum* rank = nullptr;             // an enum class : int32
  UEnum* big = nullptr;              // an enum class : int64
  UClass* pending_net_game = nullptr;
  // UMG.
  UClass* widget = nullptr;
  UClass* panel_slot = nullptr;
  UClass* panel_widget = nullptr;
  UClass* canvas_panel = nullptr;
  UClass* vertical_box = nullptr;
  UClass* text_block = nullptr;
  UClass* button = nullptr;
  UClass* user_widget = nullptr;
  UClass* widget_tree = nullptr;
  UClass* widget_blueprint_library = nullptr;
  UClass* widget_blueprint_generated_class = nullptr;
  UClass* widget_blueprint = nullptr;
  UEnum* slate_visibility = nullptr;

  // The running game.
  UObject* engine_object = nullptr;
  UObject* game_instance_object = nullptr;
  UObject* world_object = nullptr;
  UObject* level_object = nullptr;
  UObject* player_controller_object = nullptr;
  UObject* character_object = nullptr;
  std::vector<UObject*> chests;
  UObject* fixture_object = nullptr;  // DemoFixture_0, inside the game instance (it survives map loads)
  std::wstring map;                   // the loaded map's package ("/Game/Maps/Lobby")
};

// Builds the demo world into the current object world (reset it first) and loads its first map.
DemoWorld& build_demo_world();
// The demo world, or null when none was built into the current object world.
DemoWorld* demo_world();

// One game frame, on the game thread: the tick functions of the controller and the character
// and the fixture's frame functions (an int64, a string and an out-parameter function) through
// ProcessEvent, so every ProcessEvent callback runs each frame; every 120th frame the character's
// health regeneration; every 180th frame (from the 90th) a trap's TakeDamage(5) on the living
// character; every 600th frame a garbage collection.
void demo_frame(std::uint64_t frame, float delta_seconds);

// A map load as the engine gets it: the parts of its URL.
struct MapLoadRequest {
  std::wstring map;   // "Arena" (a bare name means /Game/Maps/<name>) or "/Game/Maps/Arena"
  std::wstring host;  // a server to travel to: the load comes with a pending net game
  std::int32_t port = 7777;
  std::wstring portal;        // where to spawn
  std::wstring redirect_url;  // the option RedirectURL=...
  std::vector<std::wstring> options;
};
// "[HOST[:PORT]]MAP[?OPTION...][#PORTAL]", such as "Arena", "/Game/Maps/Arena#North" or
// "127.0.0.1:7777/Game/Maps/Arena?Name=Player?RedirectURL=http://example.com/maps".
MapLoadRequest parse_map_url(const std::wstring& url);

// A map load, on the game thread: the LoadMap pre callbacks, the old world's package destroyed
// and the new one made with a fresh player character, controller and chests, a garbage
// collection, then the post callbacks. A map the game does not have (only /Game/Maps/Lobby and
// /Game/Maps/Arena exist) keeps the old world and gives the post callbacks the error "Failed to
// load package '<map>'". A load with a host is a client's travel: both callbacks get a pending net
// game, destroyed after the load. Without a demo world only the callbacks run.
void demo_load_map(const MapLoadRequest& request);
void demo_load_map(const std::wstring& url);

// Widgets a user widget's AddToViewport put on screen (demo_umg.cpp).
std::vector<UObject*> viewport_widgets();

}  // namespace simhost
