#pragma once
// An engine driven on the test's thread over the demo world of one engine version, with the
// fixture object (a value of every property kind) and the character as script globals fx and
// hero.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "engine_fixture.h"
#include "objects/uobject_wrapper.h"
#include "simhost/demo/demo_world.h"
#include "simhost/engine/object_builder.h"

namespace testsupport {

using EngineVersion = std::pair<int, int>;

inline std::string version_name(const ::testing::TestParamInfo<EngineVersion>& info) {
  return "UE" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
}

class DemoEngineFixture : public EngineFixture {
 protected:
  void start_demo(EngineVersion version = {5, 1}) {
    simhost::reset_object_system(version.first, version.second);
    demo = &simhost::build_demo_world();
    fx = demo->fixture_object;
    start_engine();
    expose("fx", fx);
    expose("hero", demo->character_object);
  }
  void TearDown() override {
    engine.reset();  // wrappers are finalised while their objects still exist
    simhost::set_freed_memory_reuse(false);
    simhost::shutdown_object_system();
  }

  // A global holding a new wrapper of the object.
  void expose(const char* name, UObject* object) {
    JSValue global = JS_GetGlobalObject(engine->context);
    JS_SetPropertyStr(engine->context, global, name, JSScript::wrap_uobject(engine->context, object));
    JS_FreeValue(engine->context, global);
  }
  const FProperty* property(const wchar_t* name, UObject* object = nullptr) {
    return (object ? object : fx)->GetPropertyByNameInChain(name);
  }
  void* address(const wchar_t* name, UObject* object = nullptr) {
    return property(name, object)->ContainerPtrToValuePtr<void>(object ? object : fx);
  }
  template <class T>
  T& value(const wchar_t* name, UObject* object = nullptr) {
    return *static_cast<T*>(address(name, object));
  }
  // The script's answer, or "TypeError: <message>" (any error kind) for what it throws.
  std::string outcome(const std::string& expression) {
    return eval("(() => { try { return String(" + expression +
                "); } catch (e) { return e.name + ': ' + e.message; } })()");
  }

  // A script expression and the outcome expected of it.
  struct OutcomeCase {
    const char* expression;
    const char* expected;
  };
  template <class Cases>
  void expect_outcomes(const Cases& cases) {
    for (const OutcomeCase& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(outcome(c.expression), c.expected);
    }
  }
  void expect_outcomes(std::initializer_list<OutcomeCase> cases) {
    expect_outcomes<std::initializer_list<OutcomeCase>>(cases);
  }

  simhost::DemoWorld* demo = nullptr;
  UObject* fx = nullptr;
};

}  // namespace testsupport
