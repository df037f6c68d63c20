// The host's own operations meet corrupt objects: a fault inside one of them reaches the caller's
// guard with nothing of the host left locked, so other threads go on.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "object_fixture.h"
#include "sdk/asset_registry.h"
#include "sdk/seh.h"
#include "simhost/engine/untrusted_reads.h"

using namespace simhost;
using testsupport::ObjectWorld;

namespace {

struct Operation {
  const char* name;
  std::function<void()> run;
};

}  // namespace

TEST_F(ObjectWorld, AFaultInsideAHostOperationLeavesNoLockHeld) {
  auto w = testsupport::build_test_world();
  // An object whose header was overwritten: its class pointer leads into unreadable memory. It
  // comes before the hero in the object array, so a search for heroes meets it.
  UObject* decoy = NewObject(w.actor, w.level, L"Decoy");
  NewObject(w.hero, w.level);
  UClass* real_class = decoy->GetClass();
  ObjectSystemAccess::cls(decoy) = static_cast<UClass*>(const_cast<void*>(never_readable_address()));

  // What the operations fill lives outside the guard: a fault skips the destructors inside it.
  std::vector<UObject*> objects;
  TArray<FAssetData> assets;
  const Operation operations[] = {
      {"FindFirstOf", [] { UObjectGlobals::FindFirstOf(L"Hero"); }},
      {"FindAllOf", [&] { UObjectGlobals::FindAllOf(L"Actor", objects); }},
      {"FindObject with a class", [] { UObjectGlobals::FindObject(UClass::StaticClass(), nullptr, L"Decoy"); }},
      {"GetAssetsByClass",
       [&] { UAssetRegistryHelpers::GetAssetRegistry()->GetAssetsByClass(FName(L"Decoy"), assets, true); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    // Another thread waits for the object system's lock while the operation faults.
    std::recursive_mutex& lock = world_mutex();
    lock.lock();
    std::promise<UObject*> found;
    std::future<UObject*> result = found.get_future();
    std::thread waiter([&] { found.set_value(UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/Game.Hero")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const platform::GuardResult r = platform::guarded([&] { op.run(); });
    EXPECT_TRUE(r.faulted);
    EXPECT_EQ(r.fault.code, platform::kAccessViolation);
    lock.unlock();

    const bool finished = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the fault left the object system's lock held";
    if (!finished) lock.unlock();  // what the fault left behind, so that the waiter can end
    waiter.join();
    EXPECT_EQ(result.get(), w.hero);
  }

  // A find without a class filter reads no class: it finds the object.
  EXPECT_EQ(Seh::SafeStaticFindObject(L"Decoy"), decoy);
  ObjectSystemAccess::cls(decoy) = real_class;
  EXPECT_NE(UObjectGlobals::FindFirstOf(L"Hero"), nullptr);
}

TEST_F(ObjectWorld, ConstructionRefusesWhatIsNotALiveClass) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  FStaticConstructObjectParameters not_a_class(reinterpret_cast<UClass*>(hero));
  EXPECT_EQ(UObjectGlobals::StaticConstructObject(not_a_class), nullptr);
  FStaticConstructObjectParameters unreadable(static_cast<const UClass*>(never_readable_address()));
  EXPECT_EQ(UObjectGlobals::StaticConstructObject(unreadable), nullptr);
  // A template whose class the new object does not derive from gives it no values.
  FStaticConstructObjectParameters wrong_template(w.actor);
  wrong_template.Template = hero;
  EXPECT_EQ(UObjectGlobals::StaticConstructObject(wrong_template), nullptr);
  FStaticConstructObjectParameters fine(w.hero);
  fine.Template = hero;
  Value<float>(hero, L"Health") = 42.0f;
  UObject* copy = UObjectGlobals::StaticConstructObject(fine);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Value<float>(copy, L"Health"), 42.0f);
}
