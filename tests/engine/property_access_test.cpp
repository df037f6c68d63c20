// GetProperty, SetProperty, their path forms and ApplyObjectPatch, called by scripts on the demo
// fixture: argument checks, path resolution, patches.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/demo_engine_fixture.h"

using testsupport::DemoEngineFixture;
using testsupport::EngineVersion;

namespace {

// Calls the property functions from scripts on the demo objects, for two engine versions, and
// compares each outcome as text. Most tests are tables run from top to bottom on one world, so a
// write in one row is seen by the rows after it. The functions have two ways to refuse: wrong
// arguments throw, while a name or path that leads nowhere gives null, false or a failed count.
// The last test runs a complete example script and checks its log lines and its effect on the
// character.
class PropertyAccess : public DemoEngineFixture, public ::testing::WithParamInterface<EngineVersion> {
 protected:
  void SetUp() override { start_demo(GetParam()); }
};

struct Case {
  // A row that joins a write and a read with && shows the read only if the write returned true;
  // otherwise its text is "false".
  const char* expression;
  const char* expected;
};

}  // namespace

TEST_P(PropertyAccess, ArgumentsAreCheckedInOrder) {
  // Rows with two bad arguments settle the order: GetProperty(1, Symbol()) blames the first one. A
  // name whose conversion throws, from a Symbol or a toString that fails, gets the function's
  // message and not the original error. The Path forms report under the plain names.
  const Case cases[] = {
      {"GetProperty()", "TypeError: GetProperty requires 2 arguments: uobject, propertyName"},
      {"GetProperty(fx)", "TypeError: GetProperty requires 2 arguments: uobject, propertyName"},
      {"GetProperty(1, Symbol())", "TypeError: First argument must be a UObject"},
      {"GetProperty({}, 'Int32Value')", "TypeError: First argument must be a UObject"},
      {"GetProperty(fx, Symbol())", "TypeError: Second argument must be a property name string"},
      {"GetProperty(fx, {toString() { throw new Error('no'); }})",
       "TypeError: Second argument must be a property name string"},
      {"GetPropertyPath(fx)", "TypeError: GetProperty requires 2 arguments: uobject, propertyName"},
      {"SetProperty(fx, 'Int32Value')", "TypeError: SetProperty requires 3 arguments: uobject, propertyName, value"},
      {"SetProperty(null, 'Int32Value', 1)", "TypeError: First argument must be a UObject"},
      {"SetProperty(fx, Symbol(), 1)", "TypeError: Second argument must be a property name string"},
      {"SetPropertyPath(fx, 'a')", "TypeError: SetProperty requires 3 arguments: uobject, propertyName, value"},
      {"ApplyObjectPatch(fx)", "TypeError: ApplyObjectPatch requires 2 arguments: uobject, patchObject"},
      {"ApplyObjectPatch(5, 5)", "TypeError: First argument must be a UObject"},
      {"ApplyObjectPatch(fx, 5)", "TypeError: Second argument must be an object"},
      {"ApplyObjectPatch(fx, 'Int32Value')", "TypeError: Second argument must be an object"},
      {"ApplyObjectPatch(fx, null)", "TypeError: Second argument must be an object"},
      {"ApplyObjectPatch(fx, new Proxy({}, {ownKeys() { throw new Error('no'); }}))",
       "InternalError: ApplyObjectPatch could not enumerate patch object"},
      // A number names the property of its text.
      {"GetProperty(fx, 12)", "null"},
      {"[GetProperty.length, SetProperty.length, GetPropertyPath.length, SetPropertyPath.length, "
       "ApplyObjectPatch.length].join()",
       "2,3,2,3,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  // Argument errors reach the script as exceptions and leave nothing in the log.
  EXPECT_TRUE(logged().empty());
}

TEST_P(PropertyAccess, PathsDescendIntoStructsOnly) {
  // A path is split at its dots, and an empty segment makes it fail, except for one after a final
  // dot: 'Stats.' reads Stats, but 'Stats.Strength..' still holds an empty segment and gives null.
  // Reads of original values come before the writes, as with Loadout.Stats.Level, which is 3 at
  // first and 11 later. Text that is no number counts as a successful write and stores NaN in a
  // float.
  const Case cases[] = {
      {"GetProperty(fx, 'Stats.Strength')", "3"},
      {"GetPropertyPath(fx, 'Stats.Strength')", "3"},
      {"GetProperty(fx, 'Loadout.Stats.Level')", "3"},
      {"GetProperty(fx, 'Loadout.Spawn.Z')", "30"},
      {"GetProperty(fx, 'Stats.')", "[object Object]"},  // a trailing dot adds no segment
      {"GetProperty(fx, 'Int32Value.')", "-320000"},
      {"GetProperty(fx, '')", "null"},
      {"GetProperty(fx, '.')", "null"},
      {"GetProperty(fx, '.Stats')", "null"},
      {"GetProperty(fx, 'Stats..Strength')", "null"},
      {"GetProperty(fx, 'Stats.Strength..')", "null"},
      {"GetProperty(fx, 'Nope')", "null"},
      {"GetProperty(fx, 'Stats.Nope')", "null"},
      {"GetProperty(fx, 'Stats.Strength.Deeper')", "null"},
      {"GetProperty(fx, 'ObjectRef.Health')", "null"},  // object pointers are not followed
      {"GetProperty(fx, 'IntArray.0')", "null"},        // nor are arrays indexed
      {"GetProperty(fx, 'LoadoutArray.0.Name')", "null"},
      {"GetProperty(fx, 'None')", "null"},
      {"GetProperty(hero, 'Stats.Agility')", "7"},
      {"GetProperty(hero, 'Health')", "100"},
      {"GetProperty(hero, 'Inventory').join()", "Sword,Shield,Potion"},
      {"SetPropertyPath(fx, 'Loadout.Stats.Level', 11) && GetProperty(fx, 'Loadout.Stats.Level')", "11"},
      {"SetProperty(fx, 'Loadout.Items', ['a']) && GetPropertyPath(fx, 'Loadout').Items.join()", "a"},
      {"SetProperty(fx, 'Nope', 1)", "false"},
      {"SetProperty(fx, '', 1)", "false"},
      {"SetProperty(fx, 'Stats..Level', 1)", "false"},
      {"SetProperty(fx, 'ObjectRef.Health', 1)", "false"},
      {"SetProperty(fx, 'FloatValue', 'abc') && GetProperty(fx, 'FloatValue')", "NaN"},
      // Writable whatever the property's flags say.
      {"SetProperty(fx, 'OldScore_DEPRECATED', 1) && GetProperty(fx, 'OldScore_DEPRECATED')", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  EXPECT_TRUE(logged().empty()) << "unresolved paths are not errors";
}

TEST_P(PropertyAccess, NamesAreLookedUpWithoutBeingAdded) {
  // Unreal's name table only grows, so if a lookup added its name, every misspelled property in a
  // script would stay there for good. The names used below must appear nowhere else, or the
  // unchanged size would prove nothing.
  const std::uint32_t names = FName::TableSize();
  EXPECT_EQ(outcome("GetProperty(fx, 'SomeNameNobodyUses_12345')"), "null");
  EXPECT_EQ(outcome("SetProperty(fx, 'Stats.AnotherUnknownName', 1)"), "false");
  EXPECT_EQ(outcome("ApplyObjectPatch(fx, {YetAnotherUnknownName: 1}).failed"), "1");
  EXPECT_EQ(FName::TableSize(), names);
}

TEST_P(PropertyAccess, PatchesCountWhatTheyApplied) {
  // In the first row Int32Value is applied, Nope fails, and Int8Value, being undefined, counts as
  // neither, which gives 1 and 1. __success means that nothing failed, so an empty patch succeeds.
  // The array [1] fails twice, for "0" and "length". Int16Value sits on the prototype and is not
  // applied, so it still reads -1600.
  const Case cases[] = {
      {"JSON.stringify(ApplyObjectPatch(fx, {Int32Value: 5, Nope: 1, Int8Value: undefined}))",
       "{\"applied\":1,\"failed\":1,\"__success\":false}"},
      {"JSON.stringify(ApplyObjectPatch(fx, {}))", "{\"applied\":0,\"failed\":0,\"__success\":true}"},
      {"JSON.stringify(ApplyObjectPatch(fx, {'Stats.Level': 8, 'Loadout.Name': 'Patched'}))",
       "{\"applied\":2,\"failed\":0,\"__success\":true}"},
      {"GetProperty(fx, 'Stats.Level') + ' ' + GetProperty(fx, 'Loadout.Name')", "8 Patched"},
      // Own names only, non-enumerable ones included, symbols left out.
      {"JSON.stringify(ApplyObjectPatch(fx, Object.defineProperty(Object.create({Int16Value: 1}), 'Int8Value', "
       "{value: 3, enumerable: false})))",
       "{\"applied\":1,\"failed\":0,\"__success\":true}"},
      {"GetProperty(fx, 'Int8Value') + ' ' + GetProperty(fx, 'Int16Value')", "3 -1600"},
      {"ApplyObjectPatch(fx, {[Symbol()]: 1, UInt16Value: 9}).applied", "1"},
      // An array's own names are its indices and its length.
      {"JSON.stringify(ApplyObjectPatch(fx, [1]))", "{\"applied\":0,\"failed\":2,\"__success\":false}"},
      // A value whose getter throws fails its entry; a function is an object written as one.
      {"JSON.stringify(ApplyObjectPatch(fx, {get Int32Value() { throw new Error('no'); }, Stats: () => 1}))",
       "{\"applied\":1,\"failed\":1,\"__success\":false}"},
      // Integer-like names first, ascending, then the others in insertion order.
      {"(() => { const order = []; const p = {}; for (const k of ['b', '2', 'a', '1']) Object.defineProperty(p, k, "
       "{get() { order.push(k); return 0; }, enumerable: true}); ApplyObjectPatch(fx, p); return order.join(); })()",
       "1,2,b,a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
}

TEST_P(PropertyAccess, SafeModeDoesNotStopThem) {
  // Set directly on the engine, without tripping anything first. Reads, writes and patches must
  // all still work.
  engine->breakers.safe_mode = true;
  EXPECT_EQ(outcome("SetProperty(fx, 'Int32Value', 4) && GetProperty(fx, 'Int32Value')"), "4");
  EXPECT_EQ(outcome("ApplyObjectPatch(fx, {Int32Value: 6}).applied"), "1");
}

TEST_P(PropertyAccess, AStaleWrapperIsNoUObject) {
  UObject* chest = demo->chests[0];
  // The wrapper is made while the chest is alive, and the read that follows shows that it worked
  // before the object was destroyed.
  expose("chest", chest);
  EXPECT_EQ(outcome("GetProperty(chest, 'Gold')"), "50");
  simhost::DestroyObject(chest);
  // Drops earlier lines so that the log can be checked for exactly one entry.
  capture.clear();
  // The wrapper is judged when it is used: with its object gone it gets the same error as a number
  // or a plain object would.
  EXPECT_EQ(outcome("GetProperty(chest, 'Gold')"), "TypeError: First argument must be a UObject");
  EXPECT_EQ(outcome("SetProperty(chest, 'Gold', 1)"), "TypeError: First argument must be a UObject");
  EXPECT_EQ(outcome("ApplyObjectPatch(chest, {Gold: 1})"), "TypeError: First argument must be a UObject");
  // The stale pointer is logged once: the wrapper is empty from then on.
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find("get_uobject: pointer"), std::string::npos);
  // A method called on the emptied wrapper fails too, with the message for an invalid object and
  // not the one for a wrong argument.
  EXPECT_EQ(outcome("chest.GetName()"), "TypeError: Invalid UObject");
}

INSTANTIATE_TEST_SUITE_P(Versions, PropertyAccess, ::testing::Values(EngineVersion{4, 22}, EngineVersion{5, 3}),
                         testsupport::version_name);

namespace {

// Separate from the suite above because the example needs only one run, on the fixture's default
// version.
class PropertiesExample : public DemoEngineFixture {
 protected:
  void SetUp() override { start_demo(); }
};

}  // namespace

// The example mod, run against the demo character (object search is stood in for by a function
// that returns it).
TEST_F(PropertiesExample, ChangesTheDemoCharacterAndSaysWhatItDid) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/examples/mods/properties/js/main.js");
  // Without this check a missing file would give an empty script, and the failure would show only
  // as missing log lines.
  ASSERT_TRUE(file);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  expose("demo_character", demo->character_object);
  // Must be in place before the script runs, because the script looks its character up by this
  // name; any other name gives null.
  eval("globalThis.FindFirstOf = (name) => name === 'DemoCharacter' ? demo_character : null;");
  eval(source);
  // The whole log is compared, so an extra line or a changed order fails as well. CritChance is a
  // 32-bit float that becomes a double in the script, which is why 0.05 prints with its long tail.
  const std::vector<std::string> expected = {
      "1 [Ostrel.JavaScript] properties: Vorlin has 100 of 100 health\n",
      "1 [Ostrel.JavaScript] properties: health set to 75\n",
      "1 [Ostrel.JavaScript] properties: level 1 -> 2, stats {\"Strength\":10,\"Agility\":7,\"Level\":2,"
      "\"CritChance\":0.05000000074505806}\n",
      "1 [Ostrel.JavaScript] properties: inventory: Sword, Potion, Lantern, Rope\n",
      "1 [Ostrel.JavaScript] properties: team: Blue\n",
      "1 [Ostrel.JavaScript] properties: alive true, sprinting true\n",
      "1 [Ostrel.JavaScript] properties: display name: Vorlin the Bold\n",
      "1 [Ostrel.JavaScript] properties: patch applied 2, failed 1 (there is no Mana), gold 500\n",
  };
  EXPECT_EQ(logged(), expected);
  // Reads the character itself, so the health of 75 is shown to be stored and not merely logged.
  EXPECT_EQ(simhost::Value<float>(demo->character_object, L"Health"), 75.0f);
}
