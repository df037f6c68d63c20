// Both field walks: properties as objects among a struct's children before 4.25, as fields of
// their own chain from 4.25 on. The walks below are the ones the plug-in makes.
#include <string>
#include <vector>

#include "object_fixture.h"

using namespace simhost;

namespace {

// Both walks test this same bit, on the object's class in one and on the field's class in the
// other, so an entry that is not a property, such as a function, is skipped either way.
constexpr std::uint64_t kPropertyCastFlag = 0x8000;

// The walk of engines before 4.25: children are objects; those whose class has the property cast
// flag are properties.
std::vector<FProperty*> walk_children(const UStruct* s) {
  // Before 4.25 a property really is an object in memory, but FProperty is not declared as a
  // UField, hence the reinterpret_cast. The result keeps list order, and a struct without children
  // gives an empty vector.
  std::vector<FProperty*> out;
  for (UField* f = s->GetChildren(); f; f = f->GetNext())
    if (f->GetClassPrivate()->HasAnyCastFlags(kPropertyCastFlag)) out.push_back(reinterpret_cast<FProperty*>(f));
  return out;
}

// The walk from 4.25 on.
std::vector<FProperty*> walk_fields(const UStruct* s) {
  // Call this only when the running version has a child-property list. In older layouts the same
  // place holds other data, and following it as a pointer would read a bad address.
  std::vector<FProperty*> out;
  for (FField* f = s->GetChildProperties(); f; f = f->GetNextFFieldUnsafe())
    if (f->GetClass()->HasAnyCastFlags(kPropertyCastFlag)) out.push_back(static_cast<FProperty*>(f));
  return out;
}

// Order and duplicates are kept, so comparing the result with a list also checks the order of the
// walk.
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
  // The version has to be set before a test builds its world, since the layout of all that is
  // built afterwards depends on it.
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
    // No child-property list before 4.25: its place holds the struct's size and alignment, a
    // pointer that leads nowhere.
    const auto bits = reinterpret_cast<std::uintptr_t>(w.stats->GetChildProperties());
    // Two four-byte properties give size 8 and alignment 4. Read as one 64-bit pointer, the size
    // is the low half and the alignment the high half: 0x0000000400000008.
    EXPECT_EQ(bits, std::uintptr_t{8} | (std::uintptr_t{4} << 32));
    // The property is an object: named, outer'ed to its struct, with a property class.
    auto* as_object = reinterpret_cast<UObject*>(props[0]);
    EXPECT_EQ(as_object->GetClassPrivate()->GetName(), L"IntProperty");
    EXPECT_EQ(as_object->GetOuter(), w.stats);
    EXPECT_EQ(as_object->GetFullName(), L"IntProperty /Script/Game.HeroStats:Strength");
    EXPECT_TRUE(FUObjectArray::IndexToObject(as_object->GetInternalIndex())->IsValid());
  } else {
    // From 4.25 on the properties must not turn up among the children too, or code that goes
    // through both lists would see them twice.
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
  // 34 is the function Heal with 33 entries before it; from 4.25 on Heal alone is left in this
  // list.
  EXPECT_EQ(children.size(), GetParam().object_properties ? 34u : 1u);

  // Function parameters, walked the same way.
  UFunction* heal = w.hero->FindFunctionByName(FName(L"Heal"));
  const auto params = GetParam().object_properties ? walk_children(heal) : walk_fields(heal);
  // The return value sits in the same chain as the parameters, so it is told apart by its
  // CPF_ReturnParm flag.
  EXPECT_EQ(names(params), (std::vector<std::wstring>{L"Amount", L"ReturnValue"}));
  EXPECT_TRUE(params[1]->HasAnyPropertyFlags(CPF_ReturnParm));
  EXPECT_TRUE(heal->HasChildren());

  // Inner properties and values behave alike.
  UObject* hero = NewObject(w.hero, w.level);
  auto* inventory = static_cast<FArrayProperty*>(hero->GetPropertyByNameInChain(L"Inventory"));
  // An ASSERT, because the following lines dereference the inner property.
  ASSERT_NE(inventory->GetInner(), nullptr);
  EXPECT_TRUE(inventory->GetInner()->IsA(FStrProperty::StaticClass()));
  EXPECT_EQ(inventory->GetInner()->GetOwnerStruct(), w.hero);
  auto* alive = static_cast<FBoolProperty*>(hero->GetPropertyByNameInChain(L"bHasKey"));
  // Mask 0x02 is the second bit of the byte, so the value has to be read through the mask and not
  // as a whole byte.
  EXPECT_EQ(alive->GetFieldMask(), 0x02);
  EXPECT_EQ(Value<float>(hero, L"Health"), 100.0f);
  // The first callback fills in the parameters before the call, the second reads the result after
  // it. Health starts at 100 and Amount is 5, so 105 is expected.
  float healed = 0;
  Call(
      hero, L"Heal", [](ParamBlock& p) { p.Get<float>(L"Amount") = 5; },
      [&](ParamBlock& p) { healed = p.ReturnValue<float>(); });
  EXPECT_EQ(healed, 105.0f);
}

