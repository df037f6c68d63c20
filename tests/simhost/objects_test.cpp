// The object system on what the plug-in relies on: layouts, names, paths, properties, arrays,
// destruction.
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "object_fixture.h"
#include "platform/memory_probe.h"
#include "sdk/asset_registry.h"
#include "sdk/scanner.h"
#include "sdk/seh.h"

using namespace simhost;
using testsupport::can_read;
using testsupport::ObjectWorld;
using testsupport::read_at;

// Checks the header by byte offsets as well as by accessors, since code that walks raw memory
// depends on them: flags at 8, index at 12, class at 16, name at 24, outer at 32. The explicit
// name, flag and outer give the fields values that a default-filled header would not show.
// Reordering the members of UObject fails here first.
TEST_F(ObjectWorld, ObjectHeaderHasTheEngineLayout) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level, L"Hero_7", RF_Transient);
  EXPECT_NE(read_at<void*>(hero, 0), nullptr);  // vtable
  EXPECT_EQ(read_at<std::int32_t>(hero, 8), RF_Transient);
  EXPECT_EQ(read_at<std::int32_t>(hero, 12), hero->GetInternalIndex());
  EXPECT_EQ(read_at<UClass*>(hero, 16), w.hero);
  EXPECT_EQ(read_at<FName>(hero, 24), FName(L"Hero_7"));
  EXPECT_EQ(read_at<UObject*>(hero, 32), w.level);
  // Struct and class members the plug-in walks.
  EXPECT_EQ(read_at<UStruct*>(w.hero, 0x40), w.actor);
  EXPECT_EQ(read_at<FField*>(w.hero, 0x50), w.hero->GetChildProperties());
  EXPECT_EQ(read_at<std::int32_t>(w.hero, 0x58), w.hero->GetPropertiesSize());
  // The size counts from the start of the object, header included, so even a class without
  // properties cannot be smaller than UObject.
  EXPECT_GE(w.hero->GetPropertiesSize(), static_cast<std::int32_t>(sizeof(UObject)));
}

// The raw field at 0x4C is compared with the accessor, and the accessor with sizeof(UObject), so
// the two checks together pin the offset. The result relies on the fixture: Actor declares no
// properties and Health is the hero's first, so a property added before it would move it.
TEST_F(ObjectWorld, PropertyFieldsHaveTheEngineLayout) {
  auto w = testsupport::build_test_world();
  FProperty* health = w.hero->FindPropertyByName(FName(L"Health"));
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(read_at<FFieldClass*>(health, 0x08), FFloatProperty::StaticClass());
  EXPECT_EQ(read_at<FName>(health, 0x28), FName(L"Health"));
  EXPECT_EQ(read_at<std::int32_t>(health, 0x38), 1);  // array dim
  EXPECT_EQ(read_at<std::int32_t>(health, 0x3C), 4);  // element size
  EXPECT_EQ(read_at<std::int32_t>(health, 0x4C), health->GetOffset_Internal());
  EXPECT_EQ(health->GetOffset_Internal(),
            static_cast<std::int32_t>(sizeof(UObject)));  // the first member of an Actor-derived class
  EXPECT_TRUE(health->HasAnyPropertyFlags(CPF_IsPlainOldData));
}

TEST_F(ObjectWorld, EveryKindHasItsClassAndSize) {
  auto w = testsupport::build_test_world();
  struct Row {
    const wchar_t* name;
    FFieldClass* kind;
    std::int32_t size;
  };
  // Some sizes follow from the parts: Stats is an int32 and a float, 8 bytes; strings and arrays
  // are a pointer and two int32 counts, 16 bytes; Team takes 1 byte from its uint8 underlying
  // property. OnDied takes a single byte where the inline multicast delegate takes 16.
  const Row rows[] = {
      {L"Level8", FInt8Property::StaticClass(), 1},
      {L"Level16", FInt16Property::StaticClass(), 2},
      {L"Level32", FIntProperty::StaticClass(), 4},
      {L"Level64", FInt64Property::StaticClass(), 8},
      {L"Gold8", FByteProperty::StaticClass(), 1},
      {L"Gold16", FUInt16Property::StaticClass(), 2},
      {L"Gold32", FUInt32Property::StaticClass(), 4},
      {L"Gold64", FUInt64Property::StaticClass(), 8},
      {L"Health", FFloatProperty::StaticClass(), 4},
      {L"Precise", FDoubleProperty::StaticClass(), 8},
      {L"bAlive", FBoolProperty::StaticClass(), 1},
      {L"DisplayName", FStrProperty::StaticClass(), 16},
      {L"Tag", FAnsiStrProperty::StaticClass(), 16},
      {L"Id", FNameProperty::StaticClass(), 8},
      {L"Title", FTextProperty::StaticClass(), 24},
      {L"Team", FEnumProperty::StaticClass(), 1},
      {L"Friend", FObjectProperty::StaticClass(), 8},
      {L"FriendClass", FClassProperty::StaticClass(), 8},
      {L"Ally", FInterfaceProperty::StaticClass(), 16},
      {L"Stats", FStructProperty::StaticClass(), 8},
      {L"Inventory", FArrayProperty::StaticClass(), 16},
      {L"Lookup", FMapProperty::StaticClass(), 80},
      {L"Seen", FSetProperty::StaticClass(), 80},
      {L"Callback", FDelegateProperty::StaticClass(), 16},
      {L"OnHealthChanged", FMulticastInlineDelegateProperty::StaticClass(), 16},
      {L"OnDied", FMulticastSparseDelegateProperty::StaticClass(), 1},
      {L"Target", FWeakObjectProperty::StaticClass(), 8},
      {L"Portrait", FSoftObjectProperty::StaticClass(), 48},
  };
  for (const Row& r : rows) {
    FProperty* p = w.hero->FindPropertyByName(FName(r.name));
    // A fatal check, because the lines below dereference the property. The row's name goes into
    // each message, as the loop would otherwise not show which kind failed.
    ASSERT_NE(p, nullptr) << r.name;
    EXPECT_EQ(p->GetClass(), r.kind) << r.name;
    EXPECT_TRUE(p->IsA(r.kind)) << r.name;
    EXPECT_TRUE(p->IsA(FProperty::StaticClass())) << r.name;
    EXPECT_TRUE(p->HasAnyCastFlags(CastFlags::Property)) << r.name;
    EXPECT_EQ(p->GetElementSize(), r.size) << r.name;
    EXPECT_EQ(p->GetArrayDim(), 1) << r.name;
    // Small and large kinds are mixed in the hero, so a layout that forgot padding would leave
    // some property on a misaligned offset.
    EXPECT_EQ(p->GetOffset_Internal() % p->GetMinAlignment(), 0) << r.name;
  }
  // Kinds derived from listed kinds count as them.
  FProperty* cls = w.hero->FindPropertyByName(FName(L"FriendClass"));
  EXPECT_TRUE(cls->IsA(FObjectProperty::StaticClass()));
  EXPECT_TRUE(cls->IsA(FObjectPropertyBase::StaticClass()));
  // An enum property is not numeric itself, although its storage is one byte; the number is
  // reached through the underlying property. A byte property is numeric even when it carries an
  // enum, so code that tests for numbers first would take TeamByte for a plain number.
  EXPECT_FALSE(w.hero->FindPropertyByName(FName(L"Team"))->IsA(FNumericProperty::StaticClass()));
  EXPECT_TRUE(w.hero->FindPropertyByName(FName(L"Gold8"))->IsA(FNumericProperty::StaticClass()));
  EXPECT_TRUE(w.hero->FindPropertyByName(FName(L"OnDied"))->IsA(FMulticastDelegateProperty::StaticClass()));
  // Enum properties carry their underlying property; byte properties may carry an enum.
  auto* team = static_cast<FEnumProperty*>(w.hero->FindPropertyByName(FName(L"Team")));
  ASSERT_NE(team->GetUnderlyingProperty(), nullptr);
  EXPECT_TRUE(team->GetUnderlyingProperty()->IsA(FByteProperty::StaticClass()));
  EXPECT_EQ(team->GetEnum(), w.team);
  EXPECT_EQ(static_cast<FByteProperty*>(w.hero->FindPropertyByName(FName(L"TeamByte")))->GetEnum(), w.team);
  // Gold8 and TeamByte have the same property class, and just the enum pointer tells them apart,
  // so null is an ordinary answer here.
  EXPECT_EQ(static_cast<FByteProperty*>(w.hero->FindPropertyByName(FName(L"Gold8")))->GetEnum(), nullptr);
  // Lookup accepts the short name, but the name handed back is the qualified one, ETeam::Red.
  EXPECT_EQ(w.team->GetValueByName(FName(L"Blue")), 1);
  EXPECT_EQ(w.team->GetNameByValue(0).ToString(), L"ETeam::Red");
}

