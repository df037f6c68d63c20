// The demo world the runner and the examples see, and the simulated host's game thread: frames
// that run ProcessEvent, map loads with their callbacks.
#include "simhost/demo/demo_world.h"
#include "simhost/demo/demo_fixture.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "object_fixture.h"
#include "platform/thread.h"
#include "sdk/asset_registry.h"
#include "sdk/hooks.h"
#include "simhost/host/sim_host.h"

using namespace simhost;

namespace {

// Runs each test once per engine version. The parameter is the pair {major, minor}, and every run
// gets a freshly built demo world, so a test may damage, rename or load things without affecting
// the next one.
class DemoWorldTest : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  void SetUp() override {
    // The object system has to be reset to the wanted version first, because the world is then
    // built out of that version's objects and classes.
    reset_object_system(GetParam().first, GetParam().second);
    d = &build_demo_world();
  }
  void TearDown() override { shutdown_object_system(); }
  DemoWorld* d = nullptr;
};

// Returns the text as a string of its own, so a result does not change when the property is set
// again later. The property must be an FText.
std::wstring text_of(UObject* o, const wchar_t* property) { return Value<FText>(o, property).ToString(); }

}  // namespace

// Finds objects the way a script would, by class name or path, and compares them with the pointers
// the demo world keeps. A mismatch means that lookup and world disagree about the same object.
TEST_P(DemoWorldTest, HasTheGameObjectsScriptsLookFor) {
  // The name given is that of a base class. The object found is a DemoPlayerController, so the
  // search has to accept instances of derived classes too.
  UObject* controller = UObjectGlobals::FindFirstOf(L"PlayerController");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller, d->player_controller_object);
  EXPECT_EQ(controller->GetClass()->GetName(), L"DemoPlayerController");
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"GameInstance"), d->game_instance_object);
  EXPECT_EQ(d->game_instance_object->GetPathName(), L"/Engine/Transient.GameEngine:DemoGameInstance_0");
  EXPECT_EQ(controller->GetPathName(), L"/Game/Maps/Lobby.Lobby:PersistentLevel.DemoPlayerController_0");
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/Maps/Lobby.Lobby:PersistentLevel.TreasureChest_1"),
            d->chests[1]);
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"World"), d->world_object);
  EXPECT_EQ(d->world_object->GetFullName(), L"World /Game/Maps/Lobby.Lobby");
  UObject* hero = UObjectGlobals::FindFirstOf(L"DemoCharacter");
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetFullName(), L"DemoCharacter /Game/Maps/Lobby.Lobby:PersistentLevel.DemoCharacter_0");
  EXPECT_EQ(Value<UObject*>(controller, L"Pawn"), hero);
  EXPECT_EQ(Value<float>(hero, L"Health"), 100.0f);
  EXPECT_EQ(Value<FString>(hero, L"DisplayName").ToWString(), L"Vorlin");
  EXPECT_EQ(Value<TArray<FString>>(hero, L"Inventory").Num(), 3);
  EXPECT_TRUE(GetBool(hero, L"bIsAlive"));
  EXPECT_EQ(text_of(hero, L"Title"), L"Hero of the Lobby");
  std::vector<UObject*> actors;
  // Actor is a base class here as well. Of the four objects found, three implement the
  // interactable interface and one does not, which is what the count below tells apart.
  UObjectGlobals::FindAllOf(L"Actor", actors);
  EXPECT_EQ(actors.size(), 4u);
  int interactable = 0;
  for (UObject* a : actors) interactable += a->GetClass()->ImplementsInterface(d->interactable) ? 1 : 0;
  EXPECT_EQ(interactable, 3);  // the character and both chests
  EXPECT_NE(UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/UMG.Default__WidgetBlueprintLibrary"), nullptr);
  UFunction* server = hero->GetFunctionByNameInChain(L"ServerSetDisplayName");
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->HasAnyFunctionFlags(FUNC_Net));
  EXPECT_TRUE(server->HasAnyFunctionFlags(FUNC_NetServer));
}

