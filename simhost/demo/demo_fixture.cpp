// The demo fixture: one object with a value of every property kind the engine has, and functions
// of every shape a script calls or hooks. It lives in the game instance, so it survives map loads.
#include <cstring>
#include <string>

#include "platform/mutex.h"
#include "simhost/demo/demo_fixture.h"
#include "simhost/engine/object_builder.h"
#include "simhost/engine/untrusted_reads.h"

namespace simhost {
namespace {

// The last label the fixture's functions were given. The game keeps it to itself, not in a
// property: scripts write the fixture's strings from their own thread, and a string that two
// threads replace at once is freed twice.
platform::Mutex g_label_mutex;
// Written by the bodies of RecordEvent and OnFrameString through keep_label, and read by
// demo_fixture_label. Each write replaces the whole text, so whichever function ran last decides
// what a reader sees.
std::wstring g_label GUARDED_BY(g_label_mutex);

// Takes the string by value so that the caller's copy or conversion is done before the lock is
// taken; under the lock there is just a move.
void keep_label(std::wstring label) {
  platform::MutexLock lock(g_label_mutex);
  g_label = std::move(label);
}

const wchar_t* const kGame = L"/Script/DemoGame";

// The callers here use the result without a null test, so the name has to be a property of s.
FProperty* member(const UStruct* s, const wchar_t* name) { return s->FindPropertyByName(FName(name)); }

// Finds the property by name on each call and adds its offset to base. T must be the property's
// real value type: the cast is unchecked, and a wrong T reads or writes the wrong number of bytes.
template <class T>
T& member_value(const UStruct* s, void* base, const wchar_t* name) {
  return *member(s, name)->ContainerPtrToValuePtr<T>(base);
}

// Lets the property choose the storage, so the caller need not know whether a component is a
// float, a double or an integer. For an integer property the cast drops the fraction towards zero:
// 2.9 is stored as 2 and -2.5 as -2. The named member must be numeric, since the cast below is
// unchecked.
void set_number(const UStruct* s, void* base, const wchar_t* name, double value) {
  auto* p = static_cast<FNumericProperty*>(member(s, name));
  if (p->IsFloatingPoint())
    p->SetFloatingPointPropertyValue(p->ContainerPtrToValuePtr<void>(base), value);
  else
    p->SetIntPropertyValue(p->ContainerPtrToValuePtr<void>(base), static_cast<std::int64_t>(value));
}

// Writes just these four members at their reflected offsets; stats must point to storage of the
// hero_stats struct, whether that is inside an object, an array element or a temporary buffer.
void set_stats(const DemoWorld& d, void* stats, std::int32_t strength, std::int32_t agility, std::int32_t level,
               float crit) {
  member_value<std::int32_t>(d.hero_stats, stats, L"Strength") = strength;
  member_value<std::int32_t>(d.hero_stats, stats, L"Agility") = agility;
  member_value<std::int32_t>(d.hero_stats, stats, L"Level") = level;
  member_value<float>(d.hero_stats, stats, L"CritChance") = crit;
}

// Goes through set_number and not a typed write, so it holds for vectors with float components as
// well as double ones.
void set_vector(const DemoWorld& d, void* vector, double x, double y, double z) {
  set_number(d.vector, vector, L"X", x);
  set_number(d.vector, vector, L"Y", y);
  set_number(d.vector, vector, L"Z", z);
}

// Expects a loadout that has just been initialised. The strings are assigned, which needs valid
// old values, and the items are appended, so a second call on the same loadout would leave four
// items instead of two.
void set_loadout(const DemoWorld& d, void* loadout, const char16_t* name, std::int32_t strength) {
  member_value<FString>(d.loadout, loadout, L"Name") = FString(name);
  // The nested struct is reached by address, without a C++ type for it: the Stats property gives
  // its place in the loadout, and set_stats then applies the offsets inside it.
  set_stats(d, member(d.loadout, L"Stats")->ContainerPtrToValuePtr<void>(loadout), strength, 2, 3, 0.5f);
  auto& items = member_value<TArray<FString>>(d.loadout, loadout, L"Items");
  items.Add(FString(u"Bow"));
  items.Add(FString(u"Arrows"));
  set_vector(d, member(d.loadout, L"Spawn")->ContainerPtrToValuePtr<void>(loadout), 10, 20, 30);
}

// Appends count elements to the named array property, each initialised and then filled.
template <class Fill>
void fill_array(UObject* o, const wchar_t* name, std::int32_t count, Fill fill) {
  // The name must belong to an array property; neither the lookup nor the cast is checked.
  auto* p = static_cast<FArrayProperty*>(o->GetPropertyByNameInChain(name));
  FProperty* inner = p->GetInner();
  auto* array = p->ContainerPtrToValuePtr<FScriptArray>(o);
  const std::int32_t size = inner->GetElementSize();
  // Add returns the index of the first new element and keeps the old ones. With 2 elements present
  // and a count of 3, first is 2 and the loop below fills slots 2, 3 and 4, while fill still sees
  // i as 0, 1 and 2.
  const std::int32_t first =
      array->Add(count, static_cast<std::size_t>(size), static_cast<std::uint32_t>(inner->GetMinAlignment()));
  for (std::int32_t i = 0; i < count; ++i) {
    void* element = static_cast<std::uint8_t*>(array->GetData()) + static_cast<std::size_t>(first + i) * size;
    // Add grows the array by raw storage without constructing anything. The fillers assign to
    // FString, FText or whole structs, and an assignment releases the old value first, so each
    // element has to be a valid empty value before fill runs.
    inner->InitializeValue(element);
    fill(element, i);
  }
}

// An interface value: the object, then the object seen as the interface (the same address here).
struct InterfaceValue {
  UObject* object;
  void* interface;
};

// Builds, for example, "Strength 3, Agility 4, Level 5"; the crit chance is left out. The const is
// cast away because member_value takes a mutable base, but the struct is just read.
std::wstring stats_text(const DemoWorld& d, const void* stats) {
  auto* base = const_cast<void*>(stats);
  return L"Strength " + std::to_wstring(member_value<std::int32_t>(d.hero_stats, base, L"Strength")) + L", Agility " +
         std::to_wstring(member_value<std::int32_t>(d.hero_stats, base, L"Agility")) + L", Level " +
         std::to_wstring(member_value<std::int32_t>(d.hero_stats, base, L"Level"));
}

// Runs on the class default object, through the Defaults callback in build_demo_fixture. It
// expects freshly initialised properties, because fill_array, AddPair and AddElement add to what
// is there. Object and class references are not set here: they need a running world, and
// refresh_demo_fixture_references fills them.
void fill_plain_values(const DemoWorld& d, UObject* o) {
  Value<std::int8_t>(o, L"Int8Value") = -8;
  Value<std::int16_t>(o, L"Int16Value") = -1600;
  Value<std::int32_t>(o, L"Int32Value") = -320000;
  // 2^33 is 8589934592, so a path that narrows the value to 32 bits would read 0 here.
  Value<std::int64_t>(o, L"Int64Value") = std::int64_t{1} << 33;
  Value<std::uint8_t>(o, L"ByteValue") = 200;
  Value<std::uint16_t>(o, L"UInt16Value") = 65000;
  Value<std::uint32_t>(o, L"UInt32Value") = 4000000000u;
  // Above the signed 64-bit range, so reading it as signed gives a negative number. It is still
  // exact as a double: from 2^63 upwards doubles are 2048 apart, and this is one step past 2^63.
  Value<std::uint64_t>(o, L"UInt64Value") = (std::uint64_t{1} << 63) + 2048;
  Value<float>(o, L"FloatValue") = 2.0f;
  Value<double>(o, L"DoubleValue") = 3.141592653589793;
  SetBool(o, L"bWholeByte", true);
  // Sets bits in both bytes of the bitfield and leaves their neighbours alone, so a write that
  // replaces a whole byte instead of one bit would show. bFlag1 is left out; SetFlag changes it
  // later.
  for (const wchar_t* bit : {L"bFlag0", L"bFlag2", L"bFlag8"}) SetBool(o, bit, true);
  Value<FString>(o, L"StringValue") = FString(u"Hello, \"world\"\t!");
  Value<FAnsiString>(o, L"AnsiValue") = FAnsiString("ansi text");
  Value<FName>(o, L"NameValue") = FName(L"FixtureName");
  Value<FText>(o, L"TextValue") = FText(L"Fixture text");
  // ByteEnum and TeamEnum share the same enum and a one-byte value but are different property
  // kinds: a byte property that carries an enum, and an enum property over a byte.
  Value<std::uint8_t>(o, L"ByteEnum") = 1;
  Value<std::uint8_t>(o, L"TeamEnum") = 2;
  // This is Legend in EDemoRank, which does not fit in one or two bytes; the property is therefore
  // built over an int32.
  Value<std::int32_t>(o, L"RankEnum") = 100000;
  // This is Huge in EDemoBig, and it needs the int64 the property is built over.
  Value<std::int64_t>(o, L"BigEnum") = std::int64_t{1} << 40;
  set_vector(d, o->GetValuePtrByPropertyNameInChain(L"Location"), 1.5, -2.5, 100);
  set_stats(d, o->GetValuePtrByPropertyNameInChain(L"Stats"), 3, 4, 5, 0.25f);
  set_loadout(d, o->GetValuePtrByPropertyNameInChain(L"Loadout"), u"Ranger", 6);
  fill_array(o, L"IntArray", 5, [](void* e, int i) { *static_cast<std::int32_t*>(e) = i + 1; });
  // Gives -1, 0 and 1, so the sign of a one-byte element matters.
  fill_array(o, L"Int8Array", 3,
             [](void* e, int i) { *static_cast<std::int8_t*>(e) = static_cast<std::int8_t>(i - 1); });
  fill_array(o, L"Int16Array", 2,
             [](void* e, int i) { *static_cast<std::int16_t*>(e) = static_cast<std::int16_t>(-300 * (i + 1)); });
  fill_array(o, L"Int64Array", 2,
             [](void* e, int i) { *static_cast<std::int64_t*>(e) = i == 0 ? std::int64_t{1} << 33 : -1; });
  // Gives 1, 2 and 255; the last would read as -1 if the element were taken as signed.
  fill_array(o, L"ByteArray", 3,
             [](void* e, int i) { *static_cast<std::uint8_t*>(e) = i == 2 ? 255 : static_cast<std::uint8_t>(i + 1); });
  fill_array(o, L"UInt16Array", 2, [](void* e, int i) { *static_cast<std::uint16_t*>(e) = i == 0 ? 1 : 65535; });
  fill_array(o, L"UInt32Array", 2, [](void* e, int i) { *static_cast<std::uint32_t*>(e) = i == 0 ? 1 : 4294967295u; });
  fill_array(o, L"UInt64Array", 1, [](void* e, int) { *static_cast<std::uint64_t*>(e) = std::uint64_t{1} << 63; });
  fill_array(o, L"FloatArray", 2, [](void* e, int i) { *static_cast<float*>(e) = 0.5f + static_cast<float>(i); });
  // 0.1 has no exact binary form, and 1e300 is beyond the range of a float, so a detour through
  // float would change both values.
  fill_array(o, L"DoubleArray", 2, [](void* e, int i) { *static_cast<double*>(e) = i == 0 ? 0.1 : 1e300; });
  fill_array(o, L"BoolArray", 3, [](void* e, int i) { *static_cast<bool*>(e) = i != 1; });
  fill_array(o, L"StringArray", 2,
             [](void* e, int i) { *static_cast<FString*>(e) = FString(i == 0 ? u"alpha" : u"beta"); });
  fill_array(o, L"NameArray", 2, [](void* e, int i) { *static_cast<FName*>(e) = FName(i == 0 ? L"One" : L"Two"); });
  fill_array(o, L"TextArray", 2,
             [](void* e, int i) { *static_cast<FText*>(e) = FText(i == 0 ? L"First text" : L"Second text"); });
  fill_array(o, L"EnumArray", 2,
             [](void* e, int i) { *static_cast<std::uint8_t*>(e) = static_cast<std::uint8_t>(i + 1); });
  // Gives 2 then 1, the reverse of EnumArray, so the two arrays cannot be mistaken for each other.
  fill_array(o, L"ByteEnumArray", 2,
             [](void* e, int i) { *static_cast<std::uint8_t*>(e) = static_cast<std::uint8_t>(2 - i); });
  // The elements differ in every integer member: strength 10, agility 0, level 1, then strength
  // 20, agility 1, level 2.
  fill_array(o, L"StructArray", 2, [&d](void* e, int i) { set_stats(d, e, 10 * (i + 1), i, i + 1, 0.125f); });
  fill_array(o, L"LoadoutArray", 1, [&d](void* e, int) { set_loadout(d, e, u"Scout", 9); });
  fill_array(o, L"ThousandInts", 1000, [](void* e, int i) { *static_cast<std::int32_t*>(e) = i; });
  // FixedScores is one property with four inline elements, not an array object. The index passed
  // to ContainerPtrToValuePtr picks the element, giving 10, 20, 30 and 40.
  for (int i = 0; i < 4; ++i)
    o->GetPropertyByNameInChain(L"FixedScores")->ContainerPtrToValuePtr<std::int32_t>(o, i)[0] = 10 * (i + 1);
  const wchar_t* fixed_names[] = {L"North", L"East", L"South"};
  for (int i = 0; i < 3; ++i)
    *o->GetPropertyByNameInChain(L"FixedNames")->ContainerPtrToValuePtr<FName>(o, i) = FName(fixed_names[i]);
  auto* counts = static_cast<FMapProperty*>(o->GetPropertyByNameInChain(L"ItemCounts"));
  // The key and the count are passed by address and the key is destroyed at the end of each turn,
  // so the map must hold its own copies. The int count matches the map's int32 value type.
  for (auto [item, count] : {std::pair{u"Sword", 1}, std::pair{u"Potion", 3}}) {
    const FString key(item);
    counts->AddPair(counts->ContainerPtrToValuePtr<void>(o), &key, &count);
  }
  auto* by_name = static_cast<FMapProperty*>(o->GetPropertyByNameInChain(L"StatsByName"));
  // The struct has no C++ type here, so a byte buffer of its reflected size stands for one. The
  // vector knows nothing of the members: InitializeStruct must come before the first write, and
  // DestroyStruct before the buffer is freed.
  std::vector<std::uint8_t> stats(static_cast<std::size_t>(d.hero_stats->GetStructureSize()));
  d.hero_stats->InitializeStruct(stats.data());
  set_stats(d, stats.data(), 12, 8, 4, 0.1f);
  const FName warrior(L"Warrior");
  by_name->AddPair(by_name->ContainerPtrToValuePtr<void>(o), &warrior, stats.data());
  // Safe to end the temporary's life just after AddPair, which has to have copied the value for
  // the map to stay valid.
  d.hero_stats->DestroyStruct(stats.data());
  auto* visited = static_cast<FSetProperty*>(o->GetPropertyByNameInChain(L"VisitedMaps"));
  for (const wchar_t* map : {L"Lobby", L"Arena"}) {
    const FName name(map);
    visited->AddElement(visited->ContainerPtrToValuePtr<void>(o), &name);
  }
  Value<std::int32_t>(o, L"OldScore_DEPRECATED") = 77;
}

}  // namespace

// Needs team, vector, hero_stats, actor and interactable set in d beforehand, since the properties
// refer to them. The enums, the loadout struct and the delegate signatures are made before the
// class for the same reason. Several function bodies and the Defaults callback capture d by
// reference, so d must outlive the class and stay at the same address.
void build_demo_fixture(DemoWorld& d) {
  d.rank = EnumBuilder(L"EDemoRank", kGame).Value(L"Recruit", 0).Value(L"Veteran", 7).Value(L"Legend", 100000).Build();
  d.big = EnumBuilder(L"EDemoBig", kGame).Value(L"Small", 1).Value(L"Huge", std::int64_t{1} << 40).Build();
  d.loadout = StructBuilder(L"DemoLoadout", kGame)
                  .Property(L"Name", prop::Str())
                  .Property(L"Stats", prop::Struct(d.hero_stats))
                  .Property(L"Items", prop::Array(prop::Str()))
                  .Property(L"Spawn", prop::Struct(d.vector))
                  .Build();
  // One string parameter, the same shape as OnFrameString, which spawn_demo_fixture binds to the
  // OnLabel property that uses this signature.
  UFunction* label = DelegateSignature(L"DemoLabel", Package(kGame), {{L"Label", prop::Str()}}, false);
  UFunction* ping = DelegateSignature(L"DemoPing", Package(kGame), {{L"Count", prop::Int32()}});

  ClassBuilder b(L"DemoFixture", nullptr, kGame);
  b.Property(L"Int8Value", prop::Int8())
      .Property(L"Int16Value", prop::Int16())
      .Property(L"Int32Value", prop::Int32())
      .Property(L"Int64Value", prop::Int64())
      .Property(L"ByteValue", prop::UInt8())
      .Property(L"UInt16Value", prop::UInt16())
      .Property(L"UInt32Value", prop::UInt32())
      .Property(L"UInt64Value", prop::UInt64())
      .Property(L"FloatValue", prop::Float())
      .Property(L"DoubleValue", prop::Double())
      .Property(L"bWholeByte", prop::Bool());
  // uint32 bFlag0 : 1 ... bFlag9 : 1: bFlag8 and bFlag9 are in the bitfield's second byte.
  for (int i = 0; i < 10; ++i) b.Property(L"bFlag" + std::to_wstring(i), prop::BitBool(4));
  // The reference kinds each have a property of their own and many also an array, because each
  // stores its target differently. WeakNull is not set by the code that fills the other
  // references, so it stays an empty weak reference.
  b.Property(L"StringValue", prop::Str())
      .Property(L"AnsiValue", prop::AnsiStr())
      .Property(L"NameValue", prop::Name())
      .Property(L"TextValue", prop::Text())
      .Property(L"ByteEnum", prop::UInt8(d.team))
      .Property(L"TeamEnum", prop::Enum(d.team, prop::UInt8()))
      .Property(L"RankEnum", prop::Enum(d.rank, prop::Int32()))
      .Property(L"BigEnum", prop::Enum(d.big, prop::Int64()))
      .Property(L"ObjectRef", prop::Object(d.actor))
      .Property(L"ClassRef", prop::Class(d.actor))
      .Property(L"InterfaceRef", prop::Interface(d.interactable))
      .Property(L"WeakRef", prop::Weak(d.actor))
      .Property(L"WeakNull", prop::Weak(d.actor))
      .Property(L"LazyRef", prop::Lazy(d.actor))
      .Property(L"SoftRef", prop::Soft(d.actor))
      .Property(L"SoftClassRef", prop::SoftClass(d.actor))
      .Property(L"Location", prop::Struct(d.vector))
      .Property(L"Stats", prop::Struct(d.hero_stats))
      .Property(L"Loadout", prop::Struct(d.loadout))
      .Property(L"IntArray", prop::Array(prop::Int32()))
      .Property(L"Int8Array", prop::Array(prop::Int8()))
      .Property(L"Int16Array", prop::Array(prop::Int16()))
      .Property(L"Int64Array", prop::Array(prop::Int64()))
      .Property(L"ByteArray", prop::Array(prop::UInt8()))
      .Property(L"UInt16Array", prop::Array(prop::UInt16()))
      .Property(L"UInt32Array", prop::Array(prop::UInt32()))
      .Property(L"UInt64Array", prop::Array(prop::UInt64()))
      .Property(L"FloatArray", prop::Array(prop::Float()))
      .Property(L"DoubleArray", prop::Array(prop::Double()))
      .Property(L"BoolArray", prop::Array(prop::Bool()))
      .Property(L"StringArray", prop::Array(prop::Str()))
      .Property(L"NameArray", prop::Array(prop::Name()))
      .Property(L"TextArray", prop::Array(prop::Text()))
      .Property(L"EnumArray", prop::Array(prop::Enum(d.team, prop::UInt8())))
      .Property(L"ByteEnumArray", prop::Array(prop::UInt8(d.team)))
      .Property(L"ObjectArray", prop::Array(prop::Object(d.actor)))
      .Property(L"ClassArray", prop::Array(prop::Class(d.actor)))
      .Property(L"InterfaceArray", prop::Array(prop::Interface(d.interactable)))
      .Property(L"StructArray", prop::Array(prop::Struct(d.hero_stats)))
      .Property(L"LoadoutArray", prop::Array(prop::Struct(d.loadout)))
      .Property(L"WeakArray", prop::Array(prop::Weak(d.actor)))
      .Property(L"SoftArray", prop::Array(prop::Soft(d.actor)))
      .Property(L"ThousandInts", prop::Array(prop::Int32()))
      .Property(L"FixedScores", prop::Int32().Dim(4))
      .Property(L"FixedNames", prop::Name().Dim(3))
      .Property(L"ItemCounts", prop::Map(prop::Str(), prop::Int32()))
      .Property(L"StatsByName", prop::Map(prop::Name(), prop::Struct(d.hero_stats)))
      .Property(L"VisitedMaps", prop::Set(prop::Name()))
      .Property(L"OnLabel", prop::Delegate(label))
      .Property(L"OnPing", prop::MulticastInline(ping))
      .Property(L"OldScore_DEPRECATED", prop::Int32().Flags(CPF_Deprecated))
      .Property(L"FrameLabel", prop::Str())
      .Property(L"FrameCount", prop::Int64())
      .Defaults([&d](UObject* cdo) { fill_plain_values(d, cdo); });

  // Functions of every shape.
  b.Function(FunctionBuilder(L"GetLocation")
                 .Return(prop::Struct(d.vector))
                 .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                 .Body([&d](UObject* self, FFrame&, void* result) {
                   // Copies through the struct's own description, so the body depends on neither
                   // the size of the vector nor its component type.
                   d.vector->CopyScriptStruct(result, self->GetValuePtrByPropertyNameInChain(L"Location"));
                 }))
      .Function(FunctionBuilder(L"SetStats")
                    .Param(L"NewStats", prop::Struct(d.hero_stats))
                    .Flags(FUNC_BlueprintCallable)
                    .Body([&d](UObject* self, FFrame& frame, void*) {
                      // The parameter is fetched as a byte just to get its address; the struct has
                      // no C++ type here, and CopyScriptStruct takes the size and members from
                      // hero_stats.
                      d.hero_stats->CopyScriptStruct(self->GetValuePtrByPropertyNameInChain(L"Stats"),
                                                     &frame.Param<std::uint8_t>(L"NewStats"));
                    }))
      .Function(FunctionBuilder(L"SetFlag")
                    .Param(L"bOn", prop::Bool())
                    .Return(prop::Bool())
                    .Flags(FUNC_BlueprintCallable)
                    .Body([](UObject* self, FFrame& frame, void* result) {
                      *static_cast<bool*>(result) = GetBool(self, L"bFlag1");
                      // Comes after the result is stored, so the caller gets the previous state:
                      // on a new fixture, two calls with true return false and then true.
                      SetBool(self, L"bFlag1", frame.Param<bool>(L"bOn"));
                    }))
      .Function(FunctionBuilder(L"AddBig")
                    .Param(L"A", prop::Int64())
                    .Param(L"B", prop::Int64())
                    .Return(prop::Int64())
                    .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure)
                    .Body([](UObject*, FFrame& frame, void* result) {
                      *static_cast<std::int64_t*>(result) =
                          frame.Param<std::int64_t>(L"A") + frame.Param<std::int64_t>(L"B");
                    }))
      .Function(FunctionBuilder(L"SumInts")
                    .Param(L"Values", prop::Array(prop::Int32()))
                    .Return(prop::Int32())
                    .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure)
                    .Body([](UObject*, FFrame& frame, void* result) {
                      // Stays 0 for an empty array. For the values 1 to 5, as in IntArray, the
                      // result is 15.
                      std::int32_t sum = 0;
                      for (std::int32_t v : frame.Param<TArray<std::int32_t>>(L"Values")) sum += v;
                      *static_cast<std::int32_t*>(result) = sum;
                    }))
      .Function(FunctionBuilder(L"RenameOut")
                    .OutParam(L"OutName", prop::Str())
                    .Flags(FUNC_BlueprintCallable)
                    .Body([](UObject*, FFrame& frame, void*) {
                      // Reassigned with the engine's allocator: the caller's storage is replaced.
                      FString& name = frame.Param<FString>(L"OutName");
                      // The new text is built in a local because it reads name through a view;
                      // name must keep its storage until the append below is done. An input of
                      // "Bob" gives "Renamed: Bob (a longer text that needs new storage)".
                      FString renamed(u"Renamed: ");
                      renamed += name.View();
                      renamed += u" (a longer text that needs new storage)";
                      name = renamed;
                    }))
      .Function(FunctionBuilder(L"DescribeStats")
                    .ConstRefParam(L"Stats", prop::Struct(d.hero_stats))
                    .Return(prop::Str())
                    .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure)
                    .Body([&d](UObject*, FFrame& frame, void* result) {
                      *static_cast<FString*>(result) =
                          FString(std::wstring_view(stats_text(d, &frame.Param<std::uint8_t>(L"Stats"))));
                    }));
  // One parameter of each kind a hook copies when it fires off the script's thread.
  b.Function(FunctionBuilder(L"RecordEvent")
                 .Param(L"Label", prop::Str())
                 .Param(L"Tag", prop::Name())
                 .Param(L"Title", prop::Text())
                 .Param(L"Lines", prop::Array(prop::Str()))
                 .Param(L"Count", prop::Int32())
                 .Param(L"Big", prop::Int64())
                 .Param(L"Ratio", prop::Double())
                 .Param(L"bUrgent", prop::Bool())
                 .Param(L"Team", prop::Enum(d.team, prop::UInt8()))
                 .Param(L"Source", prop::Object(d.actor))
                 .Param(L"Stats", prop::Struct(d.hero_stats))
                 .Param(L"Scores", prop::Array(prop::Int32()))
                 .Return(prop::Int32())
                 .Flags(FUNC_BlueprintCallable)
                 .Body([](UObject*, FFrame& frame, void* result) {
                   // The label is converted to a std::wstring, so what is kept does not depend on
                   // the lifetime of the call's parameters. The result is the number of lines; the
                   // other parameters are accepted but not read.
                   keep_label(frame.Param<FString>(L"Label").ToWString());
                   *static_cast<std::int32_t*>(result) = frame.Param<TArray<FString>>(L"Lines").Num();
                 }));
  // Built as a named variable so that a loop can add the parameters P0 to P39; the body finds them
  // again by the same names, so both loops must agree on the prefix and the count.
  FunctionBuilder forty(L"SumForty");
  for (int i = 0; i < 40; ++i) forty.Param(L"P" + std::to_wstring(i), prop::Int32());
  forty.Return(prop::Int32())
      .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure)
      .Body([](UObject*, FFrame& frame, void* result) {
        std::int32_t sum = 0;
        // The temporary string that owns the name lives until the end of the whole statement, so
        // the pointer from c_str stays valid during the lookup.
        for (int i = 0; i < 40; ++i) sum += frame.Param<std::int32_t>((L"P" + std::to_wstring(i)).c_str());
        *static_cast<std::int32_t*>(result) = sum;
      });
  // The builder is handed over to the class here and must not be used afterwards.
  b.Function(std::move(forty));
  FunctionBuilder ten(L"JoinTen");
  for (int i = 0; i < 10; ++i) ten.Param(L"S" + std::to_wstring(i), prop::Str());
  ten.Return(prop::Str())
      .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure)
      .Body([](UObject*, FFrame& frame, void* result) {
        // The separator goes before each piece except the first, whether or not the pieces have
        // text: ten empty strings give nine commas.
        FString joined;
        for (int i = 0; i < 10; ++i) {
          if (i) joined += u",";
          joined += frame.Param<FString>((L"S" + std::to_wstring(i)).c_str()).View();
        }
        *static_cast<FString*>(result) = joined;
      });
  b.Function(std::move(ten));
  // A native body that reads memory that is gone: the fault a broken game function raises.
  b.Function(FunctionBuilder(L"Crash").Flags(FUNC_BlueprintCallable).Body([](UObject*, FFrame&, void*) {
    (void)*static_cast<const volatile std::uint8_t*>(never_readable_address());
  }));
  // Called on the game thread every frame.
  b.Function(FunctionBuilder(L"OnFrameNumber")
                 .Param(L"Frame", prop::Int64())
                 .Return(prop::Int64())
                 .Flags(FUNC_Event | FUNC_BlueprintEvent)
                 .Body([](UObject* self, FFrame& frame, void* result) {
                   // Leaves a trace in a property as well as a result: for frame 21, FrameCount
                   // becomes 21 and the call returns 42.
                   Value<std::int64_t>(self, L"FrameCount") = frame.Param<std::int64_t>(L"Frame");
                   *static_cast<std::int64_t*>(result) = frame.Param<std::int64_t>(L"Frame") * 2;
                 }))
      .Function(
          FunctionBuilder(L"OnFrameString")
              .Param(L"Label", prop::Str())
              .Flags(FUNC_Event | FUNC_BlueprintEvent)
              .Body([](UObject*, FFrame& frame, void*) { keep_label(frame.Param<FString>(L"Label").ToWString()); }))
      .Function(FunctionBuilder(L"OnFrameOut")
                    .Param(L"Frame", prop::Int32())
                    .OutParam(L"OutSquare", prop::Int32())
                    .Flags(FUNC_Event | FUNC_BlueprintEvent)
                    .Body([](UObject*, FFrame& frame, void*) {
                      // Any frame number a caller passes: the square wraps as the game's would.
                      const std::int64_t n = frame.Param<std::int32_t>(L"Frame");
                      // The product is formed in 64 bits, where the square of any int32 fits, and
                      // then cut to its low 32 bits. Multiplying as int32 would be undefined on
                      // overflow. For 70000 the square 4900000000 becomes 605032704.
                      frame.Param<std::int32_t>(L"OutSquare") = static_cast<std::int32_t>(n * n);
                    }));
  // Has to follow the last property and function added to the builder. spawn_demo_fixture creates
  // its object from the class stored here.
  d.fixture = b.Build();

  // A separate class in the engine's package, with no link to the fixture; just the class is made
  // here, not an object of it.
  d.pending_net_game = ClassBuilder(L"PendingNetGame", nullptr, L"/Script/Engine")
                           .Property(L"URL", prop::Str())
                           .Property(L"ConnectionError", prop::Str())
                           .Build();
}