// Adjacent one-bit bools take successive bits of one byte, giving the masks 0x01, 0x02 and 0x04.
// The whole-byte bool ends the run and gets a byte of its own. The second half checks that writing
// one bit leaves its neighbours alone.
TEST_F(ObjectWorld, BitfieldBoolsShareOneByte) {
  auto w = testsupport::build_test_world();
  auto* alive = static_cast<FBoolProperty*>(w.hero->FindPropertyByName(FName(L"bAlive")));
  auto* key = static_cast<FBoolProperty*>(w.hero->FindPropertyByName(FName(L"bHasKey")));
  auto* invisible = static_cast<FBoolProperty*>(w.hero->FindPropertyByName(FName(L"bInvisible")));
  auto* whole = static_cast<FBoolProperty*>(w.hero->FindPropertyByName(FName(L"bWholeByte")));
  EXPECT_EQ(alive->GetOffset_Internal(), key->GetOffset_Internal());
  EXPECT_EQ(alive->GetOffset_Internal(), invisible->GetOffset_Internal());
  EXPECT_EQ(alive->GetFieldMask(), 0x01);
  EXPECT_EQ(key->GetFieldMask(), 0x02);
  EXPECT_EQ(invisible->GetFieldMask(), 0x04);
  EXPECT_EQ(key->GetByteMask(), key->GetFieldMask());
  EXPECT_FALSE(alive->IsNativeBool());
  EXPECT_NE(whole->GetOffset_Internal(), alive->GetOffset_Internal());
  // For a native bool the two masks differ: the field mask covers the whole byte, while the byte
  // mask is the value stored for true. Clearing by the first and setting by the second therefore
  // serves both forms.
  EXPECT_EQ(whole->GetFieldMask(), 0xFF);
  EXPECT_EQ(whole->GetByteMask(), 0x01);
  EXPECT_TRUE(whole->IsNativeBool());

  UObject* hero = NewObject(w.hero);
  // The byte is watched directly, so a write that spills into another bool shows. It goes from
  // 0x01 to 0x03 when bHasKey is set, then to 0x02 when bAlive is cleared.
  auto* byte = reinterpret_cast<std::uint8_t*>(hero) + alive->GetOffset_Internal();
  EXPECT_EQ(*byte, 0x01);  // bAlive from the defaults
  key->SetPropertyValue(key->ContainerPtrToValuePtr<void>(hero), true);
  EXPECT_EQ(*byte, 0x03);
  alive->SetPropertyValue(alive->ContainerPtrToValuePtr<void>(hero), false);
  EXPECT_EQ(*byte, 0x02);
  EXPECT_TRUE(GetBool(hero, L"bHasKey"));
  EXPECT_FALSE(GetBool(hero, L"bInvisible"));
}

TEST_F(ObjectWorld, WideBitfieldsPutLaterBitsInLaterBytes) {
  // uint32 bRun0 : 1 ... bRun9 : 1, then a whole-byte bool: one 4-byte field, bits 8 and 9 in its
  // second byte.
  StructBuilder builder(L"Flags");
  // One byte in front forces padding: the 4-byte field that follows cannot begin at 1 and moves to
  // offset 4.
  builder.Property(L"Before", prop::UInt8());
  for (int i = 0; i < 10; ++i) builder.Property(L"bRun" + std::to_wstring(i), prop::BitBool(4));
  builder.Property(L"bWhole", prop::Bool());
  UScriptStruct* flags = builder.Build();
  struct Row {
    const wchar_t* name;
    std::int32_t offset;
    std::uint8_t byte_offset;
    std::uint8_t mask;
  };
  // Bit n lands in byte n / 8 under mask 1 << (n % 8). For bRun9 that is byte 1 and mask 0x02,
  // while the property offset stays 4 for all ten, because it names the field and not the byte.
  const Row rows[] = {{L"bRun0", 4, 0, 0x01}, {L"bRun7", 4, 0, 0x80}, {L"bRun8", 4, 1, 0x01}, {L"bRun9", 4, 1, 0x02}};
  for (const Row& r : rows) {
    auto* b = static_cast<FBoolProperty*>(flags->FindPropertyByName(FName(r.name)));
    EXPECT_EQ(b->GetOffset_Internal(), r.offset) << r.name;
    EXPECT_EQ(b->GetFieldSize(), 4) << r.name;
    EXPECT_EQ(b->GetElementSize(), 4) << r.name;
    EXPECT_EQ(b->GetByteOffset(), r.byte_offset) << r.name;
    EXPECT_EQ(b->GetByteMask(), r.mask) << r.name;
    EXPECT_EQ(b->GetFieldMask(), r.mask) << r.name;
  }
  auto* whole = static_cast<FBoolProperty*>(flags->FindPropertyByName(FName(L"bWhole")));
  // The field fills bytes 4 to 7, so the next bool goes to 8. The members end at 9, and rounding
  // up to the 4-byte alignment makes the structure 12 bytes.
  EXPECT_EQ(whole->GetOffset_Internal(), 8);
  EXPECT_EQ(flags->GetStructureSize(), 12);
  EXPECT_EQ(flags->GetMinAlignment(), 4);

  // A raw byte buffer stands for the struct, so nothing constructs or destroys the members by
  // itself: InitializeStruct must come before the first access and DestroyStruct after the last.
  std::vector<std::uint8_t> value(flags->GetStructureSize());
  flags->InitializeStruct(value.data());
  auto* nine = static_cast<FBoolProperty*>(flags->FindPropertyByName(FName(L"bRun9")));
  // The container pointer leads to the start of the field, at 4. The accessor adds the byte offset
  // of 1 itself, which is why value[5] changes and value[4] does not; a caller that added it too
  // would write one byte too far.
  nine->SetPropertyValue(nine->ContainerPtrToValuePtr<void>(value.data()), true);
  EXPECT_EQ(value[4], 0x00);
  EXPECT_EQ(value[5], 0x02);
  EXPECT_TRUE(nine->GetPropertyValue(nine->ContainerPtrToValuePtr<void>(value.data())));
  flags->DestroyStruct(value.data());
}

TEST_F(ObjectWorld, NamesAddFindAndCompare) {
  // The table size shows whether a lookup had a side effect: FNAME_Find must leave it as it is,
  // and FNAME_Add must raise it by exactly one. The spelling must be new to the table, or neither
  // check would mean anything.
  const std::uint32_t before = FName::TableSize();
  FName missing(L"NeverSeenBeforeName", FNAME_Find);
  EXPECT_TRUE(missing.IsNone());
  EXPECT_EQ(FName::TableSize(), before);
  FName added(L"NeverSeenBeforeName", FNAME_Add);
  EXPECT_FALSE(added.IsNone());
  EXPECT_EQ(FName::TableSize(), before + 1);
  EXPECT_EQ(FName(L"NeverSeenBeforeName", FNAME_Find), added);
  // Case-insensitive comparison; the first spelling is kept.
  EXPECT_EQ(FName(L"neverseenbeforename"), added);
  EXPECT_EQ(FName(L"NEVERSEENBEFORENAME").ToString(), L"NeverSeenBeforeName");
  // Number suffixes.
  FName numbered(L"Hero_12");
  // The stored number is the suffix plus one, which leaves 0 free to mean that there is no suffix:
  // Hero_12 stores 13 and Hero_0 stores 1. Names that differ only in the suffix share one table
  // entry, so comparing the index alone would treat Hero_1 and Hero_2 as equal.
  EXPECT_EQ(numbered.GetNumber(), 13u);
  EXPECT_EQ(numbered.GetComparisonIndex(), FName(L"Hero").GetComparisonIndex());
  EXPECT_EQ(numbered.ToString(), L"Hero_12");
  EXPECT_EQ(FName(L"Hero_0").GetNumber(), 1u);
  EXPECT_EQ(FName(L"Hero_01").GetNumber(), 0u);  // a leading zero keeps the suffix in the text
  EXPECT_EQ(FName(L"Hero_01").ToString(), L"Hero_01");
  EXPECT_NE(FName(L"Hero_1"), FName(L"Hero_2"));
  // A default name, the text None and empty text are one and the same null name, and it prints as
  // None and not as an empty string.
  EXPECT_EQ(FName().ToString(), L"None");
  EXPECT_TRUE(FName(L"None").IsNone());
  EXPECT_TRUE(FName(L"").IsNone());
  EXPECT_EQ(FName(u"Wide16").ToString(), L"Wide16");
}

TEST_F(ObjectWorld, FullAndPathNamesFollowTheEngine) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  // An object made without a name is called after its class with a counter, which starts at 0 in a
  // fresh world. Another hero made earlier in this test would shift both expected names.
  EXPECT_EQ(hero->GetName(), L"Hero_0");
  EXPECT_EQ(NewObject(w.hero, w.level)->GetName(), L"Hero_1");
  // Separators depend on depth: a dot between the package and its top-level object, a colon before
  // the first object inside that, and dots from there on.
  EXPECT_EQ(hero->GetPathName(), L"/Game/Maps/Arena.Arena:PersistentLevel.Hero_0");
  EXPECT_EQ(hero->GetFullName(), L"Hero /Game/Maps/Arena.Arena:PersistentLevel.Hero_0");
  // The outer passed in is where the path stops, and it is left out itself. Relative to the level,
  // just the object's own name remains, though the full name keeps the class in front.
  EXPECT_EQ(hero->GetPathName(w.world), L"PersistentLevel.Hero_0");
  EXPECT_EQ(hero->GetFullName(w.level), L"Hero Hero_0");
  EXPECT_EQ(w.level->GetPathName(), L"/Game/Maps/Arena.Arena:PersistentLevel");
  EXPECT_EQ(w.world->GetFullName(), L"World /Game/Maps/Arena.Arena");
  EXPECT_EQ(w.map_package->GetFullName(), L"Package /Game/Maps/Arena");
  EXPECT_EQ(w.hero->GetFullName(), L"Class /Script/Game.Hero");
  EXPECT_EQ(UObject::StaticClass()->GetFullName(), L"Class /Script/CoreUObject.Object");
  // The chain of classes ends in a loop: the class of UClass is UClass. Code that climbs from
  // class to class must stop there and not wait for null.
  EXPECT_EQ(UClass::StaticClass()->GetClassPrivate(), UClass::StaticClass());
  UFunction* heal = w.hero->FindFunctionByName(FName(L"Heal"));
  ASSERT_NE(heal, nullptr);
  EXPECT_EQ(heal->GetFullName(), L"Function /Script/Game.Hero:Heal");
  // The default object lies in the class's package beside the class, not inside it, hence a dot
  // and no colon.
  EXPECT_EQ(w.hero->GetClassDefaultObject()->GetFullName(), L"Hero /Script/Game.Default__Hero");
  EXPECT_EQ(w.stats->GetFullName(), L"ScriptStruct /Script/Game.HeroStats");
  EXPECT_EQ(w.team->GetFullName(), L"Enum /Script/Game.ETeam");
  EXPECT_EQ(w.hero->FindPropertyByName(FName(L"Health"))->GetFullName(), L"FloatProperty /Script/Game.Hero:Health");
  // The builder was given OnHealthChanged, and the suffix was added by DelegateSignature; a search
  // for the function by path needs the full form.
  EXPECT_EQ(w.health_changed->GetFullName(), L"DelegateFunction /Script/Game.OnHealthChanged__DelegateSignature");
}