// Binds a listener built at run time to the character's delegate, then follows health through
// damage, regeneration and death: 100 - 30 = 70, then 70 + 1 = 71, then a hit far larger than what
// is left.
TEST_P(DemoWorldTest, TheCharacterBroadcastsHealthChanges) {
  UObject* hero = d->character_object;
  // The listener stores the last health it was told and how often it was called. The call count is
  // what shows a broadcast that happened too often or not at all, since the value alone could look
  // right.
  UClass* listener = ClassBuilder(L"HealthListener", nullptr)
                         .Property(L"Last", prop::Float())
                         .Property(L"Calls", prop::Int32())
                         .Function(FunctionBuilder(L"OnHealth")
                                       .Param(L"NewHealth", prop::Float())
                                       .Param(L"Delta", prop::Float())
                                       .Body([](UObject* self, FFrame& f, void*) {
                                         // Parameters are read from the frame by name, so the name
                                         // here must be the one declared with Param above.
                                         Value<float>(self, L"Last") = f.Param<float>(L"NewHealth");
                                         ++Value<std::int32_t>(self, L"Calls");
                                       }))
                         .Build();
  UObject* l = NewObject(listener);
  auto* p = static_cast<FMulticastDelegateProperty*>(hero->GetPropertyByNameInChain(L"OnHealthChanged"));
  FScriptDelegate binding;
  // The binding refers to the function by name, so this name must match the one given to
  // FunctionBuilder.
  binding.BindUFunction(l, FName(L"OnHealth"));
  // The delegate is changed through its property and the object that owns it, so the test need not
  // know how the property stores its bindings.
  p->AddDelegate(binding, hero);
  float remaining = 0;
  // The first callback fills the parameters before the call and the second reads the results after
  // it. The return value is copied out to a local there, for use after the call's parameter block
  // is gone.
  Call(
      hero, L"TakeDamage", [](ParamBlock& b) { b.Get<float>(L"Amount") = 30; },
      [&](ParamBlock& b) { remaining = b.ReturnValue<float>(); });
  EXPECT_EQ(remaining, 70.0f);
  EXPECT_EQ(Value<float>(l, L"Last"), 70.0f);
  // Regeneration heals one point every 120th frame and tells the listeners.
  demo_frame(119, 1.0f / 60);
  // Still the one call from the damage: frame 119 must not heal.
  EXPECT_EQ(Value<std::int32_t>(l, L"Calls"), 1);
  demo_frame(120, 1.0f / 60);
  EXPECT_EQ(Value<float>(hero, L"Health"), 71.0f);
  EXPECT_EQ(Value<std::int32_t>(l, L"Calls"), 2);
  // Counts the two demo_frame calls, not the frame numbers 119 and 120 passed to them.
  EXPECT_EQ(Value<std::int32_t>(hero, L"TickCount"), 2);
  Call(hero, L"TakeDamage", [](ParamBlock& b) { b.Get<float>(L"Amount") = 1000; });
  EXPECT_FALSE(GetBool(hero, L"bIsAlive"));
  // The stats come back through an out-parameter.
  Call(hero, L"GetStats", {}, [](ParamBlock& b) {
    // The struct is read as raw integers from its address in the parameter block. This works as
    // long as its first two members are 32-bit integers in this order.
    auto* stats = static_cast<std::int32_t*>(b.Address(L"OutStats"));
    EXPECT_EQ(stats[0], 10);
    EXPECT_EQ(stats[1], 7);
  });
}

// Follows a widget through its life: the asset registry lists it, loading makes its class, the
// library creates an instance, and the instance is edited, shown and removed. The steps depend on
// each other, so most pointers are asserted before the next step uses them.
TEST_P(DemoWorldTest, WidgetsAreCreatedThroughTheLibraryFromLoadedBlueprints) {
  UAssetRegistry* registry = UAssetRegistryHelpers::GetAssetRegistry();
  TArray<FAssetData> widgets;
  ASSERT_TRUE(registry->GetAssetsByClass(FName(L"WidgetBlueprint"), widgets, true));
  EXPECT_EQ(widgets.Num(), 4);
  TArray<FAssetData> classes;
  // There are as many generated classes as blueprints. The registry can list them before any is
  // loaded, which is why the lookup by path below may still find nothing.
  ASSERT_TRUE(registry->GetAssetsByClass(FName(L"WidgetBlueprintGeneratedClass"), classes, true));
  ASSERT_EQ(classes.Num(), 4);
  EXPECT_EQ(classes[0].AssetName().ToString(), L"WBP_MainMenu_C");
  // Generated classes exist only once their blueprint is loaded.
  EXPECT_EQ(UObjectGlobals::FindObject(nullptr, nullptr, L"/Game/UI/WBP_MainMenu.WBP_MainMenu_C"), nullptr);
  // Loading by the path of the generated class brings the class into being. The lookup above must
  // stay ahead of this line, because afterwards the same path would be found.
  auto* menu_class =
      static_cast<UClass*>(UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_MainMenu.WBP_MainMenu_C"));
  ASSERT_NE(menu_class, nullptr);
  EXPECT_EQ(menu_class->GetClassPrivate()->GetName(), L"WidgetBlueprintGeneratedClass");
  EXPECT_TRUE(menu_class->IsChildOf(d->user_widget));
  EXPECT_FALSE(menu_class->ImplementsInterface(d->interactable));
  // Resolving the registry entry gives the class that is already loaded, not a second copy of it.
  EXPECT_EQ(UAssetRegistryHelpers::GetAsset(classes[0]), menu_class);

  // Static library functions are called on the default object of their class, so no instance of
  // the library is needed.
  UObject* library = UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/UMG.Default__WidgetBlueprintLibrary");
  UFunction* create = library->GetFunctionByNameInChain(L"Create");
  ASSERT_NE(create, nullptr);
  // Three object pointers and the returned pointer, 8 bytes each: 4 * 8 = 32. The layout must be
  // the same in every engine version tested.
  EXPECT_EQ(create->GetParmsSize(), 32);
  UObject* widget = nullptr;
  // The block is filled and passed by hand here instead of through Call. It receives the return
  // value too, so it has to stay alive until that has been read.
  ParamBlock params(create);
  params.Get<UObject*>(L"WorldContextObject") = d->game_instance_object;
  params.Get<UObject*>(L"WidgetType") = menu_class;
  params.Get<UObject*>(L"OwningPlayer") = d->player_controller_object;
  library->ProcessEvent(create, params.data());
  widget = params.ReturnValue<UObject*>();
  ASSERT_NE(widget, nullptr);
  // The widget belongs to the game instance passed as world context, although an owning player was
  // passed as well.
  EXPECT_EQ(widget->GetOuter(), d->game_instance_object);
  UObject* tree = Value<UObject*>(widget, L"WidgetTree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->GetOuter(), widget);
  UObject* root = Value<UObject*>(tree, L"RootWidget");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetClass(), d->canvas_panel);
  // The text block can be reached through a property of the widget itself, without walking the
  // tree down from its root.
  UObject* title = Value<UObject*>(widget, L"TitleText");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(text_of(title, L"Text"), L"Main Menu");
  Call(title, L"SetText", [](ParamBlock& b) { b.Get<FText>(L"InText") = FText(L"Paused"); });
  EXPECT_EQ(text_of(title, L"Text"), L"Paused");
  Call(widget, L"AddToViewport", [](ParamBlock& b) { b.Get<std::int32_t>(L"ZOrder") = 5; });
  // The list is compared as a whole, so a widget left on the viewport by anything else would fail
  // this too.
  EXPECT_EQ(viewport_widgets(), std::vector<UObject*>{widget});
  Call(widget, L"RemoveFromParent");
  EXPECT_TRUE(viewport_widgets().empty());

  // Abstract generated classes make no widget; interface widgets do.
  auto* base = static_cast<UClass*>(
      UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_PromptBase.WBP_PromptBase_C"));
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->HasAnyClassFlags(CLASS_Abstract));
  ParamBlock again(create);
  // Only the widget type is set. The garbage collection test below creates a menu widget with just
  // this parameter, so the null result here comes from the abstract class and not from the
  // parameters left out.
  again.Get<UObject*>(L"WidgetType") = base;
  library->ProcessEvent(create, again.data());
  EXPECT_EQ(again.ReturnValue<UObject*>(), nullptr);
  auto* prompt = static_cast<UClass*>(
      UObjectGlobals::StaticLoadObject(nullptr, nullptr, L"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C"));
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->ImplementsInterface(d->interactable));

  // A plain user widget made without the library has no tree yet.
  FStaticConstructObjectParameters plain(d->user_widget);
  // Made directly from the class, the object skips the library's Create, the step after which the
  // menu widget above had its tree.
  plain.SetFlags = RF_Transient;
  UObject* bare = UObjectGlobals::StaticConstructObject(plain);
  EXPECT_EQ(Value<UObject*>(bare, L"WidgetTree"), nullptr);
}

