// The script class UObject, on objects of the simulated engine that are really destroyed.
#include <gtest/gtest.h>

#include "objects/uobject_wrapper.h"
#include "simhost/engine/object_builder.h"
#include "support/engine_fixture.h"

using testsupport::EngineFixture;

namespace {

JSScript::JSMod* g_engine = nullptr;

// The way a bridge function hands a wrapper back to the engine: get_uobject, then the answer
// whether an object came out.
JSValue take_object(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return JS_NewBool(ctx, argc > 0 && JSScript::get_uobject(ctx, argv[0]) != nullptr);
}

class Wrappers : public EngineFixture {
 protected:
  void SetUp() override {
    simhost::reset_object_system(5, 1);
    actor = simhost::ClassBuilder(L"Actor", nullptr, L"/Script/Engine").Build();
    controller = simhost::ClassBuilder(L"PlayerController", actor, L"/Script/Engine").Build();
    world_class = simhost::ClassBuilder(L"World", nullptr, L"/Script/Engine").Build();
    world = simhost::NewObject(world_class, simhost::Package(L"/Game/Maps/Arena"), L"Arena");
    player = simhost::NewObject(controller, world, L"PlayerController_0");
    start_engine();
    g_engine = engine.get();
    JSValue global = JS_GetGlobalObject(engine->context);
    JS_SetPropertyStr(engine->context, global, "takeObject",
                      JS_NewCFunction(engine->context, take_object, "takeObject", 1));
    JS_FreeValue(engine->context, global);
  }
  void TearDown() override {
    engine.reset();  // wrappers are finalised while the objects still exist
    simhost::shutdown_object_system();
  }

  // Sets a global to a new wrapper of the object.
  void expose(const char* name, UObject* object) {
    JSValue global = JS_GetGlobalObject(engine->context);
    JS_SetPropertyStr(engine->context, global, name, JSScript::wrap_uobject(engine->context, object));
    JS_FreeValue(engine->context, global);
  }
  bool rooted(UObject* object) { return FUObjectArray::IndexToObject(object->GetInternalIndex())->IsRootSet(); }
  std::string catch_of(const std::string& expression) {
    return eval("try { String(" + expression + ") } catch (e) { e.name + ': ' + e.message }");
  }

  UClass* actor = nullptr;
  UClass* controller = nullptr;
  UClass* world_class = nullptr;
  UObject* world = nullptr;
  UObject* player = nullptr;
};

}  // namespace

TEST_F(Wrappers, NamesClassesAndAddresses) {
  expose("player", player);
  EXPECT_EQ(eval("player.GetName()"), "PlayerController_0");
  EXPECT_EQ(eval("player.GetFullName()"), platform::to_narrow(player->GetFullName()));
  EXPECT_EQ(eval("player.GetClass().GetName()"), "PlayerController");
  EXPECT_EQ(eval("player.GetClass().GetClass().GetName()"), "Class");
  EXPECT_EQ(eval("player.IsValid()"), "true");
  EXPECT_EQ(eval("player.GetAddress() === " + std::to_string(reinterpret_cast<std::uintptr_t>(player))), "true");
  EXPECT_EQ(eval("player instanceof Object && Object.keys(player).length"), "0");
  EXPECT_EQ(eval("Object.keys(Object.getPrototypeOf(player)).length"), "0");  // methods are not enumerable
  EXPECT_EQ(eval("Object.getPrototypeOf(player).IsA.length"), "1");
  EXPECT_EQ(eval("typeof UObject"), "undefined");  // no constructor for scripts
}

