/*
 * Builds a small simulated game out of reflected classes, keeps it running frame by frame and
 * moves it from map to map. build_demo_world makes the classes first, then the asset listings,
 * then the engine, game instance and first world, because each stage uses handles the one before
 * left in the shared DemoWorld. demo_frame then drives the actors by calling their functions by
 * name, as the engine would. demo_load_map reads a map URL and replaces the world between two
 * rounds of load-map callbacks. Building and replacing the world happen under world_mutex; a
 * character's health has a separate lock.
 */
#include "simhost/demo/demo_world.h"

#include <fmt/xchar.h>

#include <mutex>

#include "platform/mutex.h"
#include "platform/thread.h"
#include "sdk/asset_registry.h"
#include "sdk/hooks.h"
#include "sdk/output.h"
#include "simhost/demo/demo_fixture.h"
#include "simhost/demo/demo_umg.h"
#include "simhost/engine/object_builder.h"

namespace simhost {
namespace {

// Owned here: created by build_demo_world, deleted by forget_demo_world, and null outside that
// span, which demo_frame and demo_load_map both allow for.
DemoWorld* g_demo = nullptr;

// The character's health and life change from the game thread (its tick, the trap) and from any
// thread a script calls its functions on; the game keeps each change whole under a lock of its own.
// Broadcasts run outside it, so a listener may call back into the character.
platform::Mutex& character_lock() {
  // A local static, so it is constructed on first use, safely even if two threads get here
  // together.
  static platform::Mutex m;
  return m;
}

// Takes the character lock itself, so it must be called without it. The answer may be out of date
// as soon as it returns; demo_frame uses it only to decide whether the trap goes off.
bool character_alive(UObject* character) {
  platform::MutexLock lock(character_lock());
  return GetBool(character, L"bIsAlive");
}

template <class... Args>
void host_log(std::wstring_view format, Args&&... args) {
  try {
    Output::emit(LogLevel::Normal, fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
  } catch (...) {
    // No device to log to: the demo goes on silently.
  }
}

const wchar_t* const kEngine = L"/Script/Engine";
const wchar_t* const kGame = L"/Script/DemoGame";

// Accepts a short name or a full path: Arena becomes /Game/Maps/Arena, a name starting with a
// slash is kept, and nothing at all means the lobby. The empty test must come first, since front()
// on an empty string is undefined.
std::wstring map_package_of(const std::wstring& map) {
  if (map.empty()) return L"/Game/Maps/Lobby";
  if (map.front() == L'/') return map;
  return L"/Game/Maps/" + map;
}

// /Game/Maps/Arena gives Arena, the name of the world object inside that package; a name without a
// slash comes back whole.
std::wstring short_name_of(const std::wstring& package) {
  const auto slash = package.rfind(L'/');
  return slash == std::wstring::npos ? package : package.substr(slash + 1);
}

// Silent when nothing was destroyed, so the periodic call from demo_frame does not fill the log.
void collect_garbage_and_log() {
  const std::size_t collected = collect_garbage();
  if (collected > 0)
    host_log(L"[SimHost] Garbage collection destroyed {} unreferenced transient object(s)\n", collected);
}

// Classes

void build_engine(DemoWorld& d) {
  // Unreal 5 made vector components doubles, so the struct takes 24 bytes from 5.0 on and 12
  // before. The choice is made once, here, so the version must be settled before the classes are
  // built.
  const bool large_world = Version::IsAtLeast(5, 0);
  d.vector = StructBuilder(L"Vector", L"/Script/CoreUObject")
                 .Property(L"X", large_world ? prop::Double() : prop::Float())
                 .Property(L"Y", large_world ? prop::Double() : prop::Float())
                 .Property(L"Z", large_world ? prop::Double() : prop::Float())
                 .Build();
  d.engine = ClassBuilder(L"Engine", nullptr, kEngine).Flags(CLASS_Abstract).Build();
  d.game_instance = ClassBuilder(L"GameInstance", nullptr, kEngine).Build();
  // Has to follow the game instance class, which its property names.
  d.game_engine =
      ClassBuilder(L"GameEngine", d.engine, kEngine).Property(L"GameInstance", prop::Object(d.game_instance)).Build();
  // The two Receive events have no body here; subclasses supply one, as DemoCharacter does for
  // ReceiveTick. K2_DestroyActor only hides the actor: the object stays alive and in its level's
  // Actors until the map goes.
  d.actor = ClassBuilder(L"Actor", nullptr, kEngine)
                .CastFlags(CastFlags::AActor)
                .Property(L"bHidden", prop::BitBool())
                .Property(L"bCanBeDamaged", prop::BitBool())
                .Property(L"Tags", prop::Array(prop::Name()))
                .Function(FunctionBuilder(L"ReceiveTick")
                              .Param(L"DeltaSeconds", prop::Float())
                              .Flags(FUNC_Event | FUNC_BlueprintEvent))
                .Function(FunctionBuilder(L"ReceiveBeginPlay").Flags(FUNC_Event | FUNC_BlueprintEvent))
                .Function(FunctionBuilder(L"K2_DestroyActor")
                              .Flags(FUNC_Final | FUNC_BlueprintCallable)
                              .Body([](UObject* self, FFrame&, void*) { SetBool(self, L"bHidden", true); }))
                .Build();
  d.level = ClassBuilder(L"Level", nullptr, kEngine)
                .CastFlags(CastFlags::ULevel)
                .Property(L"Actors", prop::Array(prop::Object(d.actor)))
                .Build();
  // The world, level and actor classes refer to each other in one direction only, world to level
  // to actor, so they are built in the reverse of that.
  d.world = ClassBuilder(L"World", nullptr, kEngine)
                .Property(L"PersistentLevel", prop::Object(d.level))
                .Property(L"OwningGameInstance", prop::Object(d.game_instance))
                .Build();
  d.pawn = ClassBuilder(L"Pawn", d.actor, kEngine).CastFlags(CastFlags::APawn).Build();
  d.character =
      ClassBuilder(L"Character", d.pawn, kEngine)
          .Property(L"bIsCrouched", prop::BitBool())
          .Property(L"JumpMaxCount", prop::Int32())
          .Function(FunctionBuilder(L"Jump").Flags(FUNC_BlueprintCallable).Body([](UObject*, FFrame&, void*) {}))
          .Defaults([](UObject* cdo) { Value<std::int32_t>(cdo, L"JumpMaxCount") = 1; })
          .Build();
  // The controller holds a pawn, so it comes after the pawn class; spawn_world fills the property
  // with the character.
  d.controller = ClassBuilder(L"Controller", d.actor, kEngine).Property(L"Pawn", prop::Object(d.pawn)).Build();
  d.player_controller =
      ClassBuilder(L"PlayerController", d.controller, kEngine)
          .CastFlags(CastFlags::APlayerController)
          .Property(L"bShowMouseCursor", prop::BitBool())
          .Property(L"bEnableClickEvents", prop::BitBool())
          .Function(FunctionBuilder(L"ClientMessage")
                        .Param(L"S", prop::Str())
                        .Param(L"Type", prop::Name())
                        .Param(L"MsgLifeTime", prop::Float())
                        .Flags(FUNC_Net | FUNC_NetReliable | FUNC_NetClient)
                        .Body([](UObject*, FFrame& frame, void*) {
                          // Only the text is written out; the message's type and lifetime are not
                          // read.
                          host_log(L"[SimHost] ClientMessage: {}\n", frame.Param<FString>(L"S").ToWString());
                        }))
          .Build();
  // build_umg derives the widget library from this class, so it must be built before that runs.
  d.function_library = ClassBuilder(L"BlueprintFunctionLibrary", nullptr, kEngine).Flags(CLASS_Abstract).Build();
}

// The interface, enum, struct and delegate signatures come first, because the character's
// properties and functions name them.
void build_game(DemoWorld& d) {
  // Interact is declared here without a body. The character, the chest and the interactable
  // widgets each provide their own, with different answers.
  d.interactable = ClassBuilder(L"DemoInteractable", UInterface::StaticClass(), kGame)
                       .Flags(CLASS_Interface | CLASS_Abstract)
                       .Function(FunctionBuilder(L"Interact")
                                     .Param(L"Instigator", prop::Object(d.actor))
                                     .Return(prop::Bool())
                                     .Flags(FUNC_Event | FUNC_BlueprintEvent))
                       .Build();
  // Stored in one byte by the character's Team property, whose default of 2 is therefore Blue.
  d.team = EnumBuilder(L"EDemoTeam", kGame).Value(L"Neutral", 0).Value(L"Red", 1).Value(L"Blue", 2).Build();
  d.hero_stats = StructBuilder(L"HeroStats", kGame)
                     .Property(L"Strength", prop::Int32())
                     .Property(L"Agility", prop::Int32())
                     .Property(L"Level", prop::Int32())
                     .Property(L"CritChance", prop::Float())
                     .Build();
  // The parameter names matter beyond documentation: TakeDamage and Heal fill the values by
  // looking up NewHealth and Delta in the parameter block.
  UFunction* health_changed =
      DelegateSignature(L"OnHealthChanged", Package(kGame), {{L"NewHealth", prop::Float()}, {L"Delta", prop::Float()}});
  UFunction* died = DelegateSignature(L"OnDied", Package(kGame), {{L"Killer", prop::Object(d.actor)}});

  d.demo_game_instance = ClassBuilder(L"DemoGameInstance", d.game_instance, kGame)
                             .Property(L"GameVersion", prop::Str())
                             .Property(L"SessionCount", prop::Int32())
                             .Defaults([](UObject* cdo) { Value<FString>(cdo, L"GameVersion") = FString(u"1.0.0"); })
                             .Build();

  // Health and bIsAlive go together: TakeDamage clears the flag when health reaches 0 and Heal
  // sets it when health is above 0, both under character_lock. Code that writes either one should
  // do it the same way.
  d.demo_character =
      ClassBuilder(L"DemoCharacter", d.character, kGame)
          .Property(L"Health", prop::Float())
          .Property(L"MaxHealth", prop::Float())
          .Property(L"bIsAlive", prop::BitBool())
          .Property(L"bIsSprinting", prop::BitBool())
          .Property(L"DisplayName", prop::Str())
          .Property(L"Nickname", prop::Name())
          .Property(L"Title", prop::Text())
          .Property(L"Stats", prop::Struct(d.hero_stats))
          .Property(L"Inventory", prop::Array(prop::Str()))
          .Property(L"Team", prop::Enum(d.team, prop::UInt8()))
          .Property(L"Gold", prop::Int64())
          .Property(L"Experience", prop::UInt32())
          .Property(L"Location", prop::Struct(d.vector))
          .Property(L"TickCount", prop::Int32())
          .Property(L"OnHealthChanged", prop::MulticastInline(health_changed))
          .Property(L"OnDied", prop::MulticastSparse(died))
          .Implements(d.interactable)
          .Defaults([&d](UObject* cdo) {
            // These values go into the class default object, from which each new character starts.
            // spawn_world makes a new character for every map, so travelling brings these values
            // back.
            Value<float>(cdo, L"Health") = 100.0f;
            Value<float>(cdo, L"MaxHealth") = 100.0f;
            SetBool(cdo, L"bIsAlive", true);
            Value<FString>(cdo, L"DisplayName") = FString(u"Vorlin");
            Value<FName>(cdo, L"Nickname") = FName(L"TheBrave");
            Value<FText>(cdo, L"Title") = FText(L"Hero of the Lobby");
            // HeroStats has no C++ counterpart, so a field is reached in two steps: the struct's
            // address inside the character, then the field's offset as the struct's own property
            // gives it.
            auto* stats = cdo->GetValuePtrByPropertyNameInChain(L"Stats");
            UScriptStruct* s = d.hero_stats;
            *s->FindPropertyByName(FName(L"Strength"))->ContainerPtrToValuePtr<std::int32_t>(stats) = 10;
            *s->FindPropertyByName(FName(L"Agility"))->ContainerPtrToValuePtr<std::int32_t>(stats) = 7;
            *s->FindPropertyByName(FName(L"Level"))->ContainerPtrToValuePtr<std::int32_t>(stats) = 1;
            *s->FindPropertyByName(FName(L"CritChance"))->ContainerPtrToValuePtr<float>(stats) = 0.05f;
            // The three items are what a new character carries, so its first AddItem returns 4.
            auto& inventory = Value<TArray<FString>>(cdo, L"Inventory");
            inventory.Add(FString(u"Sword"));
            inventory.Add(FString(u"Shield"));
            inventory.Add(FString(u"Potion"));
            Value<std::uint8_t>(cdo, L"Team") = 2;
            // Gold is 64 bits wide on the character but 32 on the chest; the type given to Value
            // has to match the declaration of the class in hand.
            Value<std::int64_t>(cdo, L"Gold") = 250;
          })
          .Function(FunctionBuilder(L"TakeDamage")
                        .Param(L"Amount", prop::Float())
                        .Return(prop::Float())
                        .Flags(FUNC_BlueprintCallable)
                        .Body([](UObject* self, FFrame& frame, void* result) {
                          // These three carry the outcome out of the locked block, so the
                          // broadcasts report this call's change even if another thread alters the
                          // health before they run.
                          float before = 0.0f;
                          float health = 0.0f;
                          bool died = false;
                          {
                            platform::MutexLock lock(character_lock());
                            float& h = Value<float>(self, L"Health");
                            before = h;
                            // Clamped at 0, so the broadcast tells what was really lost: 3 health
                            // hit for 5 gives NewHealth 0 and a Delta of -3, not -5.
                            h = std::max(0.0f, h - frame.Param<float>(L"Amount"));
                            health = h;
                            // The exact comparison works because max returns precisely 0 when it
                            // clamps. Testing and clearing bIsAlive in one locked step lets just
                            // one of several simultaneous hits report the death.
                            if (health == 0.0f && health != before && GetBool(self, L"bIsAlive")) {
                              SetBool(self, L"bIsAlive", false);
                              died = true;
                            }
                          }
                          *static_cast<float*>(result) = health;
                          // The caller still gets the current health, but listeners hear nothing
                          // of a hit that changed nothing, such as one of 0 or one on a character
                          // already at 0.
                          if (health == before) return;
                          // Listeners hear of the new health before they hear of the death, so an
                          // OnDied handler can count on the 0 having been announced.
                          Broadcast(self, L"OnHealthChanged", [&](ParamBlock& p) {
                            p.Get<float>(L"NewHealth") = health;
                            p.Get<float>(L"Delta") = health - before;
                          });
                          if (died) Broadcast(self, L"OnDied");
                        }))
          .Function(FunctionBuilder(L"Heal")
                        .Param(L"Amount", prop::Float())
                        .Return(prop::Float())
                        .Flags(FUNC_BlueprintCallable)
                        .Body([](UObject* self, FFrame& frame, void* result) {
                          // As in TakeDamage, the old and new values are taken under the lock and
                          // used after it.
                          float before = 0.0f;
                          float health = 0.0f;
                          {
                            platform::MutexLock lock(character_lock());
                            float& h = Value<float>(self, L"Health");
                            before = h;
                            // Capped at MaxHealth: healing 98 of 100 by 5 gives 100 and a Delta of
                            // 2.
                            h = std::min(Value<float>(self, L"MaxHealth"), h + frame.Param<float>(L"Amount"));
                            health = h;
                            // Healing also revives: a character at 0 healed by 10 is alive again
                            // with 10. Regenerate tests bIsAlive beforehand for this reason.
                            if (health > 0.0f) SetBool(self, L"bIsAlive", true);
                          }
                          *static_cast<float*>(result) = health;
                          // Healing at full health returns the health without a broadcast.
                          if (health != before)
                            Broadcast(self, L"OnHealthChanged", [&](ParamBlock& p) {
                              p.Get<float>(L"NewHealth") = health;
                              p.Get<float>(L"Delta") = health - before;
                            });
                        }))
          .Function(FunctionBuilder(L"GetHealth")
                        .Return(prop::Float())
                        .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                        .Body([](UObject* self, FFrame&, void* result) {
                          // Waits for a change in progress, so the value read is from before or
                          // after it, not from the middle.
                          platform::MutexLock lock(character_lock());
                          *static_cast<float*>(result) = Value<float>(self, L"Health");
                        }))
          .Function(FunctionBuilder(L"AddItem")
                        .Param(L"Item", prop::Str())
                        .Return(prop::Int32())
                        .Flags(FUNC_BlueprintCallable)
                        .Body([](UObject* self, FFrame& frame, void* result) {
                          // The result is the number of items after the addition, not the index of
                          // the new one.
                          auto& inventory = Value<TArray<FString>>(self, L"Inventory");
                          inventory.Add(frame.Param<FString>(L"Item"));
                          *static_cast<std::int32_t*>(result) = inventory.Num();
                        }))
          .Function(FunctionBuilder(L"GetStats")
                        .OutParam(L"OutStats", prop::Struct(d.hero_stats))
                        .Flags(FUNC_BlueprintCallable)
                        .Body([&d](UObject* self, FFrame& frame, void*) {
                          // The byte type only serves to get the address of the out parameter; how
                          // much is copied, and how, comes from the struct's description. The
                          // caller receives a copy, so changing it leaves the character's stats
                          // alone.
                          d.hero_stats->CopyScriptStruct(&frame.Param<std::uint8_t>(L"OutStats"),
                                                         self->GetValuePtrByPropertyNameInChain(L"Stats"));
                        }))
          .Function(FunctionBuilder(L"ServerSetDisplayName")
                        .Param(L"NewName", prop::Str())
                        .Flags(FUNC_Net | FUNC_NetReliable | FUNC_NetServer | FUNC_BlueprintCallable)
                        .Body([](UObject* self, FFrame& frame, void*) {
                          // A network function: the engine replicates it from the game thread only.
                          if (!on_game_thread()) {
                            Output::send<LogLevel::Error>(
                                L"[SimHost] ServerSetDisplayName called on thread {}, not on the game thread: "
                                L"ignored\n",
                                platform::current_thread_id());
                            // The name stays as it was; the function has no result, so the log
                            // line is the only sign of the refusal.
                            return;
                          }
                          Value<FString>(self, L"DisplayName") = frame.Param<FString>(L"NewName");
                        }))
          .Function(
              FunctionBuilder(L"Regenerate").Flags(FUNC_BlueprintCallable).Body([](UObject* self, FFrame&, void*) {
                // The decision is made under the lock and acted on after it, because Heal takes
                // the same lock. A character found dead or at full health is left alone.
                bool wounded = false;
                {
                  platform::MutexLock lock(character_lock());
                  wounded =
                      GetBool(self, L"bIsAlive") && Value<float>(self, L"Health") < Value<float>(self, L"MaxHealth");
                }
                // Goes through Heal by name rather than writing the health here, so the cap and
                // the broadcast apply and a hook on Heal sees it: 95 of 100 becomes 96.
                if (wounded) Call(self, L"Heal", [](ParamBlock& p) { p.Get<float>(L"Amount") = 1.0f; });
              }))
          .Function(FunctionBuilder(L"ReceiveTick")
                        .Param(L"DeltaSeconds", prop::Float())
                        .Flags(FUNC_Event | FUNC_BlueprintEvent)
                        .Body([](UObject* self, FFrame&, void*) { ++Value<std::int32_t>(self, L"TickCount"); }))
          .Function(FunctionBuilder(L"Interact")
                        .Param(L"Instigator", prop::Object(d.actor))
                        .Return(prop::Bool())
                        .Flags(FUNC_Event | FUNC_BlueprintEvent)
                        .Body([](UObject*, FFrame&, void* result) { *static_cast<bool*>(result) = false; }))
          .Build();

  // Overrides the actor's empty ReceiveTick with one that counts calls; the time passed is not
  // used. demo_frame calls it once a frame, just before the character's.
  d.demo_player_controller =
      ClassBuilder(L"DemoPlayerController", d.player_controller, kGame)
          .Property(L"PlayerName", prop::Str())
          .Property(L"TickCount", prop::Int32())
          .Defaults([](UObject* cdo) { Value<FString>(cdo, L"PlayerName") = FString(u"Player1"); })
          .Function(FunctionBuilder(L"ReceiveTick")
                        .Param(L"DeltaSeconds", prop::Float())
                        .Flags(FUNC_Event | FUNC_BlueprintEvent)
                        .Body([](UObject* self, FFrame&, void*) { ++Value<std::int32_t>(self, L"TickCount"); }))
          .Build();

  // Gold and Contents are data to inspect: Interact changes only bIsOpen and hands nothing to the
  // instigator.
  d.treasure_chest = ClassBuilder(L"TreasureChest", d.actor, kGame)
                         .Property(L"bIsOpen", prop::BitBool())
                         .Property(L"bIsLocked", prop::BitBool())
                         .Property(L"Gold", prop::Int32())
                         .Property(L"Contents", prop::Array(prop::Str()))
                         .Implements(d.interactable)
                         .Function(FunctionBuilder(L"Interact")
                                       .Param(L"Instigator", prop::Object(d.actor))
                                       .Return(prop::Bool())
                                       .Flags(FUNC_Event | FUNC_BlueprintEvent)
                                       .Body([](UObject* self, FFrame&, void* result) {
                                         // A chest opens once: an unlocked one answers true the
                                         // first time and false from then on, and a locked one
                                         // answers false and stays shut.
                                         const bool opened = !GetBool(self, L"bIsLocked") && !GetBool(self, L"bIsOpen");
                                         if (opened) SetBool(self, L"bIsOpen", true);
                                         *static_cast<bool*>(result) = opened;
                                       }))
                         .Build();
}

// Assets: a blueprint and the maps (the widget blueprints are UMG's).

void register_assets(DemoWorld& d) {
  register_widget_assets(d);
  // The loader captures the DemoWorld by reference and needs its chest class, so it may run only
  // after build_game and while that world exists.
  RegisterAsset({L"/Game/Blueprints/BP_Chest", L"BP_Chest", kEngine, L"Blueprint", [&d] {
                   UObject* blueprint = NewObject(core().Blueprint, Package(L"/Game/Blueprints/BP_Chest"), L"BP_Chest",
                                                  RF_Public | RF_Standalone);
                   // A subclass that differs from the native chest only in its default Gold, 500.
                   // It names its blueprint as its origin, so the blueprint is made first.
                   UClass* generated = ClassBuilder(L"BP_Chest_C", d.treasure_chest, L"/Game/Blueprints/BP_Chest")
                                           .MetaClass(core().BlueprintGeneratedClass)
                                           .GeneratedBy(blueprint)
                                           .Defaults([](UObject* cdo) { Value<std::int32_t>(cdo, L"Gold") = 500; })
                                           .Build();
                   // Binds the functions of a class built after start-up, as the widget blueprint
                   // loaders do for theirs.
                   for (auto& pair : generated->GetFuncMap()) pair.Value->Bind();
                   return blueprint;
                 }});
  for (const wchar_t* map : {L"Lobby", L"Arena"}) {
    const std::wstring package = std::wstring(L"/Game/Maps/") + map;
    // The package path is copied into the loader because the loop's variable is gone by the time
    // it runs.
    RegisterAsset({package, map, kEngine, L"World", [&d, package] {
                     // Loading a map's package without travelling to it: the world, not running.
                     UObject* world =
                         NewObject(d.world, Package(package), short_name_of(package), RF_Public | RF_Standalone);
                     // An empty level: no actors are spawned, and the DemoWorld does not record
                     // this world. demo_load_map destroys such a copy before it runs the same map.
                     Value<UObject*>(world, L"PersistentLevel") = NewObject(d.level, world, L"PersistentLevel");
                     return world;
                   }});
  }
}

// The running game

void spawn_world(DemoWorld& d, const std::wstring& package_name) {
  // Fills an otherwise absent world, so the caller has to remove any earlier one first. The game
  // instance must exist, since the new world is linked to it.
  UPackage* package = Package(package_name);
  d.map = package_name;
  // Named after the last part of the package, so its path has the form /Game/Maps/Lobby.Lobby,
  // which is also how the registry lists the map.
  d.world_object = NewObject(d.world, package, short_name_of(package_name), RF_Public | RF_Standalone);
  d.level_object = NewObject(d.level, d.world_object, L"PersistentLevel");
  Value<UObject*>(d.world_object, L"PersistentLevel") = d.level_object;
  Value<UObject*>(d.world_object, L"OwningGameInstance") = d.game_instance_object;
  // A reference into the level object; the actors are added through it at the end, once all of
  // them exist.
  auto& actors = Value<TArray<UObject*>>(d.level_object, L"Actors");
  // The actors are made inside the level, and the level inside the world's package, so destroying
  // the package takes them all.
  d.player_controller_object = NewObject(d.demo_player_controller, d.level_object);
  d.character_object = NewObject(d.demo_character, d.level_object);
  Value<UObject*>(d.player_controller_object, L"Pawn") = d.character_object;
  // After a map change the old pointers lead to destroyed chests, so they go before the new ones
  // are recorded.
  d.chests.clear();
  for (int i = 0; i < 2; ++i) {
    UObject* chest = NewObject(d.treasure_chest, d.level_object);
    // The first chest holds 50 gold and a gem and is unlocked; the second holds 75 and a scroll
    // and is locked, so Interact can be seen both to succeed and to fail.
    Value<std::int32_t>(chest, L"Gold") = 50 + 25 * i;
    Value<TArray<FString>>(chest, L"Contents").Add(FString(i == 0 ? u"Gem" : u"Scroll"));
    SetBool(chest, L"bIsLocked", i == 1);
    d.chests.push_back(chest);
  }
  // Actors ends up with four entries in a fixed order: controller, character, first chest, second
  // chest.
  actors.Add(d.player_controller_object);
  actors.Add(d.character_object);
  for (UObject* chest : d.chests) actors.Add(chest);
}

}  // namespace

DemoWorld* demo_world() { return g_demo; }

// The root callback goes first, so that no collection asks for viewport widgets while the world is
// being dropped. Calling this with no world is harmless, since deleting null does nothing;
// build_demo_world relies on that the first time.
void forget_demo_world() {
  set_garbage_collection_roots(nullptr);
  delete g_demo;
  g_demo = nullptr;
  forget_umg();
}

DemoWorld& build_demo_world() {
  // Held for the whole build, so that other code taking this lock never meets a half-built world.
  std::lock_guard lock(world_mutex());
  ensure_object_system();
  forget_demo_world();
  g_demo = new DemoWorld();
  DemoWorld& d = *g_demo;
  // The engine classes come first because the later builders derive from them. The asset loaders
  // need classes from all of these, so they are registered last.
  build_engine(d);
  build_game(d);
  build_demo_fixture(d);
  build_umg(d);
  register_assets(d);
  d.engine_object = NewObject(d.game_engine, core().TransientPackage, L"GameEngine", RF_Public);
  d.game_instance_object = NewObject(d.demo_game_instance, d.engine_object, L"DemoGameInstance_0", RF_Public);
  Value<UObject*>(d.engine_object, L"GameInstance") = d.game_instance_object;
  // The anchor of the running game: the engine object is rooted and refers to the game instance
  // through its property.
  d.engine_object->AddToRoot();
  // Comes after the game instance is made, because spawn_world links the world to it. The fixture
  // follows both.
  spawn_world(d, L"/Game/Maps/Lobby");
  spawn_demo_fixture(d);
  // What the game's viewport shows is referenced by the game: garbage collection keeps it.
  set_garbage_collection_roots([](std::vector<UObject*>& roots) {
    // The viewport holds its widgets weakly, so without this a widget on screen that nothing else
    // refers to would be destroyed by the next collection.
    for (UObject* widget : viewport_widgets()) roots.push_back(widget);
  });
  return d;
}

void demo_frame(std::uint64_t frame, float delta_seconds) {
  // Frames may come before the world is built or after it is forgotten; they then do nothing.
  DemoWorld* d = g_demo;
  if (!d) return;
  for (UObject* o : {d->player_controller_object, d->character_object})
    Call(o, L"ReceiveTick", [&](ParamBlock& p) { p.Get<float>(L"DeltaSeconds") = delta_seconds; });
  demo_fixture_frame(*d, frame);
  // One point back every 120 frames against five lost at frames 90, 270 and so on. From 100 with
  // nothing else acting: 95 at 90, 96 at 120, 97 at 240, 92 at 270, 93 at 360. Both stop once the
  // character is dead.
  if (frame % 120 == 0) Call(d->character_object, L"Regenerate");
  // A trap in the map: the game thread itself calls TakeDamage, as a game's damage events do.
  if (frame % 180 == 90 && character_alive(d->character_object))
    Call(d->character_object, L"TakeDamage", [](ParamBlock& p) { p.Get<float>(L"Amount") = 5.0f; });
  // Runs last, so the collection falls after this frame's calls rather than between them.
  if (frame % 600 == 0) collect_garbage_and_log();
}

// Takes the URL apart from the right: portal, options, host, and what is left is the map. For
// example, server:7777/Game/Maps/Arena?listen#North gives host server, port 7777, map
// /Game/Maps/Arena, option listen and portal North.
MapLoadRequest parse_map_url(const std::wstring& url) {
  MapLoadRequest r;
  std::wstring rest = url;
  // Cut off before the options are looked for, so a question mark after the hash stays part of the
  // portal.
  const auto hash = rest.find(L'#');
  if (hash != std::wstring::npos) {
    r.portal = rest.substr(hash + 1);
    rest.resize(hash);
  }
  const auto question = rest.find(L'?');
  if (question != std::wstring::npos) {
    std::wstring options = rest.substr(question + 1);
    rest.resize(question);
    std::size_t start = 0;
    // The bound includes the size itself: after a trailing question mark start equals the size,
    // where substr is still legal and gives an empty option, which is skipped. Doubled question
    // marks are skipped in the same way.
    while (start <= options.size()) {
      const auto end = options.find(L'?', start);
      const std::wstring option = options.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      if (!option.empty()) {
        // Matched as a case-sensitive prefix and kept apart from the ordinary options; if it
        // occurs twice, the last one counts.
        const std::wstring redirect = L"RedirectURL=";
        if (option.compare(0, redirect.size(), redirect) == 0)
          r.redirect_url = option.substr(redirect.size());
        else
          r.options.push_back(option);
      }
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
  }
  // A host comes before the map's path: "127.0.0.1:7777/Game/Maps/Arena".
  const auto slash = rest.find(L'/');
  // A slash at the very start belongs to a path, and a name without any slash is a short map name;
  // only text before a later slash is taken as a host.
  if (slash != std::wstring::npos && slash > 0) {
    std::wstring host = rest.substr(0, slash);
    rest = rest.substr(slash);
    const auto colon = host.rfind(L':');
    if (colon != std::wstring::npos) {
      try {
        // stoi throws when there are no leading digits or the number does not fit an int; the port
        // then keeps the default from MapLoadRequest.
        r.port = std::stoi(host.substr(colon + 1));
      } catch (...) {
      }
      // The colon and what follows are removed even if the port could not be read, so the host
      // never carries them.
      host.resize(colon);
    }
    r.host = host;
  }
  // May be empty, as for a URL made of options alone; map_package_of then chooses the lobby.
  r.map = rest;
  return r;
}

void demo_load_map(const std::wstring& url) { demo_load_map(parse_map_url(url)); }

void demo_load_map(const MapLoadRequest& request) {
  // Callbacks receive the full package path, even when the request gave a short name or none.
  const std::wstring package = map_package_of(request.map);
  FURL url;
  url.Protocol = FString(u"unreal");
  url.Host = FString(std::wstring_view(request.host));
  url.Port = request.port;
  url.Map = FString(std::wstring_view(package));
  url.RedirectURL = FString(std::wstring_view(request.redirect_url));
  for (const auto& option : request.options) url.Op.Add(FString(std::wstring_view(option)));
  url.Portal = FString(std::wstring_view(request.portal));
  FString error;
  FWorldContext context;
  context.WorldType = 2;  // a game world
  // Without a demo world the callbacks still run, before and after, with a null engine and no
  // current world; nothing is loaded in between.
  DemoWorld* d = g_demo;
  context.ThisCurrentWorld = d ? d->world_object : nullptr;
  UObject* engine = d ? d->engine_object : nullptr;
  // A client's travel to a server goes through a pending net game.
  UObject* pending = nullptr;
  if (d && !request.host.empty()) {
    pending = NewObject(d->pending_net_game, d->engine_object, {}, RF_Transient);
    pending->AddToRoot();  // the engine holds it for the length of the load
    Value<FString>(pending, L"URL") =
        FString(std::wstring_view(request.host + L":" + std::to_wstring(request.port) + package));
  }
  // Only a change of pointer type for the callbacks' signature; the object is the one made above,
  // and null stays null when no host was given.
  auto* pending_game = reinterpret_cast<UPendingNetGame*>(pending);
  // The first round, with the outgoing world still whole and in the context. It runs without
  // world_mutex, as the second does, so a callback can take that lock.
  run_load_map_callbacks(true, engine, context, url, pending_game, error);
  if (d) {
    std::lock_guard lock(world_mutex());
    FAssetData listing;
    // Looked up before anything is destroyed: if a map is not in the registry, the old world
    // simply goes on running. The path tested is of the form /Game/Maps/Arena.Arena.
    if (!UAssetRegistryHelpers::GetAssetRegistry()->GetAssetByObjectPath(package + L"." + short_name_of(package),
                                                                         listing)) {
      error = FString(std::wstring_view(L"Failed to load package '" + package + L"'"));
      host_log(L"[SimHost] LoadMap failed: {}\n", error.ToWString());
    } else {
      // The old world and everything in it go; so does any loaded but not running copy of the new map.
      if (d->world_object) DestroyObject(d->world_object->GetOuter());
      // Comes after the old world's destruction, so when the current map is loaded again there is
      // no running copy left for it to find.
      if (UObject* stale = UObjectGlobals::FindObject(nullptr, nullptr, package)) DestroyObject(stale);
      spawn_world(*d, package);
      // The fixture outlives the map, so its references still lead to the old objects; they are
      // redirected before the collection runs.
      refresh_demo_fixture_references(*d);
      collect_garbage_and_log();
      // Gives the second round of callbacks the new world; after a failed load the context keeps
      // the old one.
      context.ThisCurrentWorld = d->world_object;
    }
  }
  // Runs after a failure too; the error text, empty on success, tells the callbacks which it was.
  run_load_map_callbacks(false, engine, context, url, pending_game, error);
  // Waits for the second round, because those callbacks are still handed this object.
  if (pending) DestroyObject(pending);
}

}  // namespace simhost