// Checks that the fixture has a property of each listed kind, then reads chosen values back. The
// values are picked to break a reader that is too narrow, ignores the sign, or takes a whole byte
// for one flag.
TEST_P(DemoWorldTest, TheFixtureHasAValueOfEveryKind) {
  UObject* fixture = UObjectGlobals::FindFirstOf(L"DemoFixture");
  ASSERT_NE(fixture, nullptr);
  // The fixture lies under the game instance and not under a map, unlike the actors, whose paths
  // begin with the map.
  EXPECT_EQ(fixture->GetPathName(), L"/Engine/Transient.GameEngine:DemoGameInstance_0.DemoFixture_0");
  struct Row {
    const wchar_t* name;
    FFieldClass* kind;
  };
  // Enums come in two forms: ByteEnum is a byte property that knows an enum, while the others are
  // enum properties with a separate underlying property. Code that handles just one of the forms
  // misses the other.
  const Row rows[] = {
      {L"Int8Value", FInt8Property::StaticClass()},
      {L"Int16Value", FInt16Property::StaticClass()},
      {L"Int32Value", FIntProperty::StaticClass()},
      {L"Int64Value", FInt64Property::StaticClass()},
      {L"ByteValue", FByteProperty::StaticClass()},
      {L"UInt16Value", FUInt16Property::StaticClass()},
      {L"UInt32Value", FUInt32Property::StaticClass()},
      {L"UInt64Value", FUInt64Property::StaticClass()},
      {L"FloatValue", FFloatProperty::StaticClass()},
      {L"DoubleValue", FDoubleProperty::StaticClass()},
      {L"bWholeByte", FBoolProperty::StaticClass()},
      {L"bFlag9", FBoolProperty::StaticClass()},
      {L"StringValue", FStrProperty::StaticClass()},
      {L"AnsiValue", FAnsiStrProperty::StaticClass()},
      {L"NameValue", FNameProperty::StaticClass()},
      {L"TextValue", FTextProperty::StaticClass()},
      {L"ByteEnum", FByteProperty::StaticClass()},
      {L"TeamEnum", FEnumProperty::StaticClass()},
      {L"RankEnum", FEnumProperty::StaticClass()},
      {L"BigEnum", FEnumProperty::StaticClass()},
      {L"ObjectRef", FObjectProperty::StaticClass()},
      {L"ClassRef", FClassProperty::StaticClass()},
      {L"InterfaceRef", FInterfaceProperty::StaticClass()},
      {L"WeakRef", FWeakObjectProperty::StaticClass()},
      {L"LazyRef", FLazyObjectProperty::StaticClass()},
      {L"SoftRef", FSoftObjectProperty::StaticClass()},
      {L"SoftClassRef", FSoftClassProperty::StaticClass()},
      {L"Loadout", FStructProperty::StaticClass()},
      {L"TextArray", FArrayProperty::StaticClass()},
      {L"ItemCounts", FMapProperty::StaticClass()},
      {L"VisitedMaps", FSetProperty::StaticClass()},
      {L"OnLabel", FDelegateProperty::StaticClass()},
      {L"OnPing", FMulticastInlineDelegateProperty::StaticClass()},
  };
  for (const Row& r : rows) {
    // A missing property ends the test, because the next line dereferences it. A wrong kind is
    // reported and the loop goes on.
    FProperty* p = fixture->GetPropertyByNameInChain(r.name);
    ASSERT_NE(p, nullptr) << r.name;
    // Compares the exact class, not IsA: a class property is also an object property, so IsA would
    // let some mix-ups through.
    EXPECT_EQ(p->GetClass(), r.kind) << r.name;
  }
  // Reads any integer property as 64 unsigned bits, and the caller casts the result back to the
  // property's own type. For Int32Value the cast keeps the low 32 bits, which hold -320000 whether
  // or not the upper half was filled with the sign. The property must be numeric.
  auto number = [&](const wchar_t* name) {
    auto* p = static_cast<FNumericProperty*>(fixture->GetPropertyByNameInChain(name));
    return p->GetUnsignedIntPropertyValue(p->ContainerPtrToValuePtr<void>(fixture));
  };
  EXPECT_EQ(static_cast<std::int64_t>(number(L"Int64Value")), std::int64_t{1} << 33);
  // This value is above the largest signed 64-bit integer, so it must be read as unsigned. A
  // double can still hold it exactly, as neighbouring doubles are 2048 apart at this size.
  EXPECT_EQ(number(L"UInt64Value"), (std::uint64_t{1} << 63) + 2048);
  EXPECT_EQ(static_cast<std::int32_t>(number(L"Int32Value")), -320000);
  // The wide bitfield: bFlag8 is in its second byte.
  auto* flag8 = static_cast<FBoolProperty*>(fixture->GetPropertyByNameInChain(L"bFlag8"));
  // Flag 8 of a 32-bit field: 8 / 8 gives byte 1, and the remainder gives bit 0. The field size
  // stays 4, the size of the whole integer.
  EXPECT_EQ(flag8->GetByteOffset(), 1);
  EXPECT_EQ(flag8->GetFieldSize(), 4);
  EXPECT_TRUE(GetBool(fixture, L"bFlag8"));
  // This flag is the neighbouring bit in the same byte as bFlag8, which is set. Reading the byte
  // without the mask would give true.
  EXPECT_FALSE(GetBool(fixture, L"bFlag9"));
  // Enums with wide underlying types.
  auto* big = static_cast<FEnumProperty*>(fixture->GetPropertyByNameInChain(L"BigEnum"));
  EXPECT_TRUE(big->GetUnderlyingProperty()->IsA(FInt64Property::StaticClass()));
  // 1 << 40 does not fit in 32 bits, so a reader that takes the enum for an int would lose it.
  EXPECT_EQ(Value<std::int64_t>(fixture, L"BigEnum"), std::int64_t{1} << 40);
  // References to the running world.
  EXPECT_EQ(Value<UObject*>(fixture, L"ObjectRef"), d->character_object);
  // An interface value starts with the object pointer, so reading it as a plain UObject pointer
  // gives the object behind the interface.
  EXPECT_EQ(Value<UObject*>(fixture, L"InterfaceRef"), d->chests[0]);
  EXPECT_EQ(Value<FWeakObjectPtr>(fixture, L"WeakRef").Get(), d->character_object);
  // A weak reference that was never set has serial number 0.
  EXPECT_EQ(Value<FWeakObjectPtr>(fixture, L"WeakNull").ObjectSerialNumber, 0);
  auto* soft = static_cast<FSoftObjectProperty*>(fixture->GetPropertyByNameInChain(L"SoftClassRef"));
  EXPECT_EQ(soft->GetPathString(soft->ContainerPtrToValuePtr<void>(fixture)), L"/Script/DemoGame.DemoCharacter");
  // Filled containers, a fixed-size array, a deprecated member.
  EXPECT_EQ(Value<TArray<std::int32_t>>(fixture, L"ThousandInts").Num(), 1000);
  EXPECT_EQ(Value<TArray<FText>>(fixture, L"TextArray")[1].ToString(), L"Second text");
  EXPECT_EQ(static_cast<const FScriptMap*>(fixture->GetValuePtrByPropertyNameInChain(L"ItemCounts"))->Num(), 2);
  EXPECT_EQ(static_cast<const FScriptSet*>(fixture->GetValuePtrByPropertyNameInChain(L"VisitedMaps"))->Num(), 2);
  FProperty* fixed = fixture->GetPropertyByNameInChain(L"FixedScores");
  EXPECT_EQ(fixed->GetArrayDim(), 4);
  // Index 3 is the last of the four elements. The index has to be turned into an offset by the
  // element size, or this would read the first score.
  EXPECT_EQ(*fixed->ContainerPtrToValuePtr<std::int32_t>(fixture, 3), 40);
  EXPECT_TRUE(fixture->GetPropertyByNameInChain(L"OldScore_DEPRECATED")->HasAnyPropertyFlags(CPF_Deprecated));
  // Without this flag the struct must not be copied or dropped as raw bytes; its own copy and
  // destroy functions have to run.
  EXPECT_FALSE(d->loadout->GetStructFlags() & STRUCT_IsPlainOldData);
  EXPECT_EQ(Value<FScriptDelegate>(fixture, L"OnLabel").GetUObject(), fixture);
}

