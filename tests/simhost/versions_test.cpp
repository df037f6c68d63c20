// Both field walks: properties as objects among a struct's children before 4.25, as fields of
// their own chain from 4.25 on. The walks below are the ones the plug-in makes.
#include <string>
#include <vector>

#include "object_fixture.h"

using namespace simhost;

namespace {

constexpr std::uint64_t kPropertyCastFlag = 0x8000;

// The walk of engines before 4.25: children are objects; those whose class has the property cast
// flag are properties.
std::vector<FProperty*> walk_children(const UStruct* s) {
  std::vector<FProperty*> out;
  for (UField* f = s->GetChildren(); f; f = f->GetNext())
    if (f->GetClassPrivate()->HasAnyCastFlags(kPropertyCastFlag)) out.push_back(reinterpret_cast<FProperty*>(f));
  return out;
}

// The walk from 4.25 on.
std::vector<FProperty*> walk_fields(const UStruct* s) {
  std::vector<FProperty*> out;
  for (FField* f = s->GetChildProperties(); f; f = f->GetNextFFieldUnsafe())
    if (f->GetClass()->HasAnyCastFlags(kPropertyCastFlag)) out.push_back(static_cast<FProperty*>(f));
  return out;
}

std::vector<std::wstring> names(const std::vector<FProperty*>& props) {
  std::vector<std::wstring> out;
  for (FProperty* p : props) out.push_back(p->GetName());
  return out;
}

struct VersionCase {
  int major;
  int minor;
  bool object_properties;
};

class EngineVersions : public ::testing::TestWithParam<VersionCase> {
 protected:
  void SetUp() override { reset_object_system(GetParam().major, GetParam().minor); }
  void TearDown() override { shutdown_object_system(); }
};

}  // namespace

TEST_P(EngineVersions, PropertiesAreWalkedTheEngineWay) {
  auto w = testsupport::build_test_world();
  EXPECT_EQ(Version::Major, GetParam().major);
  EXPECT_EQ(Version::Minor, GetParam().minor);
  EXPECT_EQ(uses_object_properties(), GetParam().object_properties);

  const std::vector<FProperty*> props = GetParam().object_properties ? walk_children(w.stats) : walk_fields(w.stats);
  EXPECT_EQ(names(props), (std::vector<std::wstring>{L"Strength", L"Speed"}));
  if (GetParam().object_properties) {
    EXPECT_EQ(w.stats->GetChildProperties(), nullptr);
    // The property is an object: named, outer'ed to its struct, with a property class.
    auto* as_object = reinterpret_cast<UObject*>(props[0]);
    EXPECT_EQ(as_object->GetClassPrivate()->GetName(), L"IntProperty");
    EXPECT_EQ(as_object->GetOuter(), w.stats);
    EXPECT_EQ(as_object->GetFullName(), L"IntProperty /Script/Game.HeroStats:Strength");
    EXPECT_TRUE(FUObjectArray::IndexToObject(as_object->GetInternalIndex())->IsValid());
  } else {
    EXPECT_TRUE(walk_children(w.stats).empty());
  }
  // The same accessors work on both.
  EXPECT_TRUE(props[0]->IsA(FIntProperty::StaticClass()));
  EXPECT_TRUE(props[0]->IsA(FNumericProperty::StaticClass()));
  EXPECT_FALSE(props[0]->IsA(FFloatProperty::StaticClass()));
  EXPECT_EQ(props[0]->GetClass(), FIntProperty::StaticClass());
  EXPECT_EQ(props[0]->GetOffset_Internal(), 0);
  EXPECT_EQ(props[1]->GetOffset_Internal(), 4);
  EXPECT_EQ(props[1]->GetElementSize(), 4);
  EXPECT_EQ(props[0]->GetFullName(), L"IntProperty /Script/Game.HeroStats:Strength");
  EXPECT_EQ(props[0]->GetOwnerStruct(), w.stats);

  // A class's children: functions (and before 4.25 the properties first).
  std::vector<std::wstring> children;
  for (UField* f = w.hero->GetChildren(); f; f = f->GetNext()) children.push_back(f->GetName());
  EXPECT_EQ(children.back(), L"Heal");
  EXPECT_EQ(children.size(), GetParam().object_properties ? 34u : 1u);

  // Function parameters, walked the same way.
  UFunction* heal = w.hero->FindFunctionByName(FName(L"Heal"));
  const auto params = GetParam().object_properties ? walk_children(heal) : walk_fields(heal);
  EXPECT_EQ(names(params), (std::vector<std::wstring>{L"Amount", L"ReturnValue"}));
  EXPECT_TRUE(params[1]->HasAnyPropertyFlags(CPF_ReturnParm));
  EXPECT_TRUE(heal->HasChildren());

  // Inner properties and values behave alike.
  UObject* hero = NewObject(w.hero, w.level);
  auto* inventory = static_cast<FArrayProperty*>(hero->GetPropertyByNameInChain(L"Inventory"));
  ASSERT_NE(inventory->GetInner(), nullptr);
  EXPECT_TRUE(inventory->GetInner()->IsA(FStrProperty::StaticClass()));
  EXPECT_EQ(inventory->GetInner()->GetOwnerStruct(), w.hero);
  auto* alive = static_cast<FBoolProperty*>(hero->GetPropertyByNameInChain(L"bHasKey"));
  EXPECT_EQ(alive->GetFieldMask(), 0x02);
  EXPECT_EQ(Value<float>(hero, L"Health"), 100.0f);
  float healed = 0;
  Call(
      hero, L"Heal", [](ParamBlock& p) { p.Get<float>(L"Amount") = 5; },
      [&](ParamBlock& p) { healed = p.ReturnValue<float>(); });
  EXPECT_EQ(healed, 105.0f);
}

INSTANTIATE_TEST_SUITE_P(Versions, EngineVersions,
                         ::testing::Values(VersionCase{4, 22, true}, VersionCase{4, 24, true},
                                           VersionCase{4, 25, false}, VersionCase{4, 27, false},
                                           VersionCase{5, 0, false}, VersionCase{5, 1, false},
                                           VersionCase{5, 3, false}),
                         [](const auto& info) {
                           return "UE" + std::to_string(info.param.major) + "_" + std::to_string(info.param.minor);
                         });

TEST(EngineVersionLayouts, PropertyPartMovesWithTheLayout) {
  // From 4.25 the property part follows a 56-byte field; before, a 48-byte object field.
  for (auto [major, minor, expected] : {std::tuple{4, 22, 0x30}, std::tuple{5, 1, 0x38}}) {
    reset_object_system(major, minor);
    UScriptStruct* s = StructBuilder(L"Pair").Property(L"X", prop::Int32()).Property(L"Y", prop::Int32()).Build();
    FProperty* y = s->FindPropertyByName(FName(L"Y"));
    const auto* base = reinterpret_cast<const std::uint8_t*>(y);
    std::int32_t offset = 0;
    std::memcpy(&offset, base + expected + 0x14, 4);  // Offset_Internal within the property part
    EXPECT_EQ(offset, 4) << major << "." << minor;
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(y->Core()), base + expected);
    shutdown_object_system();
  }
}