TEST_F(Wrappers, IsALooksAtTheOwnClassNameOnly) {
  expose("player", player);
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {
      {"player.IsA('PlayerController')", "true"},
      {"player.IsA('Controller')", "true"},  // a substring of the own class name
      {"player.IsA('')", "true"},
      {"player.IsA('Actor')", "false"},  // the super class is not walked
      {"player.IsA('playercontroller')", "false"},
      {"player.IsA('PlayerController_Extra_Long')", "false"},
      {"player.IsA(42)", "false"},
      {"player.IsA()", "TypeError: IsA requires a class name argument"},
      {"player.IsA(Symbol('x'))", "TypeError: Invalid class name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(catch_of(c.call), c.result);
  }
}

TEST_F(Wrappers, IsAHandsTheInterruptOfItsArgumentsConversionBack) {
  expose("player", player);
  eval(
      "globalThis.outcome = 'not run';"
      "setTimeout(() => { try { player.IsA({ toString() { for (;;) {} } }); outcome = 'returned'; }"
      "                   catch (e) { outcome = 'caught ' + e; } }, 0)");
  engine->tick();
  EXPECT_EQ(eval("outcome"), "not run");
  EXPECT_TRUE(capture.contains("Budget interrupt [TimerCallback]")) << capture.text();
}

TEST_F(Wrappers, NullAndForeignValues) {
  JSValue wrapped = JSScript::wrap_uobject(engine->context, nullptr);
  EXPECT_TRUE(JS_IsNull(wrapped));
  expose("player", player);
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {
      {"Object.getPrototypeOf(player).GetName.call({})", "TypeError: Invalid UObject"},
      {"Object.getPrototypeOf(player).GetAddress.call(1)", "TypeError: Invalid UObject"},
      {"Object.getPrototypeOf(player).IsValid.call({})", "false"},
      {"Object.getPrototypeOf(player).AddToRoot.call(null)", "TypeError: Invalid UObject"},
      {"takeObject({})", "false"},
      {"takeObject(player)", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(catch_of(c.call), c.result);
  }
}

TEST_F(Wrappers, GetClassOfAnObjectWithoutAClassIsNull) {
  expose("player", player);
  UClass* saved = player->GetClassPrivate();
  ObjectSystemAccess::cls(player) = nullptr;
  EXPECT_EQ(eval("player.GetClass()"), "null");
  EXPECT_EQ(eval("player.IsA('')"), "false");
  ObjectSystemAccess::cls(player) = saved;
}

TEST_F(Wrappers, ADestroyedObject) {
  expose("player", player);
  expose("again", player);
  const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(player));
  simhost::DestroyObject(player);

  EXPECT_EQ(eval("player.IsValid()"), "false");
  EXPECT_EQ(catch_of("player.GetName()"), "InternalError: UObject pointer is stale (access violation)");
  EXPECT_EQ(catch_of("player.GetClass()"), "InternalError: UObject pointer is stale (access violation)");
  EXPECT_EQ(catch_of("player.GetFullName()"), "InternalError: UObject pointer is stale (access violation)");
  EXPECT_EQ(catch_of("player.IsA('x')"), "InternalError: UObject pointer is stale (access violation)");
  EXPECT_EQ(catch_of("player.AddToRoot()"), "InternalError: UObject pointer is stale");
  EXPECT_EQ(catch_of("player.RemoveFromRoot()"), "InternalError: UObject pointer is stale");
  EXPECT_EQ(eval("player.GetAddress() === " + address), "true");  // still the old address

  // A bridge function meets it: one warning, and the wrapper is empty from then on.
  capture.clear();
  EXPECT_EQ(eval("takeObject(player)"), "false");
  EXPECT_EQ(eval("takeObject(player)"), "false");
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "3 [Ostrel.JavaScript] get_uobject: pointer %016llX is stale, returning null\n",
                static_cast<unsigned long long>(std::stoull(address)));
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(catch_of("player.GetName()"), "TypeError: Invalid UObject");
  EXPECT_EQ(catch_of("player.GetAddress()"), "TypeError: Invalid UObject");
  EXPECT_EQ(eval("player.IsValid()"), "false");
  // The other wrapper of the same object has its own record.
  EXPECT_EQ(catch_of("again.GetName()"), "InternalError: UObject pointer is stale (access violation)");
}