// Calls functions with different parameter shapes: a returned struct, 64-bit numbers, arrays,
// strings, a const reference, many parameters and a bool. Each answer depends on the arguments, so
// a parameter placed at a wrong offset shows up as a wrong result.
TEST_P(DemoWorldTest, TheFixturesFunctionsHaveEveryShape) {
  UObject* f = d->fixture_object;
  // A vector's components are floats in engine 4 and doubles in engine 5, so X is read through its
  // property, which knows its width. The return value is taken as a byte merely to get the address
  // where the struct starts. 1.5 is exact in both widths.
  Call(f, L"GetLocation", {}, [&](ParamBlock& b) {
    FProperty* x = d->vector->FindPropertyByName(FName(L"X"));
    auto* n = static_cast<FNumericProperty*>(x);
    EXPECT_EQ(n->GetFloatingPointPropertyValue(x->ContainerPtrToValuePtr<void>(&b.ReturnValue<std::uint8_t>())), 1.5);
  });
  Call(
      f, L"AddBig",
      [](ParamBlock& b) {
        b.Get<std::int64_t>(L"A") = std::int64_t{1} << 40;
        b.Get<std::int64_t>(L"B") = 1;
      },
      [](ParamBlock& b) { EXPECT_EQ(b.ReturnValue<std::int64_t>(), (std::int64_t{1} << 40) + 1); });
  Call(
      f, L"SumInts",
      [](ParamBlock& b) {
        // Taken by reference, so the numbers go into the block's own array and not into a copy.
        // The function sums 1 + 2 + 3 + 4 = 10.
        auto& values = b.Get<TArray<std::int32_t>>(L"Values");
        for (int i = 1; i <= 4; ++i) values.Add(i);
      },
      [](ParamBlock& b) { EXPECT_EQ(b.ReturnValue<std::int32_t>(), 10); });
  // The string goes in and comes back through the same parameter. The result outgrows the storage
  // of "Kit", so it has to be read from the block again after the call.
  Call(
      f, L"RenameOut", [](ParamBlock& b) { b.Get<FString>(L"OutName") = FString(u"Kit"); },
      [](ParamBlock& b) {
        EXPECT_EQ(b.Get<FString>(L"OutName").ToWString(), L"Renamed: Kit (a longer text that needs new storage)");
      });
  UFunction* describe = f->GetFunctionByNameInChain(L"DescribeStats");
  FProperty* stats = describe->FindPropertyByName(FName(L"Stats"));
  // A const reference carries the out flag as well as the const flag, so the out flag alone does
  // not mean that the function writes to it.
  EXPECT_TRUE(stats->HasAllPropertyFlags(CPF_Parm | CPF_OutParm | CPF_ReferenceParm | CPF_ConstParm));
  Call(
      f, L"DescribeStats",
      [&](ParamBlock& b) {
        // The struct in the block is filled by the struct's own copy function, with the fixture's
        // property as the source.
        d->hero_stats->CopyScriptStruct(b.Address(L"Stats"), f->GetValuePtrByPropertyNameInChain(L"Stats"));
      },
      [](ParamBlock& b) { EXPECT_EQ(b.ReturnValue<FString>().ToWString(), L"Strength 3, Agility 4, Level 5"); });
  UFunction* forty = f->GetFunctionByNameInChain(L"SumForty");
  // Forty arguments and the return value, which counts as a parameter.
  EXPECT_EQ(forty->GetNumParms(), 41);
  Call(
      f, L"SumForty",
      [](ParamBlock& b) {
        // The names run from P0 to P39 and each argument equals its index, so the sum is 39 * 40 /
        // 2 = 780.
        for (int i = 0; i < 40; ++i) b.Get<std::int32_t>((L"P" + std::to_wstring(i)).c_str()) = i;
      },
      [](ParamBlock& b) { EXPECT_EQ(b.ReturnValue<std::int32_t>(), 780); });
  Call(
      f, L"JoinTen",
      [](ParamBlock& b) {
        for (int i = 0; i < 10; ++i)
          b.Get<FString>((L"S" + std::to_wstring(i)).c_str()) = FString(std::wstring_view(std::to_wstring(i)));
      },
      [](ParamBlock& b) { EXPECT_EQ(b.ReturnValue<FString>().ToWString(), L"0,1,2,3,4,5,6,7,8,9"); });
  // The answer is false although true was passed, so it is no echo of the argument. The flag
  // itself is checked after the call.
  Call(
      f, L"SetFlag", [](ParamBlock& b) { b.Get<bool>(L"bOn") = true; },
      [](ParamBlock& b) { EXPECT_FALSE(b.ReturnValue<bool>()); });
  EXPECT_TRUE(GetBool(f, L"bFlag1"));
  // The frame functions run on every frame.
  demo_frame(7, 1.0f / 60);
  // One demo_frame call gives 7, so FrameCount takes the frame number it is handed and does not
  // count calls, unlike the character's TickCount.
  EXPECT_EQ(Value<std::int64_t>(f, L"FrameCount"), 7);
  EXPECT_EQ(demo_fixture_label(), L"Frame 7");
  EXPECT_TRUE(f->GetFunctionByNameInChain(L"OnFrameOut")->HasAnyFunctionFlags(FUNC_HasOutParms));
}