// Call after build_demo_fixture, and once the game instance object exists, because it becomes the
// outer of the new object. The plain values come from the class default object; the binding and
// the references are per object and are added here.
void spawn_demo_fixture(DemoWorld& d) {
  d.fixture_object = NewObject(d.fixture, d.game_instance_object, L"DemoFixture_0", RF_Public);
  UObject* o = d.fixture_object;
  FScriptDelegate label;
  // The binding is by object and function name. The fixture binds to itself, so firing OnLabel
  // ends in keep_label.
  label.BindUFunction(o, FName(L"OnFrameString"));
  Value<FScriptDelegate>(o, L"OnLabel") = label;
  refresh_demo_fixture_references(d);
}

// Must run again when the world's objects are replaced: the fixture outlives a map load, but the
// hero, controller and chests it points to belong to a map. Before the fixture is spawned it does
// nothing. It can be repeated, as single references are overwritten and the arrays are emptied
// first.
void refresh_demo_fixture_references(DemoWorld& d) {
  UObject* o = d.fixture_object;
  if (!o) return;
  UObject* hero = d.character_object;
  Value<UObject*>(o, L"ObjectRef") = hero;
  // A class reference stores the class object itself, not an instance of it.
  Value<UObject*>(o, L"ClassRef") = d.demo_character;
  Value<InterfaceValue>(o, L"InterfaceRef") = InterfaceValue{d.chests[0], d.chests[0]};
  // These kinds do not store a plain pointer, so the property does the conversion from object to
  // weak, lazy or soft form. SoftClassRef is the exception in what it gets: the character's class,
  // where the others get the hero.
  for (const wchar_t* name : {L"WeakRef", L"LazyRef", L"SoftRef", L"SoftClassRef"}) {
    auto* p = static_cast<FObjectPropertyBase*>(o->GetPropertyByNameInChain(name));
    p->SetObjectPropertyValue(p->ContainerPtrToValuePtr<void>(o), p->IsA(FSoftClassProperty::StaticClass())
                                                                      ? static_cast<UObject*>(d.demo_character)
                                                                      : hero);
  }
  // The arrays of references hold the running world's objects.
  for (const wchar_t* name : {L"ObjectArray", L"ClassArray", L"InterfaceArray", L"WeakArray", L"SoftArray"}) {
    // fill_array appends, so without this reset a second refresh would leave four entries in
    // ObjectArray, two of them from the old world.
    auto* p = static_cast<FArrayProperty*>(o->GetPropertyByNameInChain(name));
    p->DestroyValue(p->ContainerPtrToValuePtr<void>(o));
    // DestroyValue ends the array's life, and this makes it a valid empty array again before
    // fill_array adds to it.
    p->InitializeValue(p->ContainerPtrToValuePtr<void>(o));
  }
  fill_array(o, L"ObjectArray", 2,
             [&](void* e, int i) { *static_cast<UObject**>(e) = i == 0 ? hero : d.player_controller_object; });
  fill_array(o, L"ClassArray", 2,
             [&](void* e, int i) { *static_cast<UObject**>(e) = i == 0 ? d.demo_character : d.treasure_chest; });
  // Uses chests 0 and 1, so both must exist by the time this runs.
  fill_array(o, L"InterfaceArray", 2, [&](void* e, int i) {
    *static_cast<InterfaceValue*>(e) = InterfaceValue{d.chests[i], d.chests[i]};
  });
  // The array's inner property knows how a weak element is stored, so it writes the element from
  // the plain pointer; casting the element to a pointer type would write the wrong layout.
  auto* weak = static_cast<FArrayProperty*>(o->GetPropertyByNameInChain(L"WeakArray"));
  fill_array(o, L"WeakArray", 1, [&](void* e, int) {
    static_cast<FObjectPropertyBase*>(weak->GetInner())->SetObjectPropertyValue(e, hero);
  });
  auto* soft = static_cast<FArrayProperty*>(o->GetPropertyByNameInChain(L"SoftArray"));
  fill_array(o, L"SoftArray", 1, [&](void* e, int) {
    static_cast<FObjectPropertyBase*>(soft->GetInner())->SetObjectPropertyValue(e, hero);
  });
}