// 4.24 and 4.25 stand on either side of the change from object properties to fields.
INSTANTIATE_TEST_SUITE_P(Versions, EngineVersions,
                         ::testing::Values(VersionCase{4, 22, true}, VersionCase{4, 24, true},
                                           VersionCase{4, 25, false}, VersionCase{4, 27, false},
                                           VersionCase{5, 0, false}, VersionCase{5, 1, false},
                                           VersionCase{5, 3, false}),
                         [](const auto& info) {
                           // An underscore joins the numbers, as in UE4_22, because GoogleTest
                           // does not accept a dot in a test name.
                           return "UE" + std::to_string(info.param.major) + "_" + std::to_string(info.param.minor);
                         });

TEST(EngineVersionLayouts, PropertyPartMovesWithTheLayout) {
  // From 4.25 the property part follows a 56-byte field; before, a 48-byte object field.
  for (auto [major, minor, expected] : {std::tuple{4, 22, 0x30}, std::tuple{5, 1, 0x38}}) {
    // There is no fixture here, so each round sets up its version and shuts it down itself.
    reset_object_system(major, minor);
    UScriptStruct* s = StructBuilder(L"Pair").Property(L"X", prop::Int32()).Property(L"Y", prop::Int32()).Build();
    // Y is the one examined because its offset is 4; the 0 of X could not be told from memory that
    // was never filled in.
    FProperty* y = s->FindPropertyByName(FName(L"Y"));
    const auto* base = reinterpret_cast<const std::uint8_t*>(y);
    std::int32_t offset = 0;
    // For 4.22 this reads at 0x30 + 0x14 = 0x44, for 5.1 at 0x38 + 0x14 = 0x4C.
    std::memcpy(&offset, base + expected + 0x14, 4);  // Offset_Internal within the property part
    EXPECT_EQ(offset, 4) << major << "." << minor;
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(y->Core()), base + expected);
    shutdown_object_system();
  }
}

using testsupport::read_at;