INSTANTIATE_TEST_SUITE_P(Versions, DemoWorldTest,
                         ::testing::Values(std::pair{4, 22}, std::pair{4, 27}, std::pair{5, 0}, std::pair{5, 1},
                                           std::pair{5, 3}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so {4, 22}
                           // becomes UE4_22 without a dot.
                           return "UE" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
                         });

// Records ProcessEvent calls and map loads in one list, so that their order relative to each other
// can be checked, along with the thread each ran on.
TEST(SimHostGame, FramesRunProcessEventAndMapLoadsRunTheirCallbacksOnTheGameThread) {
  simhost::HostOptions options;
  SimHost host(options);
  // The callbacks run on the host's game thread while the lists belong to the test's thread.
  std::mutex mutex;
  std::vector<std::uint32_t> pe_threads;
  std::vector<std::wstring> events;
  // The callbacks hold references to locals declared after the host, and those are destroyed
  // before it. They must be unregistered before the test returns.
  auto pe = Hook::RegisterProcessEventPreCallback(
      [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction* f, void*) {
        std::lock_guard lock(mutex);
        pe_threads.push_back(platform::current_thread_id());
        events.push_back(L"pe:" + f->GetName());
      },
      {false, L"Tests", L"Frames"});
  auto record = [&](const wchar_t* phase) {
    // The phase is copied, because it is a parameter of record and gone by the time the callback
    // runs. The rest are locals of the test and can be held by reference.
    return [&, phase](Hook::TCallbackIterationData<bool>&, UEngine* engine, FWorldContext& context, FURL url,
                      UPendingNetGame* pending, FString& error) {
      std::lock_guard lock(mutex);
      EXPECT_NE(engine, nullptr);
      EXPECT_EQ(pending, nullptr);
      EXPECT_TRUE(error.IsEmpty());
      EXPECT_NE(context.ThisCurrentWorld, nullptr);
      pe_threads.push_back(platform::current_thread_id());
      events.push_back(std::wstring(phase) + url.Map.ToWString() + L" in " + context.ThisCurrentWorld->GetName());
    };
  };
  auto pre = Hook::RegisterLoadMapPreCallback(record(L"pre:"), {false, L"Tests", L"Maps"});
  auto post = Hook::RegisterLoadMapPostCallback(record(L"post:"), {false, L"Tests", L"Maps"});
  ASSERT_NE(pre, 0u);
  ASSERT_NE(post, 0u);

  // Kept for its address alone. After the load it may be asked whether it can be read, but not
  // dereferenced.
  UObject* old_hero = demo_world()->character_object;
  host.frame();
  host.load_map("Arena");
  host.frame();
  // One frame makes five ProcessEvent calls in a fixed order: two ticks, then the three frame
  // functions. The list is used twice, for the frame before the load and the one after it.
  const std::vector<std::wstring> frame_events{L"pe:ReceiveTick", L"pe:ReceiveTick", L"pe:OnFrameNumber",
                                               L"pe:OnFrameString", L"pe:OnFrameOut"};
  std::vector<std::wstring> expected = frame_events;
  // The pre callback still sees the old world as current and the post callback the new one. No
  // ProcessEvent call is expected between the two.
  expected.push_back(L"pre:/Game/Maps/Arena in Lobby");
  expected.push_back(L"post:/Game/Maps/Arena in Arena");
  expected.insert(expected.end(), frame_events.begin(), frame_events.end());
  EXPECT_EQ(events, expected);
  for (auto id : pe_threads) EXPECT_EQ(id, host.game_thread_id());
  EXPECT_FALSE(testsupport::can_read(old_hero));
  UObject* hero = UObjectGlobals::FindFirstOf(L"DemoCharacter");
  ASSERT_NE(hero, nullptr);
  // The number goes on from the old hero, which was DemoCharacter_0 in the Lobby, so the two never
  // share a name.
  EXPECT_EQ(hero->GetPathName(), L"/Game/Maps/Arena.Arena:PersistentLevel.DemoCharacter_1");
  // The new hero has seen the second frame alone, while the host counts both frames and not the
  // map load.
  EXPECT_EQ(Value<std::int32_t>(hero, L"TickCount"), 1);
  EXPECT_EQ(host.frame_count(), 2u);
  EXPECT_TRUE(host.capture().contains("[SimHost] LoadMap Arena\n"));
  EXPECT_TRUE(Hook::UnregisterCallback(pe));
  EXPECT_TRUE(Hook::UnregisterCallback(pre));
  EXPECT_TRUE(Hook::UnregisterCallback(post));
  // An id is good for one removal; a second try reports false.
  EXPECT_FALSE(Hook::UnregisterCallback(post));
}