TEST_F(ObjectWorld, FindObjectByPathAndName) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level, L"Hero_5");
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/Maps/Arena.Arena:PersistentLevel.Hero_5"), hero);
  // The lookup accepts a dot where the printed path has a colon, so both spellings must reach the
  // same object.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/Maps/Arena.Arena.PersistentLevel.Hero_5"), hero);
  // With an outer given, the name is taken relative to it.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, w.level, L"Hero_5"), hero);
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/Game.Hero:Heal"),
            w.hero->FindFunctionByName(FName(L"Heal")));
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/Game.Hero"), w.hero);
  EXPECT_EQ(UObjectGlobals::FindObject(UClass::StaticClass(), nullptr, L"/Script/Game.Hero"), w.hero);
  // The path exists, but what it names is a class and not a function. The filter turns a found
  // object of the wrong kind into null.
  EXPECT_EQ(UObjectGlobals::FindObject(UFunction::StaticClass(), nullptr, L"/Script/Game.Hero"), nullptr);
  // The class filter normally accepts derived classes, so a hero passes as an Actor. The last
  // argument of the next call demands the exact class, and the same hero is refused.
  EXPECT_EQ(UObjectGlobals::FindObject(w.actor, nullptr, L"/Game/Maps/Arena.Arena:PersistentLevel.Hero_5"), hero);
  EXPECT_EQ(UObjectGlobals::FindObject(w.actor, nullptr, L"/Game/Maps/Arena.Arena:PersistentLevel.Hero_5", true),
            nullptr);
  // A bare name without an outer is searched for throughout the object system, so it is a good key
  // only while the name is unique, as Hero_5 is here.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"Hero_5"), hero);
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/Game.Nope"), nullptr);
  // An empty path gives null, and so does a well-formed path to something absent; the caller sees
  // no difference.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L""), nullptr);
  EXPECT_EQ(Seh::SafeStaticFindObject(L"/Script/Game.Hero"), w.hero);
  EXPECT_EQ(Seh::SafeStaticFindObject(L"/Script/Game.Missing"), nullptr);
}

TEST_F(ObjectWorld, FindFirstAndAllOfMatchSubclassInstancesOnly) {
  auto w = testsupport::build_test_world();
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"Hero"), nullptr);  // the class default object does not count
  UObject* a = NewObject(w.hero, w.level);
  UObject* b = NewObject(w.hero, w.level);
  UObject* plain = NewObject(w.actor, w.level);
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"Hero"), a);
  std::vector<UObject*> actors;
  UObjectGlobals::FindAllOf(L"Actor", actors);
  // The whole vector is compared, so order counts too: the matches come in creation order here,
  // since no slot has been freed yet. Both heroes are found under Actor because subclasses match,
  // and the default objects are absent.
  EXPECT_EQ(actors, (std::vector<UObject*>{a, b, plain}));
  std::vector<UObject*> none;
  UObjectGlobals::FindAllOf(L"NoSuchClass", none);
  EXPECT_TRUE(none.empty());
  // With the first hero gone, the search must pass over its slot and go on to the next match.
  DestroyObject(a);
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"Hero"), b);
}

TEST_F(ObjectWorld, ObjectsStartFromTheirClassDefaults) {
  auto w = testsupport::build_test_world();
  // The default object exists as soon as the class is built, because the fixture gives it
  // defaults. Each check below compares a new object with the values set there: Health 100 and the
  // name Hero.
  UObject* cdo = w.hero->GetClassDefaultObject();
  ASSERT_NE(cdo, nullptr);
  EXPECT_TRUE(cdo->HasAnyFlags(RF_ClassDefaultObject));
  UObject* hero = NewObject(w.hero);
  EXPECT_EQ(Value<float>(hero, L"Health"), 100.0f);
  EXPECT_EQ(Value<FString>(hero, L"DisplayName").ToWString(), L"Hero");
  // Strings are copies, not shared storage.
  EXPECT_NE(Value<FString>(hero, L"DisplayName").GetCharArray().GetData(),
            Value<FString>(cdo, L"DisplayName").GetCharArray().GetData());
  // No outer was passed, so the object was placed in the transient package; it is not left without
  // an outer.
  EXPECT_EQ(hero->GetOuter()->GetFullName(), L"Package /Engine/Transient");

  // Construction parameters: flags and a template.
  Value<float>(hero, L"Health") = 42.0f;
  FStaticConstructObjectParameters params(w.hero);
  params.Outer = w.level;
  params.SetFlags = RF_Transient;
  // The template's Health is 42 while the class default is 100, so the value in the copy shows
  // which of the two it was filled from. DisplayName checks that strings come over from a template
  // as well.
  params.Template = hero;
  UObject* copy = UObjectGlobals::StaticConstructObject(params);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->HasAnyFlags(RF_Transient));
  EXPECT_EQ(copy->GetOuter(), w.level);
  EXPECT_EQ(Value<float>(copy, L"Health"), 42.0f);
  EXPECT_EQ(Value<FString>(copy, L"DisplayName").ToWString(), L"Hero");

  // A class made without a default object gets one on demand.
  UClass* late = ClassBuilder(L"Late", w.actor).Build();
  EXPECT_NE(late->GetClassDefaultObject(), nullptr);
  // Asking again returns the object already there; a second default object would leave earlier
  // pointers to the first one out of date.
  EXPECT_EQ(late->CreateDefaultObject(), late->GetClassDefaultObject());
}

// Checks what the class builder records about a class: flags, implemented interfaces, the
// superclass and the function map. It then follows one function, Heal, from the map to its
// parameter layout and finds it again from an instance.
TEST_F(ObjectWorld, ClassesListFlagsInterfacesAndFunctions) {
  auto w = testsupport::build_test_world();
  EXPECT_TRUE(w.interactable->HasAnyClassFlags(CLASS_Interface));
  EXPECT_TRUE(w.interactable->HasAnyClassFlags(CLASS_Abstract));
  EXPECT_TRUE(w.hero->HasAnyClassFlags(CLASS_Native));
  ASSERT_EQ(w.hero->GetInterfaces().Num(), 1);
  EXPECT_EQ(w.hero->GetInterfaces()[0].Class, w.interactable);
  EXPECT_TRUE(w.hero->ImplementsInterface(w.interactable));
  EXPECT_FALSE(w.actor->ImplementsInterface(w.interactable));
  // The cast flag was set on Actor alone, so this also shows that a derived class inherits it.
  EXPECT_TRUE(w.hero->HasAnyCastFlags(CastFlags::AActor));
  // A class is an object too, and its own class is UClass. This asks about the class object
  // itself, not about heroes.
  EXPECT_TRUE(w.hero->IsA(UClass::StaticClass()));
  EXPECT_EQ(w.hero->GetSuperClass(), w.actor);
  EXPECT_EQ(w.hero->GetFuncMap().Num(), 1);
  // Searched in the class of the object: a class object's own functions are not its class's.
  EXPECT_EQ(w.hero->GetFunctionByNameInChain(L"Heal"), nullptr);
  UFunction* heal = w.hero->FindFunctionByName(FName(L"Heal"));
  ASSERT_NE(heal, nullptr);
  EXPECT_EQ(*w.hero->GetFuncMap().Find(FName(L"Heal")), heal);
  EXPECT_TRUE(heal->HasAnyFunctionFlags(FUNC_Native));
  // Heal has no out parameter as such: its return value travels in the parameter block and counts
  // as one.
  EXPECT_TRUE(heal->HasAnyFunctionFlags(FUNC_HasOutParms));
  // The return value is counted as a parameter. Amount is a float at 0 and the return value a
  // float at 4, which gives two parameters, 8 bytes and a return offset of 4. A caller must
  // provide a buffer of the full 8 bytes, not just room for the inputs.
  EXPECT_EQ(heal->GetNumParms(), 2);
  EXPECT_EQ(heal->GetParmsSize(), 8);
  EXPECT_EQ(heal->GetReturnValueOffset(), 4);
  EXPECT_NE(heal->GetFuncPtr(), nullptr);
  EXPECT_TRUE(heal->HasChildren());
  EXPECT_EQ(heal->GetReturnProperty()->GetName(), L"ReturnValue");
  UObject* hero = NewObject(w.hero);
  EXPECT_EQ(hero->GetFunctionByNameInChain(L"Heal"), heal);
  EXPECT_EQ(hero->GetFunctionByNameInChain(L"Nope"), nullptr);
  EXPECT_EQ(hero->GetPropertyByNameInChain(L"Nope"), nullptr);
  // The value pointer is simply the object's address plus the property's offset, which ties the
  // reflected access to the raw one.
  EXPECT_EQ(hero->GetValuePtrByPropertyNameInChain(L"Health"),
            reinterpret_cast<std::uint8_t*>(hero) + hero->GetPropertyByNameInChain(L"Health")->GetOffset_Internal());
}

