// Property values whose memory has gone (unreadable, or handed to another object), and script
// values built to break a conversion: nothing faults, nothing leaks, and the budget's interrupt
// always gets through.
#include <gtest/gtest.h>

#include <cstring>

#include "objects/property_marshal.h"
#include "simhost/demo/demo_fixture.h"
#include "simhost/engine/untrusted_reads.h"
#include "support/demo_engine_fixture.h"
#include "support/game_loop.h"

using testsupport::DemoEngineFixture;
using testsupport::EngineVersion;

namespace {

constexpr const char* kUnreadable =
    "3 [Ostrel.JavaScript] property_to_jsvalue: SEH caught access violation on stale property memory\n";
constexpr const char* kUnwritable =
    "3 [Ostrel.JavaScript] jsvalue_to_property: target memory not writable (stale pointer)\n";

class StaleMemory : public DemoEngineFixture, public ::testing::WithParamInterface<EngineVersion> {
 protected:
  void SetUp() override { start_demo(GetParam()); }

  // Every property of the fixture's class, with its name.
  std::vector<const FProperty*> fixture_properties() {
    std::vector<const FProperty*> out;
    for (const FProperty* p = demo->fixture->GetPropertyLink(); p; p = p->GetPropertyLinkNext()) out.push_back(p);
    return out;
  }
  // A second fixture object (its values come from the class defaults).
  UObject* new_fixture(const wchar_t* name) {
    return simhost::NewObject(demo->fixture, demo->game_instance_object, name);
  }
};

// A script array of the names of every property of the fixture's class.
std::string property_names_script(const UClass* cls) {
  std::string list = "[";
  for (const FProperty* p = cls->GetPropertyLink(); p; p = p->GetPropertyLinkNext())
    list += "'" + platform::to_narrow(p->GetName()) + "',";
  return list + "]";
}

struct Case {
  const char* expression;
  const char* expected;
};

// A value that every kind accepts for a write (a struct takes its members, an array its elements).
constexpr const char* kSample = "Object.assign(['s'], {X: 1, Name: 'n', Strength: 2})";

}  // namespace

TEST_P(StaleMemory, EveryKindOfAnUnreadableObjectGivesItsFallback) {
  UObject* copy = new_fixture(L"DemoFixture_Gone");
  std::vector<std::pair<const FProperty*, void*>> values;
  for (const FProperty* p : fixture_properties())
    values.emplace_back(p, const_cast<FProperty*>(p)->ContainerPtrToValuePtr<void>(copy));
  simhost::DestroyObject(copy);
  JSContext* ctx = engine->context;
  JSValue sample = JS_Eval(ctx, kSample, std::strlen(kSample), "<test>", JS_EVAL_TYPE_GLOBAL);
  for (const auto& [p, at] : values) {
    SCOPED_TRACE(platform::to_narrow(p->GetName()));
    capture.clear();
    EXPECT_TRUE(JS_IsNull(JSScript::property_to_jsvalue(ctx, p, at)));
    EXPECT_TRUE(JSScript::jsvalue_to_property(ctx, p, at, sample));
    EXPECT_EQ(logged(), (std::vector<std::string>{kUnreadable, kUnwritable}));
    std::string text;
    const bool converted = JSScript::property_to_json_text(p, at, text);
    // Strings, names and texts read as empty, an enum as 0; everything else fails as null.
    const bool own_guard = p->IsA(FStrProperty::StaticClass()) || p->IsA(FNameProperty::StaticClass()) ||
                           p->IsA(FTextProperty::StaticClass()) || p->IsA(FEnumProperty::StaticClass());
    EXPECT_EQ(converted, own_guard) << text;
    if (!own_guard) {
      EXPECT_EQ(text, "null");
    }
    std::vector<std::wstring> list{L"x"};
    EXPECT_FALSE(JSScript::property_to_string_list(p, at, list));
    EXPECT_TRUE(list.empty());
  }
  JS_FreeValue(ctx, sample);
}