// Tries two operations first on the test's own thread, where they must do nothing but log, and
// then through on_game_thread, where they must work.
TEST(SimHostGame, ObjectsAreConstructedAndNetworkFunctionsRunOnTheGameThreadOnly) {
  simhost::HostOptions options;
  SimHost host(options);
  DemoWorld* d = demo_world();
  EXPECT_EQ(game_thread(), host.game_thread_id());
  FStaticConstructObjectParameters params(d->text_block);
  params.SetFlags = RF_Transient;

  // Off the game thread the engine would race its garbage collector: nothing is made.
  EXPECT_FALSE(on_game_thread());
  EXPECT_EQ(UObjectGlobals::StaticConstructObject(params), nullptr);
  // The text stops before the thread number, which differs from run to run.
  EXPECT_TRUE(host.capture().contains("[SimHost] StaticConstructObject called on thread ")) << host.capture().text();
  UObject* made = nullptr;
  // The result is read right after this, so on_game_thread has to return after the job has run.
  host.on_game_thread([&] { made = UObjectGlobals::StaticConstructObject(params); });
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetClass(), d->text_block);

  // A server function replicates from the game thread; called anywhere else it does nothing.
  auto rename = [&](const char16_t* name) {
    Call(d->character_object, L"ServerSetDisplayName",
         [&](ParamBlock& b) { b.Get<FString>(L"NewName") = FString(name); });
  };
  rename(u"Elsewhere");
  EXPECT_EQ(Value<FString>(d->character_object, L"DisplayName").ToWString(), L"Vorlin");
  EXPECT_TRUE(host.capture().contains("[SimHost] ServerSetDisplayName called on thread ")) << host.capture().text();
  host.on_game_thread([&] { rename(u"Replicated"); });
  EXPECT_EQ(Value<FString>(d->character_object, L"DisplayName").ToWString(), L"Replicated");
}

TEST(SimHostGame, TheEngineVersionIsASetting) {
  simhost::HostOptions options;
  // The version has to be set before the host is constructed from the options.
  options.engine_major = 4;
  options.engine_minor = 24;
  SimHost host(options);
  EXPECT_EQ(Version::Major, 4);
  EXPECT_EQ(Version::Minor, 24);
  EXPECT_TRUE(uses_object_properties());
  UObject* hero = UObjectGlobals::FindFirstOf(L"DemoCharacter");
  ASSERT_NE(hero, nullptr);
  // A 4.24 struct has no child-property list: what lies at its place is the struct's size.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hero->GetClass()->GetChildProperties()) & 0xFFFFFFFFu,
            static_cast<std::uintptr_t>(hero->GetClass()->GetPropertiesSize()));
  // Lookup by name must still work, which means it has to find properties in this version without
  // the child-property list.
  EXPECT_NE(hero->GetPropertyByNameInChain(L"Health"), nullptr);
  host.frame();
  EXPECT_EQ(Value<std::int32_t>(hero, L"TickCount"), 1);
}