// Capacity is part of the contract and not just a speed matter, since code that shares these
// arrays may look at Max directly. The test grows an array from 1 to 200 elements and shrinks it
// in stages, checking when storage is kept, trimmed or released.
TEST_F(ObjectWorld, ArraysGrowAndShrinkByTheEngineRules) {
  TArray<std::int32_t> a;
  EXPECT_EQ(a.GetData(), nullptr);
  a.Add(1);
  EXPECT_EQ(a.Num(), 1);
  EXPECT_EQ(a.Max(), 4);  // the first allocation
  for (int i = 2; i <= 5; ++i) a.Add(i);
  // 5 + 3*5/8 + 16 = 22 elements = 88 bytes, quantized to the 96-byte bin.
  EXPECT_EQ(a.Max(), 24);
  EXPECT_EQ(FMemory::QuantizeSize(88, 4), 96u);
  // Zero bytes stay zero, so an empty array has no block at all. The larger value shows that the
  // bins grow coarser with size: 5000 bytes are rounded up by 456.
  EXPECT_EQ(FMemory::QuantizeSize(0), 0u);
  EXPECT_EQ(FMemory::QuantizeSize(5000), 5456u);
  for (int i = 6; i <= 200; ++i) a.Add(i);
  EXPECT_EQ(a.Num(), 200);
  const std::int32_t grown = a.Max();
  EXPECT_GE(grown, 200);
  // Removing a few keeps the capacity; removing most gives slack back.
  a.RemoveAt(0, 10);
  EXPECT_EQ(a.Max(), grown);
  EXPECT_EQ(a[0], 11);
  a.RemoveAt(0, 180);
  EXPECT_EQ(a.Num(), 10);
  EXPECT_LT(a.Max(), grown);
  // The trimmed capacity is rounded like any allocation: 10 int32 need 40 bytes, the bin holds 48,
  // and so Max is 12 and not 10.
  EXPECT_EQ(a.Max(), static_cast<std::int32_t>(FMemory::QuantizeSize(10 * 4, 4) / 4));
  a.Empty();
  EXPECT_EQ(a.Max(), 0);
  EXPECT_EQ(a.GetData(), nullptr);

  // Strings count their terminator.
  FString s(u"abc");
  // The text abc occupies 4 elements while Len reports 3. A default string has no buffer and so no
  // terminator: its array has 0 elements, not 1, and code that subtracts one from Num must treat
  // it apart.
  EXPECT_EQ(s.GetCharArray().Num(), 4);
  EXPECT_EQ(s.Len(), 3);
  EXPECT_EQ(FString().GetCharArray().Num(), 0);
  EXPECT_EQ(FString(L"h\u00e9llo \U0001F600").Len(), 8);  // UTF-16: the emoji is two code units
  s += u"de";
  EXPECT_EQ(s.ToWString(), L"abcde");

  // The untyped array moves the same way; emptied, it gives its storage back.
  FScriptArray raw;
  raw.AddZeroed(3, 8);
  EXPECT_EQ(raw.Num(), 3);
  EXPECT_EQ(raw.Max(), 4);
  // Removing the last elements releases the block without a separate call to Empty, so a data
  // pointer kept from before is no longer usable.
  raw.Remove(0, 3, 8);
  EXPECT_EQ(raw.Num(), 0);
  EXPECT_EQ(raw.Max(), 0);
  EXPECT_EQ(raw.GetData(), nullptr);
}

TEST_F(ObjectWorld, ArrayCapacitiesAreTheEnginesExactly) {
  // One row is one step from an exactly fitted array of `from` elements to `to` elements, with the
  // capacity expected afterwards. Whether the step adds or removes follows from which of the two
  // is larger.
  struct Case {
    const char* what;
    std::int32_t element_size;
    std::int32_t from;  // elements before (grown one add from empty)
    std::int32_t to;    // elements after adding or removing
    std::int32_t capacity;
  };
  // Two rows worked through: 101 int32 give 101 + 37 + 16 = 154 elements or 616 bytes, and the
  // 640-byte bin holds 160. Going from 10000 to 7000 elements of 8 bytes leaves 24000 bytes of
  // slack, over the 16 KiB limit, so it shrinks; going to 9000 leaves just 8000 bytes, and it
  // keeps its block.
  const Case cases[] = {
      // A first allocation is exactly what is needed, at least 4 elements, quantized: 10 int32 are
      // 40 bytes, the 48-byte bin, 12 elements.
      {"10 int32 into an empty array", 4, 0, 10, 12},
      {"1 int32 into an empty array", 4, 0, 1, 4},
      {"3 doubles into an empty array", 8, 0, 3, 4},
      // Growth of an array with storage: N + 3N/8 + 16, quantized (5 int32: 22 elements, 96 bytes).
      {"growing 4 int32 to 5", 4, 4, 5, 24},
      {"growing 100 int32 to 101", 4, 100, 101, 160},
      // Shrinking: to fit when slack is at least 16 KiB or a third, and more than 64 elements.
      {"emptying a 4-slot array frees it", 4, 4, 0, 0},
      {"10000 to 7000 8-byte elements shrinks", 8, 10000, 7000, 7168},
      {"10000 to 9000 8-byte elements keeps", 8, 10000, 9000, 10000},
      {"200 to 100 int32 shrinks to fit, quantized", 4, 200, 100, 112},
      {"90 to 60 int32 keeps (only 30 slack)", 4, 90, 60, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FScriptArray array;
    // Rows that begin at 0 skip this, so that their array still has no storage and the
    // first-allocation rule applies instead of the growth rule.
    if (c.from > 0) {
      array.Add(c.from, c.element_size, c.element_size);
      // Start from exactly `from` elements of capacity, as an array reserved to fit.
      array.ResizeTo(c.from, c.element_size, c.element_size);
    }
    if (c.to > c.from)
      array.Add(c.to - c.from, c.element_size, c.element_size);
    else
      array.Remove(c.to, c.from - c.to, c.element_size, c.element_size);
    EXPECT_EQ(array.Num(), c.to);
    EXPECT_EQ(array.Max(), c.capacity);
    if (array.GetData()) {
      // The block must be exactly as large as the capacity claims: less would allow writes past
      // its end, and more would mean that the rounding was not passed on to Max.
      EXPECT_EQ(FMemory::GetAllocSize(array.GetData()), std::size_t(c.capacity) * c.element_size);
    }
    // The untyped array is told the element size and alignment on each call, so the storage is
    // given back here with the same values it was made with.
    array.Empty(0, c.element_size, c.element_size);
  }
}

// The allocator is tested without the object fixture, as it needs no world. Both deaths happen in
// child processes, so the heap of the process that continues below is untouched.
TEST(FMemoryDeathTest, RefusesBlocksItDidNotHandOut) {
  // In this style the child starts the test binary again instead of only forking, which matters
  // once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pointer used below lies in the middle of the array, so memory on both sides of it is
  // readable and the refusal cannot come from a stray fault next to it.
  alignas(16) static std::uint8_t foreign[64] = {};
  EXPECT_DEATH(FMemory::Free(foreign + 32), "did not hand out");
  // The empty pattern accepts whatever the child prints; all that is required of a second free is
  // that the process dies.
  EXPECT_DEATH(
      {
        void* block = FMemory::Malloc(24);
        FMemory::Free(block);
        FMemory::Free(block);
      },
      "");
  // Fresh memory is not zeroed, and a block moves when it is reallocated.
  auto* fresh = static_cast<std::uint8_t*>(FMemory::Malloc(8));
  // The fill is a fixed non-zero byte, so code that counts on zeroed memory shows itself at once.
  EXPECT_EQ(fresh[0], 0xCD);
  // Even a resize to the same size moves the block, which exposes callers that keep the old
  // pointer. After this call `fresh` is dead, and only `moved` is freed.
  void* moved = FMemory::Realloc(fresh, 8);
  EXPECT_NE(moved, fresh);
  FMemory::Free(moved);
}

TEST_F(ObjectWorld, ValuesOwnTheirMemoryAndDestructionFreesIt) {
  auto w = testsupport::build_test_world();
  // Taken after the world is built, so that the difference is due to this one hero and its values.
  const std::size_t before = FMemory::GetAllocatedBytes();
  UObject* hero = NewObject(w.hero);
  // A reference into the hero's own storage; it ends with the object and must not be used after
  // DestroyObject.
  auto& inventory = Value<TArray<FString>>(hero, L"Inventory");
  inventory.Add(FString(u"sword"));
  inventory.Add(FString(u"shield"));
  Value<FText>(hero, L"Title") = FText(L"The Brave");
  EXPECT_EQ(Value<FText>(hero, L"Title").ToString(), L"The Brave");
  EXPECT_GT(FMemory::GetAllocatedBytes(), before);
  DestroyObject(hero);
  // Exact equality, not an upper bound: the array's block, both strings in it, the text and the
  // copied default name must all be given back. One forgotten destructor leaves the count too
  // high.
  EXPECT_EQ(FMemory::GetAllocatedBytes(), before);
}

TEST_F(ObjectWorld, DestroyedObjectsBecomeUnreadableAndTheirSlotsInvalid) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  const std::int32_t index = hero->GetInternalIndex();
  // Making the weak pointer has a side effect that the checks below need: it gives the object's
  // slot a serial number.
  FWeakObjectPtr weak(hero);
  EXPECT_EQ(weak.Get(), hero);
  FUObjectItem* item = FUObjectArray::IndexToObject(index);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->IsValid());
  EXPECT_EQ(item->GetUObject(), hero);
  EXPECT_NE(item->GetSerialNumber(), 0);  // the weak pointer gave it one
  EXPECT_TRUE(can_read(hero));

  DestroyObject(hero);
  // The object's memory is probed, not read as an object, since a plain access would end the
  // process. The slot item, in contrast, outlives its object and may still be asked.
  EXPECT_FALSE(can_read(hero));
  EXPECT_FALSE(platform::is_readable(hero, 8));
  // This reads the code left by the most recent fault, so it must come directly after the probe
  // that caused one.
  EXPECT_EQ(platform::last_fault_code(), platform::kAccessViolation);
  EXPECT_FALSE(item->IsValid(true));
  EXPECT_EQ(item->GetUObject(), nullptr);
  EXPECT_EQ(weak.Get(), nullptr);
  // A stale pointer is one that once named an object. Get returns null for it just as for an unset
  // pointer, so this is the call that tells the two apart.
  EXPECT_TRUE(weak.IsStale());
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, w.level, L"Hero_0"), nullptr);

  // The memory is never handed out again, though the slot may be.
  std::set<const void*> seen;
  // The fifty new heroes stay alive, so their addresses are all distinct, and none may equal the
  // old one. Meanwhile the freed index can go to one of them, which sets up the last checks.
  for (int i = 0; i < 50; ++i) seen.insert(NewObject(w.hero, w.level));
  EXPECT_EQ(seen.count(hero), 0u);
  EXPECT_FALSE(can_read(hero));
  // A reused slot holds the new object with a new serial number.
  FUObjectItem* reused = FUObjectArray::IndexToObject(index);
  EXPECT_NE(reused->GetUObject(), hero);
  EXPECT_EQ(weak.Get(), nullptr);
}