TEST_P(StaleMemory, StorageThatIsGoneSpoilsOnlyItsOwnValue) {
  // The fixture stays; the storage of one array, one nested string and one text goes.
  auto& strings = value<FScriptArray>(L"StringArray");
  auto& loadout_name = *static_cast<FScriptArray*>(
      static_cast<void*>(static_cast<std::uint8_t*>(address(L"Loadout")) +
                         demo->loadout->FindPropertyByName(FName(L"Name"))->GetOffset_Internal()));
  void** text_data = static_cast<void**>(address(L"TextValue"));
  const FScriptArray saved_strings = strings;
  const FScriptArray saved_name = loadout_name;
  void* const saved_text = *text_data;
  struct Header {
    const void* data;
    std::int32_t num, max;
  };
  const Header gone{simhost::never_readable_address(), 2, 2};
  std::memcpy(static_cast<void*>(&strings), &gone, sizeof gone);
  std::memcpy(static_cast<void*>(&loadout_name), &gone, sizeof gone);
  *text_data = const_cast<void*>(simhost::never_readable_address());

  EXPECT_EQ(outcome("GetProperty(fx, 'StringArray')"), "null");
  EXPECT_EQ(logged(), std::vector<std::string>{kUnreadable});
  capture.clear();
  // The other members of the struct are there; the string that cannot be read is empty.
  EXPECT_EQ(outcome("JSON.stringify(GetProperty(fx, 'Loadout'))"),
            "{\"Name\":\"\",\"Stats\":{\"Strength\":6,\"Agility\":2,\"Level\":3,\"CritChance\":0.5},"
            "\"Items\":[\"Bow\",\"Arrows\"],\"Spawn\":{\"X\":10,\"Y\":20,\"Z\":30}}");
  EXPECT_EQ(outcome("GetProperty(fx, 'TextValue') === ''"), "true");
  EXPECT_TRUE(logged().empty());
  // Nothing is freed or grown that the allocator never handed out; the rest is written.
  EXPECT_EQ(outcome("SetProperty(fx, 'StringArray', ['a'])"), "true");
  EXPECT_EQ(outcome("SetProperty(fx, 'Loadout', {Name: 'x', Items: ['i']}) && GetProperty(fx, 'Loadout.Items')"), "i");
  EXPECT_EQ(outcome("SetProperty(fx, 'TextValue', 't')"), "true");
  EXPECT_EQ(logged(), (std::vector<std::string>{kUnwritable, kUnwritable, kUnwritable}));
  EXPECT_EQ(std::memcmp(&strings, &gone, sizeof gone), 0);
  // JSON text: a string that cannot be read is empty, storage that cannot be read makes all null.
  std::string text;
  EXPECT_FALSE(JSScript::property_to_json_text(property(L"StringArray"), &strings, text));
  EXPECT_EQ(text, "null");
  EXPECT_TRUE(JSScript::property_to_json_text(property(L"TextValue"), text_data, text));
  EXPECT_EQ(text, "\"\"");
  // A string list's elements that cannot be read are empty strings.
  std::vector<std::wstring> list;
  EXPECT_TRUE(JSScript::property_to_string_list(property(L"StringArray"), &strings, list));
  EXPECT_EQ(list, (std::vector<std::wstring>{L"", L""}));

  std::memcpy(static_cast<void*>(&strings), &saved_strings, sizeof saved_strings);
  std::memcpy(static_cast<void*>(&loadout_name), &saved_name, sizeof saved_name);
  *text_data = saved_text;
}