TEST(SimHostGame, LoadingABlueprintBindsItsFunctionsOnTheGameThread) {
  simhost::HostOptions options;
  SimHost host(options);
  // No lock is used here: the game thread fills the lists during a host call, and the test reads
  // them after that call has returned.
  std::vector<std::wstring> bound;
  std::vector<std::uint32_t> threads;
  auto id = Hook::RegisterUFunctionBindPostCallback(
      [&](Hook::TCallbackIterationData<void>&, UFunction* f) {
        bound.push_back(f->GetPathName());
        threads.push_back(platform::current_thread_id());
      },
      {false, L"Tests", L"Bind"});
  UObject* prompt = host.load_object("/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(bound, std::vector<std::wstring>{L"/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C:Interact"});
  EXPECT_TRUE(host.bind_function("/Script/DemoGame.DemoCharacter:TakeDamage"));
  // An unknown function yields false and fires no callback, which is why the count below is 2 and
  // not 3.
  EXPECT_FALSE(host.bind_function("/Script/DemoGame.DemoCharacter:Nope"));
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[1], L"/Script/DemoGame.DemoCharacter:TakeDamage");
  for (auto t : threads) EXPECT_EQ(t, host.game_thread_id());
  EXPECT_EQ(host.load_object("/Game/UI/Nothing.Nothing"), nullptr);
  Hook::UnregisterCallback(id);
}

// Loads a map from a full URL and then one that does not exist, recording what the callbacks get
// before and after each load.
TEST(SimHostGame, MapLoadsCarryTheirURLAPendingNetGameAndErrors) {
  simhost::HostOptions options;
  SimHost host(options);
  // Keeps copies of all the text, since the world and the pending net game a callback sees may be
  // gone when the checks run.
  struct Seen {
    bool pre;
    std::wstring map, host, portal, redirect, error, world;
    bool pending;
    std::int32_t port;
  };
  std::vector<Seen> seen;
  auto record = [&](bool pre) {
    return [&, pre](Hook::TCallbackIterationData<bool>&, UEngine*, FWorldContext& context, FURL url,
                    UPendingNetGame* pending, FString& error) {
      // A context without a current world is recorded as an empty name instead of being
      // dereferenced.
      seen.push_back({pre, url.Map.ToWString(), url.Host.ToWString(), url.Portal.ToWString(),
                      url.RedirectURL.ToWString(), error.ToWString(),
                      context.ThisCurrentWorld ? context.ThisCurrentWorld->GetName() : L"", pending != nullptr,
                      url.Port});
    };
  };
  auto pre = Hook::RegisterLoadMapPreCallback(record(true), {false, L"Tests", L"Maps"});
  auto post = Hook::RegisterLoadMapPostCallback(record(false), {false, L"Tests", L"Maps"});

  UObject* pending_seen_after = nullptr;
  auto pending_check = Hook::RegisterLoadMapPostCallback(
      [&](Hook::TCallbackIterationData<bool>&, UEngine*, FWorldContext&, FURL, UPendingNetGame* pending, FString&) {
        // Still alive after the load's garbage collection.
        pending_seen_after = UObjectGlobals::FindFirstOf(L"PendingNetGame");
        EXPECT_EQ(pending_seen_after, reinterpret_cast<UObject*>(pending));
      },
      {false, L"Tests", L"Maps"});
  host.load_map("127.0.0.1:7778/Game/Maps/Arena?Name=Vorlin?RedirectURL=http://example.com/maps#North");
  Hook::UnregisterCallback(pending_check);
  EXPECT_NE(pending_seen_after, nullptr);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.map, L"/Game/Maps/Arena");
    EXPECT_EQ(s.host, L"127.0.0.1");
    EXPECT_EQ(s.port, 7778);
    EXPECT_EQ(s.portal, L"North");
    EXPECT_EQ(s.redirect, L"http://example.com/maps");
    EXPECT_TRUE(s.pending);
    EXPECT_EQ(s.error, L"");
  }
  EXPECT_EQ(seen[1].world, L"Arena");
  // The pending net game is gone after the load.
  EXPECT_EQ(UObjectGlobals::FindFirstOf(L"PendingNetGame"), nullptr);

  // A map the game does not have: an error for the post callbacks, and the old world stays.
  seen.clear();
  UObject* hero = demo_world()->character_object;
  // A short name is looked up under /Game/Maps, as the error text shows. The URL names no host, so
  // there is no pending net game this time.
  host.load_map("Nowhere");
  ASSERT_EQ(seen.size(), 2u);
  // The pre callback runs before the failure is known, so its error is still empty.
  EXPECT_EQ(seen[0].error, L"");
  EXPECT_FALSE(seen[0].pending);
  EXPECT_EQ(seen[1].error, L"Failed to load package '/Game/Maps/Nowhere'");
  EXPECT_EQ(seen[1].world, L"Arena");
  EXPECT_EQ(demo_world()->character_object, hero);
  EXPECT_TRUE(host.capture().contains("[SimHost] LoadMap failed: Failed to load package '/Game/Maps/Nowhere'\n"));
  Hook::UnregisterCallback(pre);
  Hook::UnregisterCallback(post);

  // The fixture survives the loads and refers to the new world.
  EXPECT_EQ(Value<UObject*>(demo_world()->fixture_object, L"ObjectRef"), hero);
}