// A long run makes and destroys many more objects than a process may have memory mappings (Linux
// allows about 65,000; under Wine each separate allocation costs two), and its memory must last.
TEST_F(ObjectWorld, ManyObjectsLiveAndDieWithoutExhaustingTheProcessMappings) {
  // Three rounds of 40,000 make 120,000 objects, well past the mapping limit, with at most one
  // round's worth alive at a time. It passes only if memory is made unreadable without a mapping
  // of its own for each object.
  auto w = testsupport::build_test_world();
  for (int round = 0; round < 3; ++round) {
    std::vector<UObject*> made;
    made.reserve(40000);
    for (int i = 0; i < 40000; ++i) made.push_back(NewObject(w.actor, w.level));
    EXPECT_TRUE(can_read(made.front()));
    EXPECT_TRUE(can_read(made.back()));
    for (UObject* o : made) DestroyObject(o);
    // The first, middle and last objects are sampled, since memory handled in larger groups could
    // be treated differently at the edges.
    EXPECT_FALSE(can_read(made.front()));
    EXPECT_FALSE(can_read(made[made.size() / 2]));
    EXPECT_FALSE(can_read(made.back()));
  }
  // After all that, both a new object and a new string must still find memory.
  UObject* after = NewObject(w.hero, w.level);
  Value<FString>(after, L"DisplayName") = FString(u"still here");
  EXPECT_EQ(Value<FString>(after, L"DisplayName").ToWString(), L"still here");
}

namespace {
// Both memory modes: destroyed objects' memory unreadable for good, or reused by new objects.
class MemoryModes : public ::testing::TestWithParam<bool> {
 protected:
  // The mode is chosen before the reset, so that each object of the new system is made and freed
  // under the same rule.
  void SetUp() override {
    set_freed_memory_reuse(GetParam());
    reset_object_system(5, 1);
  }
  // The switch outlives the object system, so it goes back to false after the shutdown; left on,
  // it would break the tests that expect a destroyed object to be unreadable.
  void TearDown() override {
    shutdown_object_system();
    set_freed_memory_reuse(false);
  }
};
}  // namespace

TEST_P(MemoryModes, OnlyTheSlotAndItsSerialNumberTellAnObjectFromItsSuccessor) {
  const bool reuse = GetParam();
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level, L"Old");
  Value<FString>(hero, L"DisplayName") = FString(u"old hero");
  const std::int32_t index = hero->GetInternalIndex();
  FWeakObjectPtr weak(hero);
  // The serial is saved as a number, because the slot itself will soon describe another object.
  const std::int32_t serial = weak.ObjectSerialNumber;
  const std::size_t allocated = FMemory::GetAllocatedBytes();
  DestroyObject(hero);
  EXPECT_LT(FMemory::GetAllocatedBytes(), allocated);  // the values' memory went back either way

  // Nothing else may be created between the destruction and this line, or that object would take
  // the freed slot and, in the reuse mode, the freed memory.
  UObject* next = NewObject(w.hero, w.level, L"New");
  // The slot is handed out again in both modes; its serial number is new.
  EXPECT_EQ(next->GetInternalIndex(), index);
  FUObjectItem* item = FUObjectArray::IndexToObject(index);
  EXPECT_EQ(item->GetUObject(), next);
  // This check must come before the next line, which asks for a serial number and so changes the
  // slot. The number it hands out has to differ from the old one; otherwise the stale weak pointer
  // would accept the new object as its own.
  EXPECT_EQ(item->GetSerialNumber(), 0);  // none until a weak pointer asks for one
  EXPECT_NE(FUObjectArray::AllocateSerialNumber(index), serial);
  EXPECT_EQ(weak.Get(), nullptr);
  if (reuse) {
    // The new object sits where the old one was: the stale pointer reads a live object.
    EXPECT_EQ(next, hero);
    EXPECT_TRUE(can_read(hero));
    EXPECT_EQ(hero->GetName(), L"New");
    // The value comes from the class defaults, Hero, and not from the former occupant, old hero,
    // so reused memory is initialised in full.
    EXPECT_EQ(Value<FString>(hero, L"DisplayName").ToWString(), L"Hero");
  } else {
    EXPECT_NE(next, hero);
    EXPECT_FALSE(can_read(hero));
  }
}

TEST_P(MemoryModes, FreedMemoryHoldsNothingOfTheObject) {
  auto w = testsupport::build_test_world();
  // A hero and a plain actor differ in size, so each block can serve again only for an object of
  // its own class below.
  UObject* a = NewObject(w.hero, w.level);
  UObject* b = NewObject(w.actor, w.level);
  DestroyObject(a);
  if (!GetParam()) {
    // In the unreadable mode there is nothing more to examine, and reading the header below would
    // fault.
    EXPECT_FALSE(can_read(a));
    return;
  }
  // Readable, but nothing of the object is left: its header is a pattern.
  ASSERT_TRUE(can_read(a));
  // The bytes are copied out without treating the memory as an object, for no object lives there
  // any more. The first word is where the vtable pointer was.
  std::uint64_t first_word = 0;
  std::memcpy(&first_word, static_cast<const void*>(a), sizeof first_word);
  EXPECT_EQ(first_word, 0xDDDDDDDDDDDDDDDDull);
  // New objects of that size take freed memory, the most recently freed first.
  DestroyObject(b);
  EXPECT_EQ(NewObject(w.actor, w.level), b);
  EXPECT_EQ(NewObject(w.hero, w.level), a);
}

// The suffix names the mode in the test output; false is the unreadable mode, which the plain
// fixture tests rely on.
INSTANTIATE_TEST_SUITE_P(Modes, MemoryModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReusedMemory" : "UnreadableMemory"; });

TEST_F(ObjectWorld, DestroyingAnObjectDestroysWhatIsInsideIt) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  // Destruction goes down the outer chain and not up: the hero lies inside the level and goes with
  // it, while the world around the level stays. Holders of pointers to inner objects must count on
  // this.
  DestroyObject(w.level);
  EXPECT_FALSE(can_read(w.level));
  EXPECT_FALSE(can_read(hero));
  EXPECT_TRUE(can_read(w.world));
}

TEST_F(ObjectWorld, RootSetLivesInTheSlot) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero);
  // The root flag is kept in the array slot, not in the object. It can be changed through the item
  // or through the object, and the test crosses over in both directions to show that both see the
  // same flag.
  FUObjectItem* item = FUObjectArray::IndexToObject(hero->GetInternalIndex());
  EXPECT_FALSE(item->IsRootSet());
  item->SetRootSet();
  EXPECT_TRUE(hero->IsRooted());
  EXPECT_TRUE(item->IsValid());
  item->UnsetRootSet();
  EXPECT_FALSE(item->IsRootSet());
  hero->AddToRoot();
  EXPECT_TRUE(item->IsRootSet());
  hero->RemoveFromRoot();
  EXPECT_FALSE(item->IsRootSet());
  // Valid indices run from 0 to GetNumElements() - 1. The two values just outside give null and do
  // not read beyond the table.
  EXPECT_EQ(FUObjectArray::IndexToObject(-1), nullptr);
  EXPECT_EQ(FUObjectArray::IndexToObject(FUObjectArray::GetNumElements()), nullptr);
}

