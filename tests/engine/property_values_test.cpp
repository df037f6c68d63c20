// Values of every property kind of the demo fixture, read and written by scripts, as JSON text
// and as string lists, in engine versions of both field layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "objects/property_marshal.h"
#include "support/demo_engine_fixture.h"

using testsupport::DemoEngineFixture;
using testsupport::EngineVersion;

namespace {

// Runs scripts against the demo fixture object, which they know as fx, and checks the results from
// both sides: outcome gives a script's result as text, while value, array and address look at the
// same property in memory. The conversions to JSON text and to string lists are called directly,
// without a script. Many tables are sequences in which a row starts from what the row before it
// left, so rows cannot be freely reordered. A write that returns "true" does not mean that the
// value was stored, which is why the tests read it back.
class FixtureValues : public DemoEngineFixture, public ::testing::WithParamInterface<EngineVersion> {
 protected:
  // GoogleTest calls this before each test. The tests count on the fixture's starting values, such
  // as 1 to 5 in IntArray.
  void SetUp() override { start_demo(GetParam()); }

  // Without an object argument, property and address refer to the demo fixture object. A
  // conversion that fails still returns its text here, so callers can check that too.
  std::string json(const wchar_t* name, bool expect_success = true) {
    std::string out = "untouched";
    EXPECT_EQ(JSScript::property_to_json_text(property(name), address(name), out), expect_success) << out;
    return out;
  }
  // Refers to the live header, so Num, Max and GetData asked after a script write show the new
  // state. Copy a value first if the old one is needed.
  const FScriptArray& array(const wchar_t* name) { return value<FScriptArray>(name); }
  // The fixture's bitfield of ten bools (bFlag0 to bFlag9), as a whole.
  std::uint32_t flags() { return value<std::uint32_t>(L"bFlag0"); }
};

}  // namespace