TEST(EngineVersionLayouts, FieldsKeepTheirOwnerAsATaggedPointerFrom53) {
  struct Case {
    int major, minor;
    bool tagged;
  };
  for (const Case c : {Case{5, 2, false}, Case{5, 3, true}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    reset_object_system(c.major, c.minor);
    UScriptStruct* s = StructBuilder(L"Pair").Property(L"X", prop::Int32()).Property(L"Y", prop::Int32()).Build();
    FProperty* x = s->FindPropertyByName(FName(L"X"));
    FProperty* y = s->FindPropertyByName(FName(L"Y"));
    // Up to 5.2 the owner pointer at 16 is followed by a bool at 24, which padding stretches to 8
    // bytes. With the flag inside the pointer those 8 bytes go, so next, name and core each move
    // down by 8.
    const std::size_t next = c.tagged ? 24 : 32, name = c.tagged ? 32 : 40, core = c.tagged ? 48 : 56;
    EXPECT_EQ(read_at<FFieldClass*>(x, 8), FIntProperty::StaticClass());
    if (c.tagged) {
      // Alignment leaves the lowest bit of an object's address free for the flag: an owner at
      // 0x1000 is stored as 0x1001. The bit must be masked off before the pointer is used.
      EXPECT_EQ(read_at<std::uintptr_t>(x, 16), reinterpret_cast<std::uintptr_t>(s) | 1u);  // an object owns it
    } else {
      EXPECT_EQ(read_at<void*>(x, 16), s);
      EXPECT_EQ(read_at<bool>(x, 24), true);
    }
    EXPECT_EQ(read_at<FField*>(x, next), y);
    EXPECT_EQ(read_at<FName>(x, name), FName(L"X"));
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(y->Core()), reinterpret_cast<const std::uint8_t*>(y) + core);
    EXPECT_EQ(read_at<std::int32_t>(y, core + 0x14), 4);  // Offset_Internal
    // The accessors read either layout.
    EXPECT_EQ(x->GetNextFFieldUnsafe(), y);
    EXPECT_EQ(x->GetName(), L"X");
    EXPECT_EQ(x->GetOwnerStruct(), s);
    EXPECT_TRUE(x->GetOwnerVariant().bIsUObject);
    EXPECT_EQ(y->GetOffset_Internal(), 4);

    // An array's inner property is owned by the array (a field), and from 5.3 the array's flags
    // come before its inner property.
    UScriptStruct* list = StructBuilder(L"List").Property(L"Items", prop::Array(prop::Str())).Build();
    auto* items = static_cast<FArrayProperty*>(list->FindPropertyByName(FName(L"Items")));
    const void* data = items->KindData<void>();
    // Pointer and flags trade places: pointer at 0 and flags at 8 up to 5.2, flags at 0 and
    // pointer at 8 from 5.3.
    EXPECT_EQ(read_at<FProperty*>(data, c.tagged ? 8 : 0), items->GetInner());
    EXPECT_EQ(read_at<std::uint32_t>(data, c.tagged ? 0 : 8), items->GetArrayFlags());
    EXPECT_TRUE(items->GetInner()->IsA(FStrProperty::StaticClass()));
    EXPECT_FALSE(items->GetInner()->GetOwnerVariant().bIsUObject);
    EXPECT_EQ(items->GetInner()->GetOwnerVariant().Container, items);
    // The direct owner is the array, so finding the struct takes a further step up, from the array
    // to its own owner.
    EXPECT_EQ(items->GetInner()->GetOwnerStruct(), list);
    shutdown_object_system();
  }
}

TEST(EngineVersionLayouts, SoftReferencesKeepThePathFormOfTheirVersion) {
  // Two versions on each side of 5.1, where the stored path changes form.
  for (auto [major, minor] : {std::pair{4, 27}, std::pair{5, 0}, std::pair{5, 1}, std::pair{5, 3}}) {
    SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
    reset_object_system(major, minor);
    auto w = testsupport::build_test_world();
    UObject* hero = NewObject(w.hero, w.level);
    // The explicit name makes the expected path text predictable.
    UObject* other = NewObject(w.actor, w.level, L"Other");
    auto* portrait = static_cast<FSoftObjectProperty*>(hero->GetPropertyByNameInChain(L"Portrait"));
    void* value = portrait->ContainerPtrToValuePtr<void>(hero);
    portrait->SetObjectPropertyValue(value, other);
    const bool new_form = major > 5 || (major == 5 && minor >= 1);
    // The newer path holds package and asset as two names instead of one joined name, and the
    // value grows from 40 to 48 bytes.
    EXPECT_EQ(portrait->GetElementSize(), new_form ? 48 : 40);
    if (new_form) {
      // The same memory is viewed through the type that fits the version; with the other type the
      // sub-path would be read from the wrong place.
      const auto* soft = static_cast<const FSoftObjectPtr*>(value);
      EXPECT_EQ(soft->ObjectID.AssetPath.PackageName, FName(L"/Game/Maps/Arena"));
      EXPECT_EQ(soft->ObjectID.AssetPath.AssetName, FName(L"Arena"));
      EXPECT_EQ(soft->ObjectID.SubPathString.ToWString(), L"PersistentLevel.Other");
    } else {
      const auto* soft = static_cast<const FSoftObjectPtrBefore51*>(value);
      EXPECT_EQ(soft->ObjectID.AssetPathName, FName(L"/Game/Maps/Arena.Arena"));
      EXPECT_EQ(soft->ObjectID.SubPathString.ToWString(), L"PersistentLevel.Other");
    }
    // Both forms must give the same text: package, dot, asset, colon, sub-path.
    EXPECT_EQ(portrait->GetPathString(value), L"/Game/Maps/Arena.Arena:PersistentLevel.Other");
    EXPECT_EQ(portrait->GetObjectPropertyValue(value), other);
    shutdown_object_system();
  }
}