TEST_F(ObjectWorld, StructsInitialiseCopyAndDestroyTheirMembers) {
  auto w = testsupport::build_test_world();
  UScriptStruct* bag = StructBuilder(L"Bag")
                           .Property(L"Owner", prop::Str())
                           .Property(L"Items", prop::Array(prop::Struct(w.stats)))
                           .Property(L"Full", prop::BitBool())
                           .Build();
  // The string takes bytes 0 to 15, the array 16 to 31 and the bool byte 32. The 33 bytes are
  // rounded up to the 8-byte alignment, which makes 40.
  EXPECT_EQ(bag->GetStructureSize(), 40);
  EXPECT_EQ(w.stats->GetStructureSize(), 8);
  EXPECT_TRUE(w.stats->GetStructFlags() & STRUCT_IsPlainOldData);
  // Bag owns heap blocks through its string and array, so it must not count as plain data; copied
  // byte by byte, two structs would hold the same blocks and free them twice.
  EXPECT_FALSE(bag->GetStructFlags() & STRUCT_IsPlainOldData);
  // Both buffers are initialised before the copy, since assigning to a string or array member
  // first deals with what that member already holds.
  std::vector<std::uint8_t> a(bag->GetStructureSize()), b(bag->GetStructureSize());
  bag->InitializeStruct(a.data());
  bag->InitializeStruct(b.data());
  FProperty* owner = bag->FindPropertyByName(FName(L"Owner"));
  *owner->ContainerPtrToValuePtr<FString>(a.data()) = FString(u"me");
  auto* items = static_cast<FArrayProperty*>(bag->FindPropertyByName(FName(L"Items")));
  auto* array = items->ContainerPtrToValuePtr<FScriptArray>(a.data());
  // Zeroed elements are valid here, because HeroStats consists of an int32 and a float and needs
  // no constructor.
  array->AddZeroed(2, w.stats->GetStructureSize());
  // The destination comes first, as with memcpy. The checks that follow read the second buffer.
  bag->CopyScriptStruct(b.data(), a.data());
  EXPECT_EQ(owner->ContainerPtrToValuePtr<FString>(b.data())->ToWString(), L"me");
  EXPECT_EQ(items->ContainerPtrToValuePtr<FScriptArray>(b.data())->Num(), 2);
  // Identical compares the texts, not the buffers, which are separate after a deep copy.
  EXPECT_TRUE(
      bag->FindPropertyByName(FName(L"Owner"))
          ->Identical(owner->ContainerPtrToValuePtr<void>(a.data()), owner->ContainerPtrToValuePtr<void>(b.data())));
  // Each struct releases its own members. This works for both only because the copy shares nothing
  // with its source.
  bag->DestroyStruct(a.data());
  bag->DestroyStruct(b.data());
}

TEST_F(ObjectWorld, NumericAccessorsConvert) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero);
  auto* l64 = static_cast<FNumericProperty*>(hero->GetPropertyByNameInChain(L"Level64"));
  auto* g8 = static_cast<FNumericProperty*>(hero->GetPropertyByNameInChain(L"Gold8"));
  auto* health = static_cast<FNumericProperty*>(hero->GetPropertyByNameInChain(L"Health"));
  EXPECT_TRUE(l64->IsInteger());
  EXPECT_FALSE(l64->IsFloatingPoint());
  EXPECT_TRUE(health->IsFloatingPoint());
  // The value 2^33 does not fit in 32 bits, so a conversion that passed through int32 anywhere
  // would return 0.
  l64->SetIntPropertyValue(l64->ContainerPtrToValuePtr<void>(hero), std::uint64_t{1} << 33);
  EXPECT_EQ(l64->GetSignedIntPropertyValue(l64->ContainerPtrToValuePtr<void>(hero)), std::int64_t{1} << 33);
  // Only the low byte of 0x1FF is kept. It reads back as 255 and not as -1: the property is
  // unsigned, so the wider signed result is not sign-extended.
  g8->SetIntPropertyValue(g8->ContainerPtrToValuePtr<void>(hero), std::uint64_t{0x1FF});
  EXPECT_EQ(g8->GetSignedIntPropertyValue(g8->ContainerPtrToValuePtr<void>(hero)), 0xFF);
  // 2.5 is exact in a float, so comparing for equality is sound even though the value passes
  // through double and back.
  health->SetFloatingPointPropertyValue(health->ContainerPtrToValuePtr<void>(hero), 2.5);
  EXPECT_EQ(health->GetFloatingPointPropertyValue(health->ContainerPtrToValuePtr<void>(hero)), 2.5);
  EXPECT_EQ(Value<float>(hero, L"Health"), 2.5f);
}

TEST_F(ObjectWorld, ObjectReferenceKinds) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  UObject* other = NewObject(w.actor, w.level, L"Other");
  // A hard reference, a weak one and a soft one store different things, but one base class reads
  // and writes all three, so callers need not tell them apart.
  for (const wchar_t* name : {L"Friend", L"Target", L"Portrait"}) {
    auto* p = static_cast<FObjectPropertyBase*>(hero->GetPropertyByNameInChain(name));
    EXPECT_EQ(p->GetPropertyClass(), w.actor) << name;
    p->SetObjectPropertyValue(p->ContainerPtrToValuePtr<void>(hero), other);
    EXPECT_EQ(p->GetObjectPropertyValue(p->ContainerPtrToValuePtr<void>(hero)), other) << name;
  }
  EXPECT_EQ(Value<UObject*>(hero, L"Friend"), other);
  // The 5.1 path form: the top-level asset and the sub-path inside it.
  const auto& portrait = Value<FSoftObjectPtr>(hero, L"Portrait");
  EXPECT_EQ(portrait.ObjectID.AssetPath.ToString(), L"/Game/Maps/Arena.Arena");
  EXPECT_EQ(portrait.ObjectID.SubPathString.ToWString(), L"PersistentLevel.Other");
  EXPECT_EQ(static_cast<FSoftObjectProperty*>(hero->GetPropertyByNameInChain(L"Portrait"))
                ->GetPathString(hero->GetValuePtrByPropertyNameInChain(L"Portrait")),
            L"/Game/Maps/Arena.Arena:PersistentLevel.Other");
  auto* cls = static_cast<FClassProperty*>(hero->GetPropertyByNameInChain(L"FriendClass"));
  // A class property has two classes: the value is itself a class, so its property class is
  // UClass, while the meta class, Actor, limits which classes may be stored.
  EXPECT_EQ(cls->GetMetaClass(), w.actor);
  EXPECT_EQ(cls->GetPropertyClass(), UClass::StaticClass());
  // The weak reference now finds its slot without the object it was made for, and so reads as
  // null; nobody had to visit the hero to clear it.
  DestroyObject(other);
  auto* weak = static_cast<FObjectPropertyBase*>(hero->GetPropertyByNameInChain(L"Target"));
  EXPECT_EQ(weak->GetObjectPropertyValue(weak->ContainerPtrToValuePtr<void>(hero)), nullptr);
}

