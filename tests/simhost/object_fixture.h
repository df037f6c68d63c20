/*
 * Puts a fresh simulated object system under each test and fills it with a small, known set of
 * types and objects. The fixture resets the system to engine version 5.1 before the test body and
 * shuts it down afterwards, so pointers handed out by the world builder belong to that one test.
 * The builder needs the reset to have happened first, and it makes each type before the property
 * that refers to it. Two helpers look beneath the accessors: one copies raw bytes at an offset,
 * the other touches an address under a fault guard.
 */
#pragma once
// A fresh object world per test, for a given engine version, with a small game world built by
// the builder: a hero class with one property of every kind, a struct, an enum, a delegate.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/fault_guard.h"
#include "sdk/uobject.h"
#include "simhost/engine/object_builder.h"

namespace testsupport {

// Plain borrowed pointers: nothing here frees the objects. A test that destroys one of them, such
// as the level, must not use that member as an object afterwards.
struct TestWorld {
  UClass* actor = nullptr;
  UClass* hero = nullptr;
  UClass* interactable = nullptr;
  UScriptStruct* stats = nullptr;
  UEnum* team = nullptr;
  UFunction* health_changed = nullptr;
  UPackage* map_package = nullptr;
  UObject* world = nullptr;
  UObject* level = nullptr;
};

inline TestWorld build_test_world() {
  using namespace simhost;
  TestWorld w;
  w.actor = ClassBuilder(L"Actor", nullptr, L"/Script/Engine").CastFlags(CastFlags::AActor).Build();
  // This type and the next three come before the hero class because its property declarations take
  // their pointers at once; built later, they would be passed as null.
  w.interactable = ClassBuilder(L"Interactable", UInterface::StaticClass(), L"/Script/Game")
                       .Flags(CLASS_Interface | CLASS_Abstract)
                       .Build();
  w.stats = StructBuilder(L"HeroStats").Property(L"Strength", prop::Int32()).Property(L"Speed", prop::Float()).Build();
  w.team = EnumBuilder(L"ETeam").Value(L"Red", 0).Value(L"Blue", 1).Build();
  w.health_changed = DelegateSignature(L"OnHealthChanged", Package(L"/Script/Game"), {{L"NewHealth", prop::Float()}});
  // Declaration order matters to the layout tests. Health must stay first to sit directly behind
  // the object header, and the three BitBool properties must stay adjacent to share one byte.
  w.hero = ClassBuilder(L"Hero", w.actor)
               .Property(L"Health", prop::Float())
               .Property(L"bAlive", prop::BitBool())
               .Property(L"bHasKey", prop::BitBool())
               .Property(L"bInvisible", prop::BitBool())
               .Property(L"bWholeByte", prop::Bool())
               .Property(L"Level8", prop::Int8())
               .Property(L"Level16", prop::Int16())
               .Property(L"Level32", prop::Int32())
               .Property(L"Level64", prop::Int64())
               .Property(L"Gold8", prop::UInt8())
               .Property(L"Gold16", prop::UInt16())
               .Property(L"Gold32", prop::UInt32())
               .Property(L"Gold64", prop::UInt64())
               .Property(L"Precise", prop::Double())
               .Property(L"DisplayName", prop::Str())
               .Property(L"Tag", prop::AnsiStr())
               .Property(L"Id", prop::Name())
               .Property(L"Title", prop::Text())
               .Property(L"Team", prop::Enum(w.team, prop::UInt8()))
               .Property(L"TeamByte", prop::UInt8(w.team))
               .Property(L"Friend", prop::Object(w.actor))
               .Property(L"FriendClass", prop::Class(w.actor))
               .Property(L"Ally", prop::Interface(w.interactable))
               .Property(L"Stats", prop::Struct(w.stats))
               .Property(L"Inventory", prop::Array(prop::Str()))
               .Property(L"Scores", prop::Array(prop::Int32()))
               .Property(L"Lookup", prop::Map(prop::Name(), prop::Int32()))
               .Property(L"Seen", prop::Set(prop::Name()))
               .Property(L"Callback", prop::Delegate(w.health_changed))
               .Property(L"OnHealthChanged", prop::MulticastInline(w.health_changed))
               .Property(L"OnDied", prop::MulticastSparse(w.health_changed))
               .Property(L"Target", prop::Weak(w.actor))
               .Property(L"Portrait", prop::Soft(w.actor))
               .Implements(w.interactable)
               .Defaults([](UObject* cdo) {
                 // These values go into the class default object, from which new heroes start.
                 Value<float>(cdo, L"Health") = 100.0f;
                 SetBool(cdo, L"bAlive", true);
                 Value<FString>(cdo, L"DisplayName") = FString(u"Hero");
               })
               .Function(FunctionBuilder(L"Heal")
                             .Param(L"Amount", prop::Float())
                             .Return(prop::Float())
                             .Body([](UObject* self, FFrame& frame, void* result) {
                               // A reference into the object, so the addition changes the hero
                               // itself: with Health 100 and Amount 25, both the object and the
                               // result hold 125.
                               float& health = Value<float>(self, L"Health");
                               health += frame.Param<float>(L"Amount");
                               *static_cast<float*>(result) = health;
                             }))
               .Build();
  w.map_package = Package(L"/Game/Maps/Arena");
  UClass* world_class = ClassBuilder(L"World", nullptr, L"/Script/Engine").Build();
  UClass* level_class = ClassBuilder(L"Level", nullptr, L"/Script/Engine").Build();
  // The outer chain package, world, level yields the path /Game/Maps/Arena.Arena:PersistentLevel.
  w.world = NewObject(world_class, w.map_package, L"Arena");
  w.level = NewObject(level_class, w.world, L"PersistentLevel");
  return w;
}

class ObjectWorld : public ::testing::Test {
 protected:
  // A test for another engine version uses a plain TEST and does its own reset and shutdown.
  void SetUp() override { simhost::reset_object_system(5, 1); }
  void TearDown() override { simhost::shutdown_object_system(); }
};

// The bytes at base + offset as a T (engine memory read by its layout, not through accessors).
template <class T>
T read_at(const void* base, std::size_t offset) {
  // Copying avoids alignment and aliasing trouble; T must be trivially copyable.
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
  return value;
}

// Reads one byte under a fault guard: false when the read faulted.
inline bool can_read(const void* address) {
  // Volatile keeps the compiler from dropping a load whose value nobody needs.
  volatile std::uint8_t sink = 0;
  auto r = platform::guarded([&] { sink = *static_cast<const volatile std::uint8_t*>(address); });
  (void)sink;
  return !r.faulted;
}

}  // namespace testsupport