TEST_P(FixtureValues, EveryKindReadsAsItsScriptValue) {
  // Results are compared as text, and JavaScript prints large numbers with rounded digits. The
  // 64-bit rows therefore compare with === inside the script. Two reads of ObjectRef are not ===,
  // because a read makes a new wrapper.
  expect_outcomes({
      {"GetProperty(fx, 'Int8Value')", "-8"},
      {"GetProperty(fx, 'Int16Value')", "-1600"},
      {"GetProperty(fx, 'Int32Value')", "-320000"},
      {"GetProperty(fx, 'Int64Value') === 2 ** 33", "true"},
      {"GetProperty(fx, 'ByteValue')", "200"},
      {"GetProperty(fx, 'UInt16Value')", "65000"},
      {"GetProperty(fx, 'UInt32Value')", "4000000000"},
      // Unsigned values keep their sign: 2^63 + 2048 is a double exactly.
      {"GetProperty(fx, 'UInt64Value') === 2 ** 63 + 2048", "true"},
      {"GetProperty(fx, 'FloatValue')", "2"},
      {"GetProperty(fx, 'DoubleValue')", "3.141592653589793"},
      {"GetProperty(fx, 'bWholeByte')", "true"},
      {"[0, 1, 2, 8, 9].map(i => GetProperty(fx, 'bFlag' + i)).join()", "true,false,true,true,false"},
      {"JSON.stringify(GetProperty(fx, 'StringValue'))", "\"Hello, \\\"world\\\"\\t!\""},
      {"GetProperty(fx, 'AnsiValue')", "ansi text"},
      {"GetProperty(fx, 'NameValue')", "FixtureName"},
      {"GetProperty(fx, 'TextValue')", "Fixture text"},
      {"GetProperty(fx, 'ByteEnum')", "1"},
      {"GetProperty(fx, 'TeamEnum')", "2"},
      {"GetProperty(fx, 'RankEnum')", "100000"},
      {"GetProperty(fx, 'BigEnum') === 2 ** 40", "true"},
      {"GetProperty(fx, 'ObjectRef').GetName()", "DemoCharacter_0"},
      {"GetProperty(fx, 'ClassRef').GetName()", "DemoCharacter"},
      {"GetProperty(fx, 'InterfaceRef').GetName()", "TreasureChest_0"},
      {"GetProperty(fx, 'ObjectRef') === GetProperty(fx, 'ObjectRef')", "false"},
      {"JSON.stringify(GetProperty(fx, 'Location'))", "{\"X\":1.5,\"Y\":-2.5,\"Z\":100}"},
      {"JSON.stringify(GetProperty(fx, 'Stats'))", "{\"Strength\":3,\"Agility\":4,\"Level\":5,\"CritChance\":0.25}"},
      {"JSON.stringify(GetProperty(fx, 'Loadout'))",
       "{\"Name\":\"Ranger\",\"Stats\":{\"Strength\":6,\"Agility\":2,\"Level\":3,\"CritChance\":0.5},"
       "\"Items\":[\"Bow\",\"Arrows\"],\"Spawn\":{\"X\":10,\"Y\":20,\"Z\":30}}"},
      {"JSON.stringify(GetProperty(fx, 'IntArray'))", "[1,2,3,4,5]"},
      {"JSON.stringify(GetProperty(fx, 'Int8Array'))", "[-1,0,1]"},
      {"JSON.stringify(GetProperty(fx, 'Int16Array'))", "[-300,-600]"},
      {"GetProperty(fx, 'Int64Array')[0] === 2 ** 33", "true"},
      {"JSON.stringify(GetProperty(fx, 'ByteArray'))", "[1,2,255]"},
      {"JSON.stringify(GetProperty(fx, 'UInt16Array'))", "[1,65535]"},
      {"JSON.stringify(GetProperty(fx, 'UInt32Array'))", "[1,4294967295]"},
      {"GetProperty(fx, 'UInt64Array')[0] === 2 ** 63", "true"},
      {"JSON.stringify(GetProperty(fx, 'FloatArray'))", "[0.5,1.5]"},
      {"JSON.stringify(GetProperty(fx, 'DoubleArray'))", "[0.1,1e+300]"},
      {"JSON.stringify(GetProperty(fx, 'BoolArray'))", "[true,false,true]"},
      {"JSON.stringify(GetProperty(fx, 'StringArray'))", "[\"alpha\",\"beta\"]"},
      {"JSON.stringify(GetProperty(fx, 'NameArray'))", "[\"One\",\"Two\"]"},
      {"JSON.stringify(GetProperty(fx, 'TextArray'))", "[\"First text\",\"Second text\"]"},
      {"JSON.stringify(GetProperty(fx, 'EnumArray'))", "[1,2]"},
      {"JSON.stringify(GetProperty(fx, 'ByteEnumArray'))", "[2,1]"},
      {"GetProperty(fx, 'ObjectArray').map(o => o.GetName()).join()", "DemoCharacter_0,DemoPlayerController_0"},
      {"GetProperty(fx, 'ClassArray').map(o => o.GetName()).join()", "DemoCharacter,TreasureChest"},
      {"GetProperty(fx, 'InterfaceArray').map(o => o.GetName()).join()", "TreasureChest_0,TreasureChest_1"},
      {"GetProperty(fx, 'StructArray').map(s => s.Strength).join()", "10,20"},
      {"GetProperty(fx, 'LoadoutArray')[0].Items.join()", "Bow,Arrows"},
      {"JSON.stringify(GetProperty(fx, 'WeakArray'))", "[null]"},
      {"JSON.stringify(GetProperty(fx, 'SoftArray'))", "[null]"},
      {"GetProperty(fx, 'ThousandInts').length", "1000"},
      {"GetProperty(fx, 'ThousandInts')[999]", "999"},
      // A fixed-size array is its first element.
      {"GetProperty(fx, 'FixedScores')", "10"},
      {"GetProperty(fx, 'FixedNames')", "North"},
      {"GetProperty(fx, 'OldScore_DEPRECATED')", "77"},
      // Kinds that are not converted.
      {"['WeakRef', 'WeakNull', 'LazyRef', 'SoftRef', 'SoftClassRef', 'ItemCounts', 'StatsByName', 'VisitedMaps', "
       "'OnLabel', 'OnPing'].map(n => GetProperty(fx, n)).every(v => v === null)",
       "true"},
  });
  // Kinds that are not converted read as null without a warning.
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, NumbersAreWrittenWithTheEnginesConversions) {
  // The value is script source pasted into the call, so "'abc'" is a string and "2 ** 33" an
  // expression. read_back is the printed result of reading the property afterwards.
  struct Write {
    const char* property;
    const char* value;
    const char* read_back;
  };
  // Integers drop the fraction and keep the low bits: 130 in an int8 is 130 - 256 = -126, and 257
  // in a byte is 257 - 256 = 1. A float keeps the nearest value it can hold, so 0.1 reads back as
  // 0.10000000149011612. The uint64 rows are stored exactly but read back as doubles: -1 becomes
  // 2^64 - 1, which rounds to 2^64 and prints as 18446744073709552000.
  const Write writes[] = {
      {"Int64Value", "2 ** 33", "8589934592"},
      {"Int64Value", "2 ** 64", "0"},  // wraps modulo 2^64
      {"Int64Value", "'abc'", "0"},    // NaN converts to 0
      {"Int64Value", "3.9", "3"},
      {"Int64Value", "NaN", "0"},
      {"Int64Value", "-1", "-1"},
      {"Int32Value", "2 ** 33", "0"},  // the low 32 bits
      {"Int8Value", "130", "-126"},
      {"ByteValue", "257", "1"},
      {"UInt32Value", "-1", "4294967295"},
      {"UInt64Value", "2 ** 63", "9223372036854776000"},
      {"UInt64Value", "-1", "18446744073709552000"},
      {"FloatValue", "'abc'", "NaN"},
      {"FloatValue", "0.1", "0.10000000149011612"},
      {"DoubleValue", "'2.25'", "2.25"},
      {"TeamEnum", "1", "1"},
      {"RankEnum", "'x'", "0"},
      {"BigEnum", "2 ** 40 + 1", "1099511627777"},
      {"ByteEnum", "2.7", "2"},
  };
  for (const Write& w : writes) {
    // Names the row in a failure message, since the rows share the same two expectations.
    SCOPED_TRACE(std::string(w.property) + " = " + w.value);
    // Also "true" for text that is not a number: the result does not report a failed conversion.
    EXPECT_EQ(outcome(std::string("SetProperty(fx, '") + w.property + "', " + w.value + ")"), "true");
    EXPECT_EQ(outcome(std::string("GetProperty(fx, '") + w.property + "')"), w.read_back);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, BitfieldBoolsChangeOnlyTheirOwnBits) {
  // bFlagN is bit N, so 0x105 is 0x001 + 0x004 + 0x100. The mask keeps the ten flag bits and drops
  // the rest of the 32-bit word, which no flag here describes.
  EXPECT_EQ(flags() & 0x3FF, 0x105u);  // bFlag0, bFlag2 and bFlag8
  // flags is the whole masked word after the write, so a change to a neighbouring bit fails the
  // row as well.
  struct Write {
    const char* bit;
    const char* value;
    std::uint32_t flags;
  };
  // The rows build on each other from 0x105. Clearing bit 8 leaves 0x005, setting bit 1 gives
  // 0x007, setting bit 9 gives 0x207, and so on to 0x302. Values count by JavaScript truthiness:
  // 'yes' and {} set a bit, 0 and null clear it.
  const Write writes[] = {
      {"bFlag8", "false", 0x005}, {"bFlag1", "'yes'", 0x007}, {"bFlag9", "{}", 0x207},
      {"bFlag0", "0", 0x206},     {"bFlag2", "null", 0x202},  {"bFlag8", "1", 0x302},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(std::string(w.bit) + " = " + w.value);
    EXPECT_EQ(outcome(std::string("SetProperty(fx, '") + w.bit + "', " + w.value + ")"), "true");
    EXPECT_EQ(flags() & 0x3FF, w.flags);
  }
  // A whole-byte bool is the whole byte.
  EXPECT_EQ(outcome("SetProperty(fx, 'bWholeByte', false)"), "true");
  EXPECT_EQ(value<std::uint8_t>(L"bWholeByte"), 0);
  EXPECT_EQ(outcome("SetProperty(fx, 'bWholeByte', 'x')"), "true");
  // The test asks only for a nonzero byte and leaves open which one means true.
  EXPECT_NE(value<std::uint8_t>(L"bWholeByte"), 0);
}

TEST_P(FixtureValues, TextsAreWrittenAsTheEngineKeepsThem) {
  // The order matters: the Symbol row expects "made" from the row above it, and the empty string
  // must be the last write to StringValue for the storage check below. A string ends at its first
  // zero character, so 'cut\0here' is stored as "cut". Null has a text form and is written as
  // "null", while a symbol has none.
  expect_outcomes({
      {"SetProperty(fx, 'StringValue', 42) && GetProperty(fx, 'StringValue')", "42"},
      {"SetProperty(fx, 'StringValue', 'h\\u00e9llo \\u{1F600}') && GetProperty(fx, 'StringValue') === "
       "'h\\u00e9llo \\u{1F600}'",
       "true"},
      {"SetProperty(fx, 'StringValue', 'cut\\0here') && GetProperty(fx, 'StringValue')", "cut"},
      {"SetProperty(fx, 'StringValue', {toString() { return 'made'; }}) && GetProperty(fx, 'StringValue')", "made"},
      {"SetProperty(fx, 'StringValue', Symbol()) && GetProperty(fx, 'StringValue')", "made"},  // no text: kept
      {"SetProperty(fx, 'StringValue', '') && GetProperty(fx, 'StringValue') === ''", "true"},
      {"SetProperty(fx, 'NameValue', 'A_Name_Never_Seen') && GetProperty(fx, 'NameValue')", "A_Name_Never_Seen"},
      {"SetProperty(fx, 'NameValue', 'Player_7') && GetProperty(fx, 'NameValue')", "Player_7"},
      {"SetProperty(fx, 'TextValue', 'New text') && GetProperty(fx, 'TextValue')", "New text"},
      {"SetProperty(fx, 'TextValue', null) && GetProperty(fx, 'TextValue')", "null"},
      // ANSI strings are read only.
      {"SetProperty(fx, 'AnsiValue', 'changed') && GetProperty(fx, 'AnsiValue')", "ansi text"},
  });
  EXPECT_EQ(value<FString>(L"StringValue").GetCharArray().Num(), 0) << "an empty string has no storage";
  // A string whose header counts only the terminator reads as empty.
  TArray<TCHAR>& characters = value<FString>(L"StringValue").GetCharArray();
  // Now the count is 1 although there is no text. A reader that took the count for the length
  // would return a string holding one zero character.
  characters.Add(u'\0');
  EXPECT_EQ(outcome("GetProperty(fx, 'StringValue') === ''"), "true");
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, ObjectAndInterfaceWrites) {
  UObject* hero = demo->character_object;
  UObject* chest = demo->chests[1];
  // Scripts can use the name chest only after this call.
  expose("chest", chest);
  EXPECT_EQ(outcome("SetProperty(fx, 'ObjectRef', chest)"), "true");
  EXPECT_EQ(value<UObject*>(L"ObjectRef"), chest);
  // Anything but a live wrapper or null leaves the pointer in place.
  for (const char* other : {"5", "'x'", "({})", "undefined", "Symbol()"}) {
    SCOPED_TRACE(other);
    // The write still reports "true", so only the pointer shows that nothing was stored. Note that
    // undefined is in this list: it does not clear the reference as null does.
    EXPECT_EQ(outcome(std::string("SetProperty(fx, 'ObjectRef', ") + other + ")"), "true");
    EXPECT_EQ(value<UObject*>(L"ObjectRef"), chest);
  }
  EXPECT_EQ(outcome("SetProperty(fx, 'ObjectRef', null)"), "true");
  EXPECT_EQ(value<UObject*>(L"ObjectRef"), nullptr);
  EXPECT_EQ(outcome("GetProperty(fx, 'ObjectRef')"), "null");
  EXPECT_EQ(outcome("SetProperty(fx, 'ClassRef', chest.GetClass())"), "true");
  EXPECT_EQ(value<UObject*>(L"ClassRef"), chest->GetClass());

  // Matches the layout of the engine's script interface, object pointer first and interface
  // pointer second. The order must stay, because value reads the property's memory as this struct.
  struct InterfaceValue {
    UObject* object;
    void* interface;
  };
  // The interface half is cleared by every write, also when an object is given.
  EXPECT_EQ(outcome("SetProperty(fx, 'InterfaceRef', hero)"), "true");
  EXPECT_EQ(value<InterfaceValue>(L"InterfaceRef").object, hero);
  EXPECT_EQ(value<InterfaceValue>(L"InterfaceRef").interface, nullptr);
  // Fills both halves, so that a write clearing just one of them is noticed. The second pointer
  // only has to be non-null and is never used as an interface.
  value<InterfaceValue>(L"InterfaceRef") = {chest, chest};
  EXPECT_EQ(outcome("SetProperty(fx, 'InterfaceRef', 5)"), "true");
  // Differs from ObjectRef, which keeps its pointer when given 5: here a value that is no object
  // empties the reference.
  EXPECT_EQ(value<InterfaceValue>(L"InterfaceRef").object, nullptr);
  EXPECT_EQ(value<InterfaceValue>(L"InterfaceRef").interface, nullptr);
  EXPECT_TRUE(logged().empty());
}

// A reference holds objects of its class only: the game takes whatever it finds there for one, and
// would crash on the first use of a field the stored object does not have.
TEST_P(FixtureValues, AReferenceRefusesAnObjectOfAnotherClass) {
  UObject* hero = demo->character_object;
  UObject* chest = demo->chests[1];
  expose("chest", chest);
  // Written straight to memory, past the conversion under test, so that the objects to be kept are
  // known whatever the conversion does.
  value<UObject*>(L"ObjectRef") = chest;
  value<UObject*>(L"ClassRef") = chest->GetClass();
  struct InterfaceValue {
    UObject* object;
    void* interface;
  };
  value<InterfaceValue>(L"InterfaceRef") = {hero, nullptr};
  // kept is the pointer that must still be there after the refused write.
  struct Case {
    const char* write;
    const wchar_t* property;
    UObject* kept;
  };
  // Both a wrong class and a wrong kind of object are covered: chest is a live object but not a
  // class, so ClassRef refuses it. InterfaceRef keeps hero when given fx, although a plain number
  // would have emptied it.
  const Case cases[] = {
      {"SetProperty(fx, 'ObjectRef', fx)", L"ObjectRef", chest},                       // the fixture is no actor
      {"SetProperty(fx, 'ClassRef', fx.GetClass())", L"ClassRef", chest->GetClass()},  // no actor class
      {"SetProperty(fx, 'ClassRef', chest)", L"ClassRef", chest->GetClass()},          // an object, not a class
      {"SetProperty(fx, 'InterfaceRef', fx)", L"InterfaceRef", hero},                  // does not implement it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    // A refusal is not reported to the script.
    EXPECT_EQ(outcome(c.write), "true");
    // Works for InterfaceRef too, because the object pointer is the first half of the interface
    // value.
    EXPECT_EQ(value<UObject*>(c.property), c.kept);
  }
  // Objects of the class or of a class below it are stored.
  EXPECT_EQ(outcome("SetProperty(fx, 'ObjectRef', hero) && GetProperty(fx, 'ObjectRef').GetName()"),
            platform::to_narrow(hero->GetName()));
  EXPECT_EQ(outcome("SetProperty(fx, 'InterfaceRef', chest)"), "true");
  EXPECT_EQ(value<InterfaceValue>(L"InterfaceRef").object, chest);
  // An array element of another class keeps the element that was there, like an element that
  // does not convert.
  EXPECT_EQ(outcome("SetProperty(fx, 'ObjectArray', [hero, hero]) && SetProperty(fx, 'ObjectArray', [chest, fx]) && "
                    "GetProperty(fx, 'ObjectArray').map(o => o && o.GetName()).join()"),
            platform::to_narrow(chest->GetName() + L"," + hero->GetName()));
}

TEST_P(FixtureValues, StructWritesKeepWhatTheObjectLacks) {
  // The rows add up: X stays 7 from the first one on. Names must match in case, so y does not
  // reach Y, and the indexes of an array match no member, which leaves only its Z. A member that
  // is present but undefined counts as missing, so Agility stays 4, while '12' converts to 12 and
  // 2.5 is cut to 2. Nested structs follow the same rule: {Level: 9} leaves the other Stats alone.
  expect_outcomes({
      {"SetProperty(fx, 'Location', {X: 7}) && JSON.stringify(GetProperty(fx, 'Location'))",
       "{\"X\":7,\"Y\":-2.5,\"Z\":100}"},
      {"SetProperty(fx, 'Location', {Q: 1, y: 5}) && JSON.stringify(GetProperty(fx, 'Location'))",
       "{\"X\":7,\"Y\":-2.5,\"Z\":100}"},
      {"SetProperty(fx, 'Location', 5) && JSON.stringify(GetProperty(fx, 'Location'))",
       "{\"X\":7,\"Y\":-2.5,\"Z\":100}"},
      {"SetProperty(fx, 'Location', Object.assign([1, 2], {Z: 3})) && JSON.stringify(GetProperty(fx, 'Location'))",
       "{\"X\":7,\"Y\":-2.5,\"Z\":3}"},
      {"SetProperty(fx, 'Loadout', {Stats: {Level: 9}, Items: ['Axe']}) && "
       "JSON.stringify(GetProperty(fx, 'Loadout'))",
       "{\"Name\":\"Ranger\",\"Stats\":{\"Strength\":6,\"Agility\":2,\"Level\":9,\"CritChance\":0.5},"
       "\"Items\":[\"Axe\"],\"Spawn\":{\"X\":10,\"Y\":20,\"Z\":30}}"},
      {"SetProperty(fx, 'Stats', {Strength: '12', Agility: undefined, Level: 2.5}) && "
       "JSON.stringify(GetProperty(fx, 'Stats'))",
       "{\"Strength\":12,\"Agility\":4,\"Level\":2,\"CritChance\":0.25}"},
      // Inherited members of the script object count.
      {"SetProperty(fx, 'Stats', Object.create({Agility: 40})) && GetProperty(fx, 'Stats').Agility", "40"},
  });
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, ArraysShrinkAndGrowByTheEnginesRules) {
  const std::size_t int_size = sizeof(std::int32_t);
  const FScriptArray& ints = array(L"IntArray");
  // Copied before the first write, because ints follows the live array and its Max changes later
  // in this test.
  const std::int32_t first_capacity = ints.Max();
  ASSERT_GE(first_capacity, 5);
  // Shrinking to 2 keeps the storage (little slack); the elements are exactly the script's.
  EXPECT_EQ(outcome("SetProperty(fx, 'IntArray', [1, 2]) && JSON.stringify(GetProperty(fx, 'IntArray'))"), "[1,2]");
  EXPECT_EQ(ints.Num(), 2);
  // Five elements cut to two leave little slack, so the block stays. The later case with
  // ThousandInts shows the other side of the rule.
  EXPECT_EQ(ints.Max(), first_capacity);
  // Growing past the capacity: N + 3N/8 + 16 elements, as the allocator would size them.
  EXPECT_EQ(outcome("SetProperty(fx, 'IntArray', Array.from({length: 20}, (_, i) => i)) && "
                    "GetProperty(fx, 'IntArray').join()"),
            "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19");
  // In whole numbers 3 * 20 / 8 is 7, so the request is 20 + 7 + 16 = 43 elements, or 172 bytes.
  // The allocator rounds that up, and the capacity counts the rounded size.
  const std::size_t grown = FMemory::QuantizeSize((20 + 3 * 20 / 8 + 16) * int_size, alignof(std::int32_t)) / int_size;
  EXPECT_EQ(ints.Max(), static_cast<std::int32_t>(grown));
  // Checks the block itself, so that Max cannot promise more room than was allocated.
  EXPECT_EQ(FMemory::GetAllocSize(const_cast<void*>(ints.GetData())), grown * int_size);
  // Much slack, more than 64 elements of it: cut to fit.
  EXPECT_EQ(outcome("SetProperty(fx, 'ThousandInts', [7])"), "true");
  const FScriptArray& thousand = array(L"ThousandInts");
  EXPECT_EQ(thousand.Num(), 1);
  // One element is left of a thousand, so the slack is at least 999 elements. Cutting to fit asks
  // for 4 bytes, without the minimum of four elements that a first allocation has.
  EXPECT_EQ(thousand.Max(), static_cast<std::int32_t>(FMemory::QuantizeSize(int_size, 4) / int_size));
  // Emptied: no storage at all.
  EXPECT_EQ(outcome("SetProperty(fx, 'IntArray', []) && GetProperty(fx, 'IntArray').length"), "0");
  EXPECT_EQ(ints.Max(), 0);
  // The block is given back, so the next write counts as a first allocation.
  EXPECT_EQ(ints.GetData(), nullptr);
  // A first allocation takes what is needed, at least 4.
  EXPECT_EQ(outcome("SetProperty(fx, 'IntArray', [9])"), "true");
  // One element is written but four are requested, 16 bytes before rounding.
  EXPECT_EQ(ints.Max(), static_cast<std::int32_t>(FMemory::QuantizeSize(4 * int_size, 4) / int_size));
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, RemovedElementsAreDestroyedAndNewOnesInitialised) {
  const auto& strings = value<TArray<FString>>(L"StringArray");
  // Gives the size of the allocated block that holds the characters, which can be more than the
  // text needs. Dereferencing an FString yields its character pointer.
  auto storage = [](const FString& s) { return FMemory::GetAllocSize(const_cast<TCHAR*>(*s)); };
  // Both sizes are taken before the write, since the blocks they describe are gone after it.
  const std::size_t alpha = storage(strings[0]);
  const std::size_t beta = storage(strings[1]);
  // The sum below works only if nothing but the two strings changes the engine allocator's total
  // during the script call.
  const std::size_t before = FMemory::GetAllocatedBytes();
  // "alpha" is written again into element 0 (its storage is made anew); "beta" is destroyed.
  EXPECT_EQ(outcome("SetProperty(fx, 'StringArray', ['alpha'])"), "true");
  // Stops the test here if the count is wrong, because element 0 is read next.
  ASSERT_EQ(strings.Num(), 1);
  // Both old blocks go and one new block comes. If "beta" were dropped without being destroyed,
  // the total would be too high by its size. The array's own block does not appear in the sum, as
  // shrinking from two to one keeps it.
  EXPECT_EQ(FMemory::GetAllocatedBytes(), before - beta - alpha + storage(strings[0]));
  // Holes and undefined become the text "undefined".
  EXPECT_EQ(outcome("SetProperty(fx, 'StringArray', [, 'b', undefined]) && GetProperty(fx, 'StringArray').join()"),
            "undefined,b,undefined");
  // Texts are not zero-constructible: new elements are initialised by their property.
  EXPECT_EQ(outcome("SetProperty(fx, 'TextArray', ['a', 'b', 'c']) && GetProperty(fx, 'TextArray').join()"), "a,b,c");
  // Struct elements are written member by member; what an element object lacks keeps its value.
  EXPECT_EQ(outcome("SetProperty(fx, 'LoadoutArray', [{Name: 'Scout 2'}, {Name: 'New'}]) && "
                    "GetProperty(fx, 'LoadoutArray').map(l => l.Name + ':' + l.Stats.Strength + ':' + l.Items.length)"
                    ".join()"),
            "Scout 2:9:2,New:0:0");
  // Doubles an array of each kind with its own elements, so the new half has to be initialised
  // before it is written. The values come from a read, which means wrappers and struct objects
  // made by GetProperty must be accepted by SetProperty.
  for (const char* kind : {"Bool", "Name", "Enum", "Object", "Struct", "Double"}) {
    SCOPED_TRACE(kind);
    // The name carries its own quotes, ready to be pasted into the script as a string literal.
    const std::string name = std::string("'") + kind + "Array'";
    EXPECT_EQ(outcome("(a => SetProperty(fx, " + name + ", a.concat(a)) && GetProperty(fx, " + name +
                      ").length === 2 * a.length)(GetProperty(fx, " + name + "))"),
              "true");
  }
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, OversizedAndNonArrayValuesLeaveTheArrayAlone) {
  const FScriptArray& ints = array(L"IntArray");
  // An equal pointer afterwards shows that the storage was not even reallocated, which the count
  // alone would not tell.
  const void* data = ints.GetData();
  struct Refused {
    const char* value;
    const char* log;  // the warning, or null for none
  };
  // The limit looks at the length the value reports, before elements are written: the second array
  // has no elements and the proxy claims -1. An object with a length and indexes is still no
  // array, so it is ignored without a warning, like text, numbers and null.
  const Refused refused[] = {
      {"new Array(4097).fill(1)",
       "3 [Ostrel.JavaScript] jsvalue_to_property: refusing to write oversized array "
       "(4097 elements)\n"},
      {"(a => (a.length = 100000, a))([])",
       "3 [Ostrel.JavaScript] jsvalue_to_property: refusing to write oversized "
       "array (100000 elements)\n"},
      {"new Proxy([], {get: (t, k) => k === 'length' ? -1 : undefined})",
       "3 [Ostrel.JavaScript] jsvalue_to_property: refusing to write oversized array (-1 elements)\n"},
      {"({length: 2, 0: 1, 1: 2})", nullptr},
      {"'12'", nullptr},
      {"7", nullptr},
      {"null", nullptr},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.value);
    // Drops the lines of the row before, so the comparison below sees this row's log alone.
    capture.clear();
    EXPECT_EQ(outcome(std::string("SetProperty(fx, 'IntArray', ") + r.value + ")"), "true");
    // Five is the starting count, and it holds for the next row only because none of the rows
    // writes anything.
    EXPECT_EQ(ints.Num(), 5);
    EXPECT_EQ(ints.GetData(), data);
    EXPECT_EQ(logged(), r.log ? std::vector<std::string>{r.log} : std::vector<std::string>{});
  }
  // 4096 elements is the most a script may write, through a proxy of an array too.
  EXPECT_EQ(outcome("SetProperty(fx, 'IntArray', new Array(4096).fill(3)) && GetProperty(fx, 'IntArray').length"),
            "4096");
  // A proxy that wraps a real array counts as an array in JavaScript, so its elements are written,
  // and 4096 elements shrink to two.
  EXPECT_EQ(outcome("SetProperty(fx, 'IntArray', new Proxy([4, 5], {})) && GetProperty(fx, 'IntArray').join()"), "4,5");
}