TEST_F(ObjectWorld, MapsAndSetsHoldTheirElementsInTheEnginesLayout) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  auto* lookup = static_cast<FMapProperty*>(hero->GetPropertyByNameInChain(L"Lookup"));  // TMap<FName, int32>
  auto* seen = static_cast<FSetProperty*>(hero->GetPropertyByNameInChain(L"Seen"));      // TSet<FName>
  // The containers are handled untyped, through pointers to their storage inside the hero, so both
  // pointers end with the hero.
  void* map_value = lookup->ContainerPtrToValuePtr<void>(hero);
  void* set_value = seen->ContainerPtrToValuePtr<void>(hero);
  const std::size_t before = FMemory::GetAllocatedBytes();
  // An empty container: no storage, no hash, an empty free list.
  const auto* map = static_cast<const FScriptMap*>(map_value);
  // Null data and a free-list head of -1 mark the empty state. An index of 0 would name a real
  // slot.
  EXPECT_EQ(map->Num(), 0);
  EXPECT_EQ(map->Pairs.Elements.Data.GetData(), nullptr);
  EXPECT_EQ(map->Pairs.Elements.FirstFreeIndex, -1);
  EXPECT_EQ(map->Pairs.HashSize, 0);

  // Alpha appears twice, first with the value 0 and last with 5, to show that a repeated key
  // replaces the value and adds no pair. Six insertions therefore leave five elements.
  const wchar_t* names[] = {L"Alpha", L"Beta", L"Gamma", L"Delta", L"Epsilon", L"Alpha"};
  for (std::int32_t i = 0; i < 6; ++i) {
    const FName key(names[i]);
    // Key and value are passed by address without a type, so they must be exactly what the
    // property declares: an FName and an int32.
    lookup->AddPair(map_value, &key, &i);
    seen->AddElement(set_value, &key);
  }
  EXPECT_EQ(map->Num(), 5);  // Alpha once, with the last value
  // One element is the 8-byte name, the int32 at 8, the link to the next element of the bucket at
  // 12 and the bucket index at 16, 20 bytes in all. Iteration below depends on this layout to step
  // from pair to pair.
  const FScriptMapLayout layout = lookup->GetLayout();
  EXPECT_EQ(layout.ValueOffset, 8);
  EXPECT_EQ(layout.SetLayout.HashNextIdOffset, 12);
  EXPECT_EQ(layout.SetLayout.HashIndexOffset, 16);
  EXPECT_EQ(layout.SetLayout.Size, 20);
  // Five elements hash into 16 buckets (5/2 + 8, rounded up to a power of two).
  EXPECT_EQ(map->Pairs.HashSize, 16);
  std::map<std::wstring, std::int32_t> read;
  auto& pairs = const_cast<FScriptSet&>(map->Pairs);
  // The loop runs over storage slots, not over a count of pairs. Nothing was removed, so each slot
  // must be in use here; after a removal there could be holes, and a reader would have to skip
  // them.
  for (std::int32_t i = 0; i < pairs.Elements.Data.Num(); ++i) {
    ASSERT_TRUE(pairs.Elements.IsAllocated(i));
    const std::uint8_t* pair = pairs.GetData(i, layout.SetLayout);
    read[reinterpret_cast<const FName*>(pair)->ToString()] = *reinterpret_cast<const std::int32_t*>(pair + 8);
  }
  EXPECT_EQ(read, (std::map<std::wstring, std::int32_t>{
                      {L"Alpha", 5}, {L"Beta", 1}, {L"Gamma", 2}, {L"Delta", 3}, {L"Epsilon", 4}}));
  EXPECT_EQ(static_cast<const FScriptSet*>(set_value)->Num(), 5);

  // Copies are deep, and destruction gives every block back.
  UObject* copy = NewObject(w.hero, w.level, L"Copy", RF_NoFlags, hero);
  // Equal contents with different storage is the proof of a deep copy; either check alone would
  // also pass for a shared or an empty container.
  EXPECT_TRUE(lookup->Identical(map_value, lookup->ContainerPtrToValuePtr<void>(copy)));
  EXPECT_NE(static_cast<const FScriptMap*>(lookup->ContainerPtrToValuePtr<void>(copy))->Pairs.Elements.Data.GetData(),
            map->Pairs.Elements.Data.GetData());
  EXPECT_GT(FMemory::GetAllocatedBytes(), before);
  DestroyObject(copy);
  DestroyObject(hero);
  // An upper bound instead of equality: the hero was made before the baseline was taken, so
  // destroying it also releases memory that the baseline includes.
  EXPECT_LE(FMemory::GetAllocatedBytes(), before);
}

TEST_F(ObjectWorld, WeakAndLazyReferencesAreNullWithSerialZero) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  auto& target = Value<FWeakObjectPtr>(hero, L"Target");
  // Unset: INDEX_NONE and serial 0. Serial 0 means null whatever the index: index 0 is a live
  // object (the first package).
  EXPECT_EQ(target.ObjectIndex, -1);
  EXPECT_EQ(target.ObjectSerialNumber, 0);
  // The index alone is changed, which leaves a pointer that names a live slot but has no serial
  // number. The assertion below makes sure that slot 0 is really occupied, or the null result
  // would prove nothing.
  target.ObjectIndex = 0;
  ASSERT_NE(FUObjectArray::IndexToObject(0)->GetUObject(), nullptr);
  EXPECT_EQ(target.Get(), nullptr);
  // An object's slot has no serial number until a weak pointer asks for one.
  UObject* other = NewObject(w.actor, w.level);
  EXPECT_EQ(FUObjectArray::IndexToObject(other->GetInternalIndex())->GetSerialNumber(), 0);
  // Assigning asks the slot for a serial number, and the weak pointer stores that same number;
  // later comparisons of the two decide whether it still resolves.
  target = other;
  EXPECT_NE(target.ObjectSerialNumber, 0);
  EXPECT_EQ(FUObjectArray::IndexToObject(other->GetInternalIndex())->GetSerialNumber(), target.ObjectSerialNumber);

  UClass* keeper = ClassBuilder(L"Keeper", nullptr).Property(L"Later", prop::Lazy(w.actor)).Build();
  UObject* k = NewObject(keeper);
  auto* later = static_cast<FLazyObjectProperty*>(k->GetPropertyByNameInChain(L"Later"));
  EXPECT_EQ(later->GetElementSize(), 28);
  void* value = later->ContainerPtrToValuePtr<void>(k);
  EXPECT_EQ(later->GetObjectPropertyValue(value), nullptr);
  // Setting a lazy reference gives it an object identifier, checked below, besides what it needs
  // to reach the object now.
  later->SetObjectPropertyValue(value, other);
  EXPECT_EQ(later->GetObjectPropertyValue(value), other);
  EXPECT_TRUE(static_cast<FLazyObjectPtr*>(value)->ObjectID.IsValid());
  DestroyObject(other);
  // A lazy reference does not keep its target alive, and it reads as null once the target is
  // destroyed.
  EXPECT_EQ(later->GetObjectPropertyValue(value), nullptr);
}

// One thread looks up Heal while another adds 200 functions to the same derived class. Heal is not
// in the derived class itself, so each lookup reads the class's own map before it turns to the
// superclass, which is what can collide with the additions.
TEST_F(ObjectWorld, FunctionLookupsAreSafeWhileAnotherThreadAddsFunctions) {
  auto w = testsupport::build_test_world();
  UClass* derived = ClassBuilder(L"SuperHero", w.hero).Build();
  // The three counters and flags are atomic because both threads use them. No fatal assertion may
  // stand between the start of the reader and its join: returning early would destroy a running
  // thread object and end the process.
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::atomic<int> lookups{0};
  // The game thread looks functions up (its lookups fill the class's super-function map) ...
  std::thread reader([&] {
    while (!stop.load()) {
      if (derived->FindFunctionByName(FName(L"Heal")) == w.hero->FindFunctionByName(FName(L"Heal"))) found++;
      lookups++;
    }
  });
  // ... while the script thread adds functions to the class's own map: from the reader's first
  // lookup until it has made another after the last addition, however the threads are scheduled.
  while (lookups.load() == 0) std::this_thread::yield();
  std::vector<UFunction*> added;
  for (int i = 0; i < 200; ++i) {
    // Building a function inside the class and entering it in the class's map are two steps, and a
    // lookup finds it only after the second.
    UFunction* f = FunctionBuilder(L"Added" + std::to_wstring(i)).Build(derived);
    derived->AddFunctionToFunctionMap(f, f->GetFName());
    added.push_back(f);
  }
  // The count is noted after the last addition, and the wait ends when it moves, so reads continue
  // to the very end of the writing instead of stopping by chance before it.
  const int after_additions = lookups.load();
  while (lookups.load() == after_additions) std::this_thread::yield();
  stop.store(true);
  // The checks that follow read the map without a competing thread, so the join must come first.
  reader.join();
  EXPECT_GT(found.load(), 0);
  // The false keeps the search within the class, so this proves that the function is in its own
  // map.
  EXPECT_EQ(derived->FindFunctionByName(FName(L"Added150"), false), added[150]);
  // Exactly the 200 added functions: Heal, though looked up many times through this class, was
  // remembered elsewhere and must not show up among its own.
  EXPECT_EQ(derived->GetFuncMap().Num(), 200);
  // The super function was remembered; a class's own function hides it.
  EXPECT_NE(derived->FindFunctionByName(FName(L"Heal")), nullptr);
  // Heal has already been resolved to the superclass's version, so adding an override must win
  // over the remembered answer; otherwise callers would go on reaching the old function.
  UFunction* own_heal = FunctionBuilder(L"Heal").Build(derived);
  derived->AddFunctionToFunctionMap(own_heal, own_heal->GetFName());
  EXPECT_EQ(derived->FindFunctionByName(FName(L"Heal")), own_heal);
}