TEST_P(StaleMemory, AStaleObjectWhoseMemoryIsReusedNeverFaults) {
  simhost::set_freed_memory_reuse(true);
  UObject* first = new_fixture(L"DemoFixture_First");
  expose("first", first);
  expose("live_hero", demo->character_object);
  eval("globalThis.first_as_value = first;");
  simhost::DestroyObject(first);
  // The memory still reads (filled with the allocator's pattern), but it is no object any more:
  // nothing is looked up through it or written into it, and no object property is pointed at it.
  eval("globalThis.names = " + property_names_script(demo->fixture));
  const Case refused[] = {
      {"GetProperty(first, 'Int32Value')", "TypeError: First argument must be a UObject"},
      {"SetProperty(first, 'Int32Value', 1)", "TypeError: First argument must be a UObject"},
      {"ApplyObjectPatch(first, {Int32Value: 1})", "TypeError: First argument must be a UObject"},
      {"SetProperty(fx, 'ObjectRef', first_as_value) && GetProperty(fx, 'ObjectRef').GetName()", "DemoCharacter_0"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  // The wrapper says once that its object is gone.
  EXPECT_EQ(logged().size(), 1u);
  capture.clear();

  // The next object of its size takes the memory and the slot: the old wrappers still reach
  // nothing, and nothing is written into the new object through them.
  UObject* second = new_fixture(L"DemoFixture_Second");
  ASSERT_EQ(second, first);
  expose("second", second);
  eval("globalThis.again = first");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  EXPECT_EQ(outcome("first.IsValid() || first_as_value.IsValid()"), "false");
  EXPECT_EQ(outcome("second.GetName()"), "DemoFixture_Second");
  EXPECT_EQ(outcome("SetProperty(second, 'StringArray', ['new']) && GetProperty(second, 'StringArray').join()"), "new");
  EXPECT_EQ(outcome("names.every(n => SetProperty(second, n, " + std::string(kSample) + "))"), "true");
  EXPECT_TRUE(logged().empty());
  simhost::DestroyObject(second);
}

INSTANTIATE_TEST_SUITE_P(Versions, StaleMemory, ::testing::Values(EngineVersion{4, 22}, EngineVersion{5, 3}),
                         testsupport::version_name);

namespace {

class HostileValues : public DemoEngineFixture {
 protected:
  void SetUp() override {
    start_demo();
    // H() is a value whose every conversion spins until the budget stops it.
    define_spinning_value();
    eval("globalThis.names = " + property_names_script(demo->fixture));
  }
};

}  // namespace

TEST_F(HostileValues, ConvertNoWorseThanAnyOtherValue) {
  const Case cases[] = {
      // Symbols convert to no number and no text.
      {"SetProperty(fx, 'Int32Value', Symbol()) && GetProperty(fx, 'Int32Value')", "0"},
      {"SetProperty(fx, 'StringValue', Symbol('s')) && GetProperty(fx, 'StringValue').length", "16"},
      {"SetProperty(fx, 'NameValue', Symbol()) && GetProperty(fx, 'NameValue')", "FixtureName"},
      {"SetProperty(fx, 'bFlag1', Symbol()) && GetProperty(fx, 'bFlag1')", "true"},
      {"SetProperty(fx, 'StringArray', [Symbol(), 'b']) && GetProperty(fx, 'StringArray').join()", "alpha,b"},
      {"SetProperty(fx, 'InterfaceRef', Symbol()) && GetProperty(fx, 'InterfaceRef')", "null"},
      // Proxies whose traps throw.
      {"SetProperty(fx, 'Stats', new Proxy({}, {get() { throw new Error('trap'); }})) && "
       "GetProperty(fx, 'Stats.Strength')",
       "3"},
      {"SetProperty(fx, 'Int16Value', new Proxy({}, {get() { throw new Error('trap'); }})) && "
       "GetProperty(fx, 'Int16Value')",
       "0"},
      {"SetProperty(fx, 'TextValue', new Proxy({}, {get() { throw new Error('trap'); }})) && "
       "GetProperty(fx, 'TextValue')",
       "Fixture text"},
      {"SetProperty(fx, 'IntArray', new Proxy([1], {get() { throw new Error('trap'); }})) && "
       "GetProperty(fx, 'IntArray').join()",
       "1,2,3,4,5"},
      {"(() => { const r = Proxy.revocable([], {}); r.revoke(); return SetProperty(fx, 'IntArray', r.proxy) && "
       "GetProperty(fx, 'IntArray').length; })()",
       "5"},
      {"ApplyObjectPatch(fx, new Proxy({Int8Value: 1}, {get() { throw new Error('trap'); }})).failed", "1"},
      // Getters that throw: their member or element is left alone.
      {"SetProperty(fx, 'Location', {get X() { throw new Error('no'); }, Y: 1}) && "
       "JSON.stringify(GetProperty(fx, 'Location'))",
       "{\"X\":1.5,\"Y\":1,\"Z\":100}"},
      {"SetProperty(fx, 'IntArray', Object.defineProperty([1, 2, 3], 1, {get() { throw 1; }})) && "
       "GetProperty(fx, 'IntArray').join()",
       "1,2,3"},
      // Holes.
      {"SetProperty(fx, 'IntArray', [, , 7]) && GetProperty(fx, 'IntArray').join()", "0,0,7"},
      {"SetProperty(fx, 'NameArray', new Array(2)) && GetProperty(fx, 'NameArray').join()", "undefined,undefined"},
      // Cycles end where the property's shape ends.
      {"(() => { const o = {Name: 'cycle'}; o.Stats = o; o.Strength = 4; return SetProperty(fx, 'Loadout', o) && "
       "GetProperty(fx, 'Loadout.Name') + GetProperty(fx, 'Loadout.Stats.Strength'); })()",
       "cycle4"},
      {"(() => { const a = [{Strength: 1}]; a.push(a); return SetProperty(fx, 'StructArray', a) && "
       "GetProperty(fx, 'StructArray').map(s => s.Strength).join(); })()",
       "1,20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(HostileValues, GettersThatWriteTheSamePropertyCannotMisdirectTheWrite) {
  const Case cases[] = {
      // The array is emptied (its storage freed) while its new elements are being taken apart.
      {"SetProperty(fx, 'StringArray', [{toString() { SetProperty(fx, 'StringArray', []); return 'x'; }}, 'b']) && "
       "GetProperty(fx, 'StringArray').join()",
       "x,b"},
      {"SetProperty(fx, 'IntArray', new Proxy([1, 2, 3], {get(t, k) { if (k === '1') SetProperty(fx, 'IntArray', "
       "new Array(300).fill(9)); return Reflect.get(t, k); }})) && GetProperty(fx, 'IntArray').join()",
       "1,2,3"},
      // A member's getter rewrites the struct, and an array inside it, from scratch.
      {"SetProperty(fx, 'Loadout', {Name: 'n', get Items() { SetProperty(fx, 'Loadout', {Name: 'inner', Items: new "
       "Array(100).fill('z')}); return ['q']; }}) && JSON.stringify(GetProperty(fx, 'Loadout.Items')) + "
       "GetProperty(fx, 'Loadout.Name')",
       "[\"q\"]n"},
      {"SetProperty(fx, 'LoadoutArray', [{get Name() { SetProperty(fx, 'LoadoutArray', []); return 'kept'; }}]) && "
       "GetProperty(fx, 'LoadoutArray').map(l => l.Name).join()",
       "kept"},
      {"ApplyObjectPatch(fx, {get StringArray() { SetProperty(fx, 'StringArray', ['a', 'b', 'c']); return ['d']; "
       "}}).applied + GetProperty(fx, 'StringArray').join()",
       "1d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression), c.expected);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(HostileValues, HugeStringsAreWrittenWhole) {
  EXPECT_EQ(outcome("SetProperty(fx, 'StringValue', 'x'.repeat(1 << 22)) && GetProperty(fx, 'StringValue').length"),
            "4194304");
  EXPECT_EQ(outcome("SetProperty(fx, 'TextValue', '\\u00e9'.repeat(1 << 20)) && GetProperty(fx, 'TextValue').length"),
            "1048576");
  EXPECT_EQ(outcome("SetProperty(fx, 'StringArray', ['y'.repeat(1 << 20), 'z']) && "
                    "GetProperty(fx, 'StringArray')[0].length"),
            "1048576");
}

TEST_F(HostileValues, TheInterruptGetsThroughEveryConversionAndNothingIsWritten) {
  const std::string loop = "for (;;) {}";
  const std::string calls[] = {
      "GetProperty(fx, H())",
      "SetProperty(fx, H(), 1)",
      "SetProperty(fx, 'Int32Value', H())",
      "SetProperty(fx, 'FloatValue', H())",
      "SetProperty(fx, 'BigEnum', H())",
      "SetProperty(fx, 'StringValue', H())",
      "SetProperty(fx, 'NameValue', H())",
      "SetProperty(fx, 'TextValue', H())",
      "SetProperty(fx, 'Stats', {Strength: 1, get Agility() { " + loop + " }})",
      "SetProperty(fx, 'Stats', new Proxy({}, {get() { " + loop + " }}))",
      "SetProperty(fx, 'Loadout', {Name: 'n', Items: ['a', H()]})",
      "SetProperty(fx, 'IntArray', [1, H()])",
      "SetProperty(fx, 'IntArray', new Proxy([], {get() { " + loop + " }}))",
      "SetProperty(fx, 'IntArray', Object.defineProperty([1, 2], 1, {get() { " + loop + " }}))",
      "SetProperty(fx, 'StringArray', ['a', H()])",
      "SetProperty(fx, 'LoadoutArray', [{Name: 'n'}, {Items: [H()]}])",
      "SetPropertyPath(fx, 'Loadout.Stats', {Level: H()})",
      "ApplyObjectPatch(fx, new Proxy({}, {ownKeys() { " + loop + " }}))",
      "ApplyObjectPatch(fx, {Int32Value: 1, get Int8Value() { " + loop + " }})",
      "ApplyObjectPatch(fx, {StringValue: H()})",
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call);
    const std::string before = outcome("JSON.stringify(names.map(n => GetProperty(fx, n)))");
    EXPECT_EQ(interrupted_in_timer(call), "caught 0, after 0");
    EXPECT_TRUE(capture.contains("Budget interrupt [TimerCallback]: InternalError: interrupted")) << capture.text();
    // Taking the value apart was stopped before anything was written (patch entries before the
    // interrupted one are written, as separate writes).
    if (call.find("Int32Value: 1") == std::string::npos) {
      EXPECT_EQ(outcome("JSON.stringify(names.map(n => GetProperty(fx, n)))"), before);
    }
  }
}

// The game runs its frame functions on its own thread while a script writes the fixture's strings
// and calls its functions from the script thread: nothing the game writes is freed twice.
TEST_F(HostileValues, ScriptWritesBesideTheGamesFramesNeverRaceTheGame) {
  std::uint64_t frame = 0;
  testsupport::GameLoop game([&] { simhost::demo_fixture_frame(*demo, ++frame); }, std::chrono::microseconds(0));
  EXPECT_EQ(outcome("(() => { for (let i = 0; i < 3000; ++i) {"
                    "  SetProperty(fx, 'FrameLabel', 'label ' + i);"
                    "  CallFunction(fx, 'RecordEvent', 'event ' + i);"
                    "  CallFunction(fx, 'OnFrameString', 'frame ' + i);"
                    "} return GetProperty(fx, 'FrameLabel'); })()"),
            "label 2999");
  game.stop();
  EXPECT_GT(game.frames(), 0u);
  EXPECT_FALSE(simhost::demo_fixture_label().empty());
}