// Drives the three event functions once for the given frame, with the parameters written by name
// into the call's block before the function runs. Before the fixture is spawned it does nothing.
void demo_fixture_frame(DemoWorld& d, std::uint64_t frame) {
  UObject* o = d.fixture_object;
  if (!o) return;
  Call(o, L"OnFrameNumber", [&](ParamBlock& p) { p.Get<std::int64_t>(L"Frame") = static_cast<std::int64_t>(frame); });
  // The text passes through OnFrameString to keep_label, so after frame 12 demo_fixture_label
  // returns "Frame 12" until another label is kept.
  Call(o, L"OnFrameString", [&](ParamBlock& p) {
    p.Get<FString>(L"Label") = FString(std::wstring_view(L"Frame " + std::to_wstring(frame)));
  });
  // The remainder keeps the number below 1000, so the largest square is 998001 and does not wrap.
  // Frame 1234 passes 234 and gives 54756.
  Call(o, L"OnFrameOut",
       [&](ParamBlock& p) { p.Get<std::int32_t>(L"Frame") = static_cast<std::int32_t>(frame % 1000); });
}

// Returns a copy, made while the lock is still held because the lock is released after the return
// value is built. A reference would let the caller read the string while another thread replaces
// it.
std::wstring demo_fixture_label() {
  platform::MutexLock lock(g_label_mutex);
  return g_label;
}

}  // namespace simhost