TEST_P(FixtureValues, FixedSizeArraysAndUnconvertedKindsKeepTheirValues) {
  EXPECT_EQ(outcome("SetProperty(fx, 'FixedScores', 99)"), "true");
  // The four scores lie one after another from the property's address, which is how the test sees
  // the elements that scripts cannot reach.
  const auto* scores = static_cast<const std::int32_t*>(address(L"FixedScores"));
  // Only the first element takes the 99. A write over the full array would have changed 20, 30 and
  // 40 as well.
  EXPECT_EQ((std::vector<std::int32_t>{scores[0], scores[1], scores[2], scores[3]}),
            (std::vector<std::int32_t>{99, 20, 30, 40}));
  for (const char* name : {"WeakRef", "SoftRef", "LazyRef", "ItemCounts", "VisitedMaps", "OnLabel", "OnPing"}) {
    SCOPED_TRACE(name);
    // Kept in a variable because c_str is used twice below and must point to living text.
    const std::wstring wide = platform::to_wide(name);
    const auto* bytes = static_cast<const std::uint8_t*>(address(wide.c_str()));
    // A copy of the raw bytes, as long as the property says one element is. The test needs no
    // knowledge of how these kinds are laid out.
    const std::vector<std::uint8_t> before(bytes, bytes + property(wide.c_str())->GetElementSize());
    // Null is the value that clears an object reference, so it is the one to try here: these kinds
    // accept the call and ignore it.
    EXPECT_EQ(outcome(std::string("SetProperty(fx, '") + name + "', null)"), "true");
    EXPECT_EQ(std::memcmp(before.data(), bytes, before.size()), 0);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_P(FixtureValues, JsonTextOfEveryKind) {
  EXPECT_EQ(json(L"StringValue"), "\"Hello, \\\"world\\\"\\t!\"");
  EXPECT_EQ(json(L"NameValue"), "\"FixtureName\"");
  EXPECT_EQ(json(L"TextValue"), "\"Fixture text\"");
  EXPECT_EQ(json(L"Int64Value"), "8589934592");
  // The text is made from the integer, so the digits are exact: 2^63 + 2048 = 9223372036854777856.
  // A script would see it as a rounded double.
  EXPECT_EQ(json(L"UInt64Value"), "9223372036854777856");
  EXPECT_EQ(json(L"ByteValue"), "200");
  EXPECT_EQ(json(L"FloatValue"), "2");
  // JSON text keeps six significant digits, while scripts get 3.141592653589793 from the same
  // property.
  EXPECT_EQ(json(L"DoubleValue"), "3.14159");
  EXPECT_EQ(json(L"bFlag8"), "true");
  EXPECT_EQ(json(L"TeamEnum"), "2");
  EXPECT_EQ(json(L"BigEnum"), "1099511627776");
  // An object is written as its full path, not as the short name that GetName gives scripts.
  EXPECT_EQ(json(L"ObjectRef"), "\"/Game/Maps/Lobby.Lobby:PersistentLevel.DemoCharacter_0\"");
  EXPECT_EQ(json(L"Stats"), "{\"Strength\":3,\"Agility\":4,\"Level\":5,\"CritChance\":0.25}");
  EXPECT_EQ(json(L"Loadout"),
            "{\"Name\":\"Ranger\",\"Stats\":{\"Strength\":6,\"Agility\":2,\"Level\":3,\"CritChance\":0.5},"
            "\"Items\":[\"Bow\",\"Arrows\"],\"Spawn\":{\"X\":10,\"Y\":20,\"Z\":30}}");
  EXPECT_EQ(json(L"IntArray"), "[1,2,3,4,5]");
  EXPECT_EQ(json(L"StructArray"),
            "[{\"Strength\":10,\"Agility\":0,\"Level\":1,\"CritChance\":0.125},"
            "{\"Strength\":20,\"Agility\":1,\"Level\":2,\"CritChance\":0.125}]");
  // 32 elements of an array, no mark for the rest.
  std::string first32 = "[";
  // Builds 0 to 31 with a comma before each number but the first.
  for (int i = 0; i < 32; ++i) first32 += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(json(L"ThousandInts"), first32 + "]");
  // Kinds without a JSON form fail as the text null; a null object is null and succeeds.
  for (const wchar_t* name : {L"AnsiValue", L"InterfaceRef", L"WeakRef", L"SoftRef", L"ItemCounts", L"OnPing"})
    EXPECT_EQ(json(name, false), "null");
  // Cleared in memory, so this case does not depend on how a script write treats null.
  value<UObject*>(L"ObjectRef") = nullptr;
  EXPECT_EQ(json(L"ObjectRef"), "null");
  // The five escapes, and nothing else escaped.
  EXPECT_EQ(outcome("SetProperty(fx, 'StringValue', 'a\\tb\\nc\\rd\"e\\\\f\\u0001g\\u00e9')"), "true");
  // The character with code 1 goes out as a raw byte and the accented letter as its two UTF-8
  // bytes, c3 a9. Code that parses this text must accept control characters inside strings.
  EXPECT_EQ(json(L"StringValue"), "\"a\\tb\\nc\\rd\\\"e\\\\f\x01g\xc3\xa9\"");
}

TEST_P(FixtureValues, StringListsOfStringNameAndTextArrays) {
  // Starts with an entry so that a call that appends instead of replacing would fail. The same
  // list is passed on from call to call for the same reason.
  std::vector<std::wstring> list{L"left over"};
  EXPECT_TRUE(JSScript::property_to_string_list(property(L"StringArray"), address(L"StringArray"), list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"alpha", L"beta"}));
  EXPECT_TRUE(JSScript::property_to_string_list(property(L"NameArray"), address(L"NameArray"), list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"One", L"Two"}));
  EXPECT_TRUE(JSScript::property_to_string_list(property(L"TextArray"), address(L"TextArray"), list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"First text", L"Second text"}));
  for (const wchar_t* other : {L"IntArray", L"StructArray", L"StringValue"}) {
    // A refused kind also empties the list: the first one, IntArray, meets the two texts left by
    // TextArray.
    EXPECT_FALSE(JSScript::property_to_string_list(property(other), address(other), list));
    EXPECT_TRUE(list.empty());
  }
  EXPECT_EQ(outcome("SetProperty(fx, 'StringArray', Array.from({length: 40}, (_, i) => 's' + i))"), "true");
  EXPECT_TRUE(JSScript::property_to_string_list(property(L"StringArray"), address(L"StringArray"), list));
  // The list stops at 32 of the 40 strings, so its last entry is s31. The assertion guards the
  // index used next.
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list[31], L"s31");
  EXPECT_EQ(outcome("SetProperty(fx, 'StringArray', [])"), "true");
  // An empty array of a supported kind succeeds with an empty list. Only the return value tells it
  // apart from a refused kind.
  EXPECT_TRUE(JSScript::property_to_string_list(property(L"StringArray"), address(L"StringArray"), list));
  EXPECT_TRUE(list.empty());
}

// 4.24 and 4.25 sit on either side of the change from properties that are UObjects to FField, so a
// mistake in choosing the layout shows up at that border.
INSTANTIATE_TEST_SUITE_P(Versions, FixtureValues,
                         ::testing::Values(EngineVersion{4, 22}, EngineVersion{4, 24}, EngineVersion{4, 25},
                                           EngineVersion{5, 0}, EngineVersion{5, 3}),
                         testsupport::version_name);