TEST_F(ObjectWorld, AssetRegistryCreatesAssetsWhenLoaded) {
  UClass* blueprint_class = ClassBuilder(L"WidgetBlueprint", core().Blueprint, L"/Script/UMGEditor").Build();
  UClass* special = ClassBuilder(L"SpecialWidgetBlueprint", blueprint_class, L"/Script/UMGEditor").Build();
  // Counts runs of the first loader, which shows later that listing assets runs it not at all and
  // loading twice runs it once.
  int loads = 0;
  // Registering only records the asset and how to make it; the function runs on loading. It refers
  // to local variables of this test, so it must not run after the test body has ended.
  RegisterAsset({L"/Game/UI/WBP_Menu", L"WBP_Menu", L"/Script/UMGEditor", L"WidgetBlueprint", [&] {
                   ++loads;
                   UObject* bp = NewObject(blueprint_class, Package(L"/Game/UI/WBP_Menu"), L"WBP_Menu");
                   ClassBuilder(L"WBP_Menu_C", nullptr, L"/Game/UI/WBP_Menu")
                       .MetaClass(core().BlueprintGeneratedClass)
                       .GeneratedBy(bp)
                       .Build();
                   return bp;
                 }});
  RegisterAsset({L"/Game/UI/WBP_Special", L"WBP_Special", L"/Script/UMGEditor", L"SpecialWidgetBlueprint",
                 [&] { return NewObject(special, Package(L"/Game/UI/WBP_Special"), L"WBP_Special"); }});
  UAssetRegistry* registry = UAssetRegistryHelpers::GetAssetRegistry();
  ASSERT_NE(registry, nullptr);
  TArray<FAssetData> found;
  // The last argument decides about subclasses: false gives the one exact WidgetBlueprint, and
  // true, further down, also the SpecialWidgetBlueprint.
  EXPECT_TRUE(registry->GetAssetsByClass(FName(L"WidgetBlueprint"), found, false));
  ASSERT_EQ(found.Num(), 1);
  EXPECT_EQ(found[0].PackageName().ToString(), L"/Game/UI/WBP_Menu");
  EXPECT_EQ(found[0].AssetName().ToString(), L"WBP_Menu");
  EXPECT_EQ(found[0].AssetClassPath().ToString(), L"/Script/UMGEditor.WidgetBlueprint");
  // The record form depends on the engine version the system was reset to. At 5.1 the class is
  // given as a path, and asking for the older object path throws instead of returning an empty
  // name.
  EXPECT_THROW(found[0].ObjectPath(), std::logic_error);
  TArray<FAssetData> with_subclasses;
  EXPECT_TRUE(registry->GetAssetsByClass(FName(L"WidgetBlueprint"), with_subclasses, true));
  EXPECT_EQ(with_subclasses.Num(), 2);
  TArray<FAssetData> unknown;
  EXPECT_FALSE(registry->GetAssetsByClass(FName(L"NoSuchAssetClass"), unknown, true));

  // Listing has created nothing yet, so code that looks for an asset by path must load it first.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/UI/WBP_Menu.WBP_Menu"), nullptr);
  // This runs the loader, which makes the blueprint and, as a side effect, the generated class
  // checked below.
  UObject* asset = UAssetRegistryHelpers::GetAsset(found[0]);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->GetFullName(), L"WidgetBlueprint /Game/UI/WBP_Menu.WBP_Menu");
  // A second request hands back the object already made, and the counter confirms that the loader
  // was not run again.
  EXPECT_EQ(UAssetRegistryHelpers::GetAsset(found[0]), asset);
  EXPECT_EQ(loads, 1);
  UObject* generated = UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/UI/WBP_Menu.WBP_Menu_C");
  ASSERT_NE(generated, nullptr);
  // The generated class is an instance of BlueprintGeneratedClass and not of UClass directly,
  // which is how code can tell it from a native class; its link back to the blueprint comes from
  // GeneratedBy.
  EXPECT_EQ(generated->GetClassPrivate(), core().BlueprintGeneratedClass);
  EXPECT_EQ(static_cast<UClass*>(generated)->GetClassGeneratedBy(), asset);
  EXPECT_TRUE(static_cast<UClass*>(generated)->HasAnyClassFlags(CLASS_CompiledFromBlueprint));

  // A record that names the asset by package and asset name loads the same object.
  FAssetData by_name;
  by_name.SetPackageName(FName(L"/Game/UI/WBP_Special"));
  by_name.SetAssetName(FName(L"WBP_Special"));
  EXPECT_NE(UAssetRegistryHelpers::GetAsset(by_name), nullptr);
  // A record with no names filled in leads to null, not to a fault or an exception.
  FAssetData nothing;
  EXPECT_EQ(UAssetRegistryHelpers::GetAsset(nothing), nullptr);
  // Loading through a generated class's path makes the asset that holds it.
  EXPECT_EQ(UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_Menu.WBP_Menu_C"), generated);
}

// The counterpart for 4.27: the record gives an object path and a plain class name, and the class
// path of 5.1 is the accessor that throws. It stands outside the fixture because that would reset
// the system to 5.1.
TEST(ObjectWorldVersions, AssetRecordsBefore51NameTheObjectPath) {
  reset_object_system(4, 27);
  ClassBuilder(L"WidgetBlueprint", core().Blueprint, L"/Script/UMGEditor").Build();
  RegisterAsset({L"/Game/UI/WBP_Old", L"WBP_Old", L"/Script/UMGEditor", L"WidgetBlueprint", [] {
                   // The class is looked up by path when the asset loads, so this loader holds no
                   // references to locals.
                   return NewObject(FindClass(L"/Script/UMGEditor.WidgetBlueprint"), Package(L"/Game/UI/WBP_Old"),
                                    L"WBP_Old");
                 }});
  TArray<FAssetData> found;
  ASSERT_TRUE(UAssetRegistryHelpers::GetAssetRegistry()->GetAssetsByClass(FName(L"WidgetBlueprint"), found, true));
  ASSERT_EQ(found.Num(), 1);
  EXPECT_EQ(found[0].ObjectPath().ToString(), L"/Game/UI/WBP_Old.WBP_Old");
  EXPECT_EQ(found[0].AssetClass().ToString(), L"WidgetBlueprint");
  EXPECT_THROW(found[0].AssetClassPath(), std::logic_error);
  FAssetData by_path;
  // The object path alone identifies the asset in this form; package and asset name need not be
  // set.
  by_path.SetObjectPath(FName(L"/Game/UI/WBP_Old.WBP_Old"));
  UObject* asset = UAssetRegistryHelpers::GetAsset(by_path);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->GetPathName(), L"/Game/UI/WBP_Old.WBP_Old");
  // No fixture stands behind this test, so it has to end the object system itself.
  shutdown_object_system();
}

// Looks for a piece of this program's own machine code, so the expected address is known without
// any prepared data. It then checks the two ways a scan can end without a match.
TEST_F(ObjectWorld, SignatureScanFindsCodeOfThisProcess) {
  // The first bytes of a function of this very test binary.
  const auto* code = reinterpret_cast<const std::uint8_t*>(&testsupport::can_read);
  std::string pattern;
  for (int i = 0; i < 12; ++i) {
    // Room for exactly two hex digits, a space and the terminator. The fourth byte is written as a
    // wildcard, which tests that a pattern with a gap still matches.
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 3 ? "?? " : "%02X ", code[i]);
    pattern += hex;
  }
  std::vector<const std::uint8_t*> matches;
  bool finished = false;
  std::unordered_map<ScanTarget, std::vector<SignatureContainer>> request;
  SignatureContainer container;
  container.signatures.push_back({pattern});
  // The callback receives the container as an argument because the container is moved into the
  // request below; the lambda must not refer to the local one. Returning false lets every match be
  // gathered.
  container.on_match = [&](SignatureContainer& self) {
    matches.push_back(self.match_address);
    return false;  // keep scanning
  };
  container.on_scan_finished = [&](SignatureContainer&) { finished = true; };
  request[ScanTarget::MainExe].push_back(std::move(container));
  // The call returns when the scan is over and the callbacks have run, so the results are read
  // directly after it.
  SinglePassScanner::start_scan(request);
  EXPECT_TRUE(finished);
  // The same eleven fixed bytes may open another function too, so the address must be among the
  // matches, not the only one.
  EXPECT_NE(std::find(matches.begin(), matches.end(), code), matches.end());

  // A pattern that matches nothing, and a malformed one, which fails before anything is scanned.
  for (const char* text : {"DE AD BE EF DE AD BE EF 01 02 03 04 05 06 07 08 09", "zz"}) {
    // The patterns exist in the binary as text, not as the byte values they describe, so the long
    // one does not match its own literal.
    std::unordered_map<ScanTarget, std::vector<SignatureContainer>> none;
    SignatureContainer c;
    c.signatures.push_back({text});
    bool matched = false;
    bool ended = false;
    c.on_match = [&](SignatureContainer&) { return matched = true; };
    c.on_scan_finished = [&](SignatureContainer&) { ended = true; };
    none[ScanTarget::MainExe].push_back(std::move(c));
    // The two texts must end differently: the well-formed one runs through and reports the end of
    // the scan, while the malformed one throws, and neither callback is called.
    const bool malformed = std::string(text) == "zz";
    if (malformed) {
      EXPECT_THROW(SinglePassScanner::start_scan(none), std::invalid_argument);
    } else {
      SinglePassScanner::start_scan(none);
    }
    EXPECT_FALSE(matched) << text;
    EXPECT_EQ(ended, !malformed) << text;
  }
}

// Clears the class pointer of a live object and checks that naming, type queries, searches and
// destruction cope with null there.
TEST_F(ObjectWorld, AnObjectWithoutAClassStaysUsable) {
  auto w = testsupport::build_test_world();
  UObject* hero = NewObject(w.hero, w.level);
  // A value with heap storage is put in while the class still describes the property; afterwards
  // nothing reachable from the object says where its strings are.
  Value<TArray<FString>>(hero, L"Inventory").Add(FString(u"kept until the class goes"));
  SetObjectClass(hero, nullptr);
  EXPECT_EQ(hero->GetClassPrivate(), nullptr);
  // The name and the outer are in the header, so the path survives; just the class part falls back
  // to None.
  EXPECT_EQ(hero->GetFullName(), L"None /Game/Maps/Arena.Arena:PersistentLevel.Hero_0");
  EXPECT_FALSE(hero->IsA(w.actor));
  EXPECT_EQ(hero->GetPropertyByNameInChain(L"Health"), nullptr);
  std::vector<UObject*> actors;
  UObjectGlobals::FindAllOf(L"Actor", actors);
  // The hero was the one instance that Actor would match, so an empty list means the search passed
  // over an object without a class instead of failing on it.
  EXPECT_TRUE(actors.empty());
  // Destruction must work without property information, and the memory must still become
  // unreadable as for any other object.
  DestroyObject(hero);
  EXPECT_FALSE(can_read(hero));
}