// Memory the game freed goes to the next object of its size: a wrapper kept from before must not
// reach the new object, and what it rooted must not touch the new one's slot.
TEST_F(Wrappers, AWrapperOfADestroyedObjectIsStaleWhateverNowLivesAtItsAddress) {
  simhost::set_freed_memory_reuse(true);
  expose("player", player);
  expose("kept", player);
  eval("kept.AddToRoot()");
  FUObjectArray::IndexToObject(player->GetInternalIndex())->UnsetRootSet();  // the game takes it out
  UObject* old = player;
  simhost::DestroyObject(player);
  UObject* next = simhost::NewObject(controller, world, L"PlayerController_1");
  simhost::set_freed_memory_reuse(false);
  ASSERT_EQ(next, old) << "the fixture must hand the freed memory to the new object";
  ASSERT_EQ(next->GetInternalIndex(), old->GetInternalIndex());
  player = next;

  EXPECT_EQ(eval("player.IsValid()"), "false");
  for (const char* call : {"player.GetName()", "player.GetFullName()", "player.GetClass()", "player.IsA('x')"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(catch_of(call), "InternalError: UObject pointer is stale (access violation)");
  }
  EXPECT_EQ(catch_of("player.AddToRoot()"), "InternalError: UObject pointer is stale");
  capture.clear();
  EXPECT_EQ(eval("takeObject(player)"), "false");
  EXPECT_TRUE(capture.contains("get_uobject: pointer")) << capture.text();
  EXPECT_EQ(catch_of("player.GetName()"), "TypeError: Invalid UObject");

  // The new object's own root survives the old wrapper's end.
  FUObjectArray::IndexToObject(next->GetInternalIndex())->SetRootSet();
  eval("kept.RemoveFromRoot(); delete globalThis.kept");
  JS_RunGC(engine->runtime);
  EXPECT_TRUE(rooted(next));
  // A wrapper made now is the new object's.
  expose("fresh", next);
  EXPECT_EQ(eval("fresh.GetName()"), "PlayerController_1");
}

TEST_F(Wrappers, RootingBelongsToTheWrapperThatRooted) {
  expose("a", player);
  expose("b", player);
  EXPECT_EQ(eval("a === b"), "false");
  EXPECT_FALSE(rooted(player));
  EXPECT_EQ(eval("b.RemoveFromRoot()"), "undefined");  // b never rooted: nothing happens
  EXPECT_EQ(eval("a.AddToRoot(); a.AddToRoot()"), "undefined");
  EXPECT_TRUE(rooted(player));
  EXPECT_EQ(eval("b.RemoveFromRoot()"), "undefined");
  EXPECT_TRUE(rooted(player));  // still a's root
  EXPECT_EQ(eval("a.RemoveFromRoot(); a.RemoveFromRoot()"), "undefined");
  EXPECT_FALSE(rooted(player));

  // A root lives as long as the wrapper that added it.
  eval("a.AddToRoot()");
  EXPECT_TRUE(rooted(player));
  eval("delete globalThis.a");
  JS_RunGC(engine->runtime);
  EXPECT_FALSE(rooted(player));
  // A root the game set is left alone by a wrapper that did not add it.
  FUObjectArray::IndexToObject(player->GetInternalIndex())->SetRootSet();
  eval("b.RemoveFromRoot(); delete globalThis.b");
  JS_RunGC(engine->runtime);
  EXPECT_TRUE(rooted(player));
}

TEST_F(Wrappers, LivenessFollowsTheObjectArray) {
  EXPECT_TRUE(JSScript::is_object_live(player));
  EXPECT_TRUE(JSScript::is_object_readable(player));
  EXPECT_FALSE(JSScript::is_object_live(nullptr));
  EXPECT_FALSE(JSScript::is_object_readable(nullptr));
  UObject* other = simhost::NewObject(actor, world, L"Other");
  simhost::DestroyObject(other);
  EXPECT_FALSE(JSScript::is_object_readable(other));
  EXPECT_FALSE(JSScript::is_object_live(other));
}

TEST_F(Wrappers, ARestartRegistersTheClassAgainBesideOthers) {
  EXPECT_NE(JSScript::uobject_class_id(engine->context), 0u);
  engine->stop();
  ASSERT_TRUE(engine->init());
  // Another class of the new runtime gets an id of its own.
  JSRuntime* runtime = engine->runtime;
  const JSClassID uobject = JSScript::uobject_class_id(engine->context);
  JSClassID other = 0;
  JS_NewClassID(runtime, &other);
  EXPECT_NE(other, uobject);
  JSClassDef def{};
  def.class_name = "Other";
  ASSERT_EQ(JS_NewClass(runtime, other, &def), 0);
  int marker = 7;
  JSValue instance = JS_NewObjectClass(engine->context, static_cast<int>(other));
  JS_SetOpaque(instance, &marker);
  // Both in use: each object is only what its class says.
  expose("player", player);
  EXPECT_EQ(eval("player.GetName()"), "PlayerController_0");
  EXPECT_EQ(JS_GetOpaque(instance, uobject), nullptr);
  EXPECT_EQ(JS_GetOpaque(instance, other), &marker);
  JSValue global = JS_GetGlobalObject(engine->context);
  JS_SetPropertyStr(engine->context, global, "other", instance);
  JS_FreeValue(engine->context, global);
  EXPECT_EQ(eval("try { Object.getPrototypeOf(player).GetName.call(other) } catch (e) { e.message }"),
            "Invalid UObject");
}
