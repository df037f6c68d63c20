// Struct and array shapes the demo fixture does not have: a struct wider than the JSON text
// lists, one nested deeper than it follows, a struct with a super struct, numbers that JSON text
// writes in short form or not at all, and an array kept in a memory image.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "objects/property_marshal.h"
#include "support/demo_engine_fixture.h"

using testsupport::DemoEngineFixture;
using testsupport::EngineVersion;

namespace {

// Must stay above the 64 members that JSON text lists. With 70, M64 to M69 are missing from the
// text while scripts still see them. The literals "70" and M69 in the first test follow this
// number.
constexpr int kWideMembers = 70;
// The property's own value, Nest0, is depth 0, so Nest7 sits at depth 7, one deeper than JSON text
// goes. With fewer levels the cut would not show.
constexpr int kNestLevels = 8;  // Nest0 holds Nest1 ... Nest7, which holds Value

// Builds one object with a property for each unusual shape, once per engine version, and hands it
// to scripts as "shapes". Tests then compare three views of the same memory: what scripts get
// through outcome, what json returns for the property, and what member or address reads and writes
// directly.
class PropertyShapes : public DemoEngineFixture, public ::testing::WithParamInterface<EngineVersion> {
 protected:
  void SetUp() override {
    // Comes first because the holder below takes the demo's game instance as its outer.
    start_demo(GetParam());
    using namespace simhost;
    StructBuilder wide(L"WideStruct");
    for (int i = 0; i < kWideMembers; ++i) wide.Property(L"M" + std::to_wstring(i), prop::Int32());
    UScriptStruct* wide_struct = wide.Build();
    // A struct property needs its struct already built, so the chain is made from the inside out:
    // Nest7 with Value first, then the loop wraps Nest6 down to Nest0. Afterwards nest points to
    // Nest0.
    UScriptStruct* nest =
        StructBuilder(L"Nest" + std::to_wstring(kNestLevels - 1)).Property(L"Value", prop::Int32()).Build();
    for (int level = kNestLevels - 2; level >= 0; --level)
      nest = StructBuilder(L"Nest" + std::to_wstring(level)).Property(L"Next", prop::Struct(nest)).Build();
    UScriptStruct* base = StructBuilder(L"BaseStats").Property(L"Base", prop::Int32()).Build();
    // Base belongs to the super struct and Own to the derived one, which lets a test tell whether
    // a walk over the members also climbs to the super struct.
    UScriptStruct* derived = StructBuilder(L"DerivedStats").Super(base).Property(L"Own", prop::Int32()).Build();
    UScriptStruct* numbers = StructBuilder(L"Numbers")
                                 .Property(L"Half", prop::Float())
                                 .Property(L"Big", prop::Double())
                                 .Property(L"Pow24", prop::Double())
                                 .Property(L"NotANumber", prop::Float())
                                 .Property(L"Infinite", prop::Double())
                                 .Property(L"Count", prop::Int32())
                                 .Build();
    UClass* holder_class = ClassBuilder(L"ShapeHolder", nullptr)
                               .Property(L"Wide", prop::Struct(wide_struct))
                               .Property(L"Nest", prop::Struct(nest))
                               .Property(L"Derived", prop::Struct(derived))
                               .Property(L"Numbers", prop::Struct(numbers))
                               .Property(L"ImageInts", prop::Array(prop::Int32()).InMemoryImage())
                               .Build();
    holder = NewObject(holder_class, demo->game_instance_object, L"ShapeHolder_0");
    expose("shapes", holder);
    // Treats the struct as a plain int32 array. This holds only while WideStruct has nothing but
    // Int32 members in order: M69 is then at byte 69 * 4 = 276.
    auto* members = static_cast<std::int32_t*>(address(L"Wide", holder));
    for (int i = 0; i < kWideMembers; ++i) members[i] = i;
  }
  void TearDown() override {
    // The holder was created inside the demo engine, so it goes before the base class tears that
    // down.
    simhost::DestroyObject(holder);
    DemoEngineFixture::TearDown();
  }

  std::string json(const wchar_t* name, bool expect_success = true) {
    // The starting text shows up in the failure message if the call never writes its result.
    std::string out = "untouched";
    EXPECT_EQ(JSScript::property_to_json_text(property(name, holder), address(name, holder), out), expect_success)
        << out;
    return out;
  }
  // A member of a struct property of the holder.
  template <class T>
  T& member(const wchar_t* struct_name, const wchar_t* member_name) {
    // The cast is unchecked: struct_name must name a struct property of the holder, member_name a
    // member found in that struct, and T must match the member's real type.
    const auto* s = static_cast<const FStructProperty*>(property(struct_name, holder))->GetStruct();
    const FProperty* m = s->FindPropertyByName(FName(member_name));
    // The member's offset counts from the start of its struct, so it is added to the address of
    // the struct value, not of the holder.
    return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(address(struct_name, holder)) + m->GetOffset_Internal());
  }

  UObject* holder = nullptr;
};

}  // namespace