// Builds one object for each reason to be kept or dropped, collects, and compares the count and
// the survivors. The second half does the same with whole widgets, and the last step takes the
// reasons away again.
TEST(SimHostGame, GarbageCollectionTakesUnreferencedTransientObjects) {
  simhost::HostOptions options;
  SimHost host(options);
  DemoWorld* d = demo_world();
  auto make = [&](UObject* outer) { return NewObject(d->text_block, outer, {}, RF_Transient); };
  UObject* loose = make(nullptr);
  UObject* rooted = make(nullptr);
  rooted->AddToRoot();
  UObject* referenced = make(nullptr);
  Value<UObject*>(d->fixture_object, L"ObjectRef") = referenced;  // held by a non-transient object
  UObject* kept_by_chain = make(nullptr);
  FStaticConstructObjectParameters tree_params(d->widget_tree);
  tree_params.SetFlags = RF_Transient;
  tree_params.Outer = rooted;
  UObject* tree = nullptr;  // an outer does not keep its inners
  host.on_game_thread([&] { tree = UObjectGlobals::StaticConstructObject(tree_params); });
  ASSERT_NE(tree, nullptr);
  // The tree is itself unreferenced, so being held by it saves nothing: both go in the same
  // collection.
  Value<UObject*>(tree, L"RootWidget") = kept_by_chain;
  UObject* plain = NewObject(d->text_block, nullptr);  // not transient: never collected
  UObject* weakly = make(nullptr);
  Value<FWeakObjectPtr>(d->fixture_object, L"WeakRef") = weakly;  // weak references keep nothing

  const std::size_t collected = host.collect_garbage();
  EXPECT_EQ(collected, 4u);  // loose, the tree and what only it held, the weakly held one
  // Collected objects are probed for readable memory and not dereferenced.
  EXPECT_FALSE(testsupport::can_read(loose));
  EXPECT_FALSE(testsupport::can_read(tree));
  EXPECT_FALSE(testsupport::can_read(kept_by_chain));
  EXPECT_FALSE(testsupport::can_read(weakly));
  EXPECT_TRUE(testsupport::can_read(rooted));
  EXPECT_TRUE(testsupport::can_read(referenced));
  EXPECT_TRUE(testsupport::can_read(plain));
  // A designed widget that nothing keeps goes whole (its tree, the tree's widgets and their slots);
  // one on the viewport stays.
  UObject* library = UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/UMG.Default__WidgetBlueprintLibrary");
  auto* menu_class = static_cast<UClass*>(host.load_object("/Game/UI/WBP_MainMenu.WBP_MainMenu_C"));
  ASSERT_NE(menu_class, nullptr);
  // Widget functions belong to the game thread.
  auto create = [&] {
    UObject* widget = nullptr;
    host.on_game_thread([&] {
      Call(
          library, L"Create", [&](ParamBlock& b) { b.Get<UObject*>(L"WidgetType") = menu_class; },
          [&](ParamBlock& b) { widget = b.ReturnValue<UObject*>(); });
    });
    return widget;
  };
  // Two widgets of the same class, made in the same way. The difference is that one goes on the
  // viewport, so their fates show that the viewport is what keeps a widget.
  UObject* dropped = create();
  UObject* shown = create();
  host.on_game_thread([&] { Call(shown, L"AddToViewport"); });
  // Fetched before the collection, because afterwards the widget that holds it can no longer be
  // read.
  UObject* dropped_title = Value<UObject*>(dropped, L"TitleText");
  EXPECT_EQ(host.collect_garbage(), 7u);  // widget, tree, canvas, text, button, two slots
  EXPECT_FALSE(testsupport::can_read(dropped));
  EXPECT_FALSE(testsupport::can_read(dropped_title));
  EXPECT_TRUE(testsupport::can_read(shown));
  EXPECT_TRUE(testsupport::can_read(Value<UObject*>(shown, L"TitleText")));

  // Unrooted, it goes with the next collection.
  rooted->RemoveFromRoot();
  // This was the one strong reference to the object, so it goes together with the unrooted one: 2
  // in all. The shown widget and the non-transient text block do not add to the count.
  Value<UObject*>(d->fixture_object, L"ObjectRef") = nullptr;
  EXPECT_EQ(host.collect_garbage(), 2u);
  EXPECT_FALSE(testsupport::can_read(rooted));
  EXPECT_FALSE(testsupport::can_read(referenced));
}

// With reuse_memory on, a stale pointer can land on a live new object instead of unreadable
// memory. The test checks that addresses really return and that a weak pointer is not fooled by
// that.
TEST(SimHostGame, InTheReuseModeANewWorldTakesTheOldWorldsMemory) {
  simhost::HostOptions options;
  options.reuse_memory = true;
  SimHost host(options);
  std::vector<UObject*> old_actors;
  UObjectGlobals::FindAllOf(L"Actor", old_actors);
  // A weak pointer remembers a serial number as well as the object's place, which lets it tell a
  // new object from the old one.
  FWeakObjectPtr old_hero(demo_world()->character_object);
  host.load_map("Arena");
  host.frame();
  std::vector<UObject*> new_actors;
  UObjectGlobals::FindAllOf(L"Actor", new_actors);
  ASSERT_EQ(new_actors.size(), old_actors.size());
  // The addresses come back (in some order); the weak pointer still tells the old object is gone.
  std::size_t reused = 0;
  // Adds 1 for each new actor whose address is in the old list. Addresses are compared and no old
  // actor is dereferenced.
  for (UObject* o : new_actors) reused += std::count(old_actors.begin(), old_actors.end(), o);
  EXPECT_GT(reused, 0u);
  EXPECT_EQ(old_hero.Get(), nullptr);
  // The old memory stays readable in this mode, whereas the first host test above expects the old
  // hero to be unreadable. Being readable therefore does not prove that an object is alive.
  for (UObject* o : old_actors) EXPECT_TRUE(testsupport::can_read(o));
  EXPECT_EQ(Value<UObject*>(demo_world()->fixture_object, L"ObjectRef"), demo_world()->character_object);
}