TEST_P(PropertyShapes, JsonTextListsSixtyFourMembersAndSixLevels) {
  std::string first64 = "{";
  // Gives {"M0":0,"M1":1 and so on up to "M63":63. The closing brace follows directly, so the text
  // has no sign that members were left out.
  for (int i = 0; i < 64; ++i) first64 += (i ? ",\"M" : "\"M") + std::to_string(i) + "\":" + std::to_string(i);
  EXPECT_EQ(json(L"Wide"), first64 + "}");
  // Scripts get every member.
  EXPECT_EQ(outcome("Object.keys(GetProperty(shapes, 'Wide')).length"), "70");
  EXPECT_EQ(outcome("GetProperty(shapes, 'Wide').M69"), "69");

  // The top value is depth 0; the level below depth 6 is null, and the text as a whole succeeds.
  std::string nested;
  // Seven opening levels are Nest0 to Nest6, depths 0 to 6. Nest7 at depth 7 is the null.
  for (int level = 0; level < 7; ++level) nested += "{\"Next\":";
  nested += "null";
  for (int level = 0; level < 7; ++level) nested += "}";
  EXPECT_EQ(json(L"Nest"), nested);
  // Scripts and paths have no such limit.
  EXPECT_EQ(outcome("SetProperty(shapes, 'Nest.Next.Next.Next.Next.Next.Next.Next.Value', 12) && "
                    "GetProperty(shapes, 'Nest').Next.Next.Next.Next.Next.Next.Next.Value"),
            "12");
}

TEST_P(PropertyShapes, JsonNumbersInShortFormAndNonFiniteOnesAsNull) {
  member<float>(L"Numbers", L"Half") = 1.5f;
  member<double>(L"Numbers", L"Big") = 1e8;
  // 2^24 has eight digits and the text keeps six, giving 1.67772e+07. Read back, that is 16777200,
  // so JSON text is not an exact copy of a double.
  member<double>(L"Numbers", L"Pow24") = 16777216.0;
  // JSON has no notation for NaN or infinity, hence null for this member and the next.
  member<float>(L"Numbers", L"NotANumber") = std::numeric_limits<float>::quiet_NaN();
  member<double>(L"Numbers", L"Infinite") = -std::numeric_limits<double>::infinity();
  member<std::int32_t>(L"Numbers", L"Count") = -5;
  EXPECT_EQ(json(L"Numbers"),
            "{\"Half\":1.5,\"Big\":1e+08,\"Pow24\":1.67772e+07,\"NotANumber\":null,\"Infinite\":null,\"Count\":-5}");
  // Scripts get the numbers as they are.
  EXPECT_EQ(outcome("(n => [n.Half, n.Big, n.Pow24, n.NotANumber, n.Infinite, n.Count].join())"
                    "(GetProperty(shapes, 'Numbers'))"),
            "1.5,100000000,16777216,NaN,-Infinity,-5");
  EXPECT_TRUE(logged().empty());
}

TEST_P(PropertyShapes, OnlyAStructsOwnMembersAreVisited) {
  member<std::int32_t>(L"Derived", L"Own") = 2;
  EXPECT_EQ(outcome("JSON.stringify(GetProperty(shapes, 'Derived'))"), "{\"Own\":2}");
  // A path to an inherited member finds nothing, even though Base has storage inside the struct.
  EXPECT_EQ(outcome("GetProperty(shapes, 'Derived.Base')"), "null");
  // An unknown name inside an object is skipped and the write still succeeds, whereas the path
  // write to Derived.Base further down reports false.
  EXPECT_EQ(outcome("SetProperty(shapes, 'Derived', {Base: 5, Own: 6}) && GetProperty(shapes, 'Derived.Own')"), "6");
  EXPECT_EQ(json(L"Derived"), "{\"Own\":6}");
  EXPECT_EQ(outcome("SetProperty(shapes, 'Derived.Base', 5)"), "false");
}

TEST_P(PropertyShapes, AnArrayInAMemoryImageGrowsByItsAllocatorsSizes) {
  // The array header lies inside the holder, so this reference stays valid while writes replace
  // the storage behind it.
  const auto& ints = *static_cast<const FScriptArray*>(address(L"ImageInts", holder));
  const std::size_t size = sizeof(std::int32_t);
  EXPECT_EQ(outcome("SetProperty(shapes, 'ImageInts', [1, 2, 3]) && GetProperty(shapes, 'ImageInts').join()"), "1,2,3");
  // A first allocation asks for at least 4 elements, so three ints request 4 * 4 = 16 bytes,
  // rounded up by the memory image allocator.
  EXPECT_EQ(ints.Max(), static_cast<std::int32_t>(FMemoryImageAllocator::QuantizeSize(4 * size, 4) / size));
  EXPECT_EQ(outcome("SetProperty(shapes, 'ImageInts', [1, 2, 3, 4, 5]) && GetProperty(shapes, 'ImageInts').length"),
            "5");
  // The growth rule in whole numbers: 3 * 5 / 8 is 1, so 5 + 1 + 16 = 22 elements, or 88 bytes. It
  // applies only when five elements exceed the capacity of the first write.
  const std::size_t wanted = (5 + 3 * 5 / 8 + 16) * size;
  // The two allocators size this request differently, so the capacity tells which one was asked.
  ASSERT_NE(FMemoryImageAllocator::QuantizeSize(wanted, 4), FMemory::QuantizeSize(wanted, 4));
  EXPECT_EQ(ints.Max(), static_cast<std::int32_t>(FMemoryImageAllocator::QuantizeSize(wanted, 4) / size));
}

// 4.22 still has properties that are UObjects, while 4.25 and 5.3 have them as FField, so both
// layouts are walked.
INSTANTIATE_TEST_SUITE_P(Versions, PropertyShapes,
                         ::testing::Values(EngineVersion{4, 22}, EngineVersion{4, 25}, EngineVersion{5, 3}),
                         testsupport::version_name);
