// ParamRef: a script handle on one parameter slot, read and written by a hook callback; made
// invalid when the callback returns or when the slot's memory goes away.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "objects/param_ref.h"
#include "platform/memory_probe.h"
#include "support/demo_engine_fixture.h"

using testsupport::DemoEngineFixture;

namespace {

// Checks a handle bound to an integer in a memory page of its own, so that a test can take the
// memory away and give it back. SetUp stores 41 there and publishes the handle as `ref`, so
// scripts and C++ see the same slot. The handle ends through invalidate_param_ref or through its
// own failed read or write, and stays ended. Of these, only the failed write logs a line.
class ParamRefTest : public DemoEngineFixture {
 protected:
  void SetUp() override {
    start_demo();
    // A whole page, because protection can only be changed page by page.
    page = platform::reserve_pages(platform::page_size());
    ASSERT_NE(page, nullptr);
    slot = static_cast<std::int32_t*>(page);
    *slot = 41;
    ref = JSScript::make_param_ref(engine->context, property(L"Int32Value"), slot);
    ASSERT_FALSE(JS_IsException(ref));
    JSValue global = JS_GetGlobalObject(engine->context);
    // The global takes over one reference, so a second one is made; the fixture's own is freed in
    // TearDown.
    JS_SetPropertyStr(engine->context, global, "ref", JS_DupValue(engine->context, ref));
    JS_FreeValue(engine->context, global);
  }
  void TearDown() override {
    JS_FreeValue(engine->context, ref);
    DemoEngineFixture::TearDown();
    // Some tests leave the page inaccessible, so access is restored before the release.
    platform::protect(page, platform::page_size(), platform::Protection::read_write);
    platform::release_pages(page, platform::page_size());
  }
  int stale_lines() const {
    int n = 0;
    for (const auto& line : logged())
      n += line.find("ParamRef.set: memory access failed (stale pointer)") != std::string::npos;
    return n;
  }

  void* page = nullptr;
  std::int32_t* slot = nullptr;
  JSValue ref = JS_UNDEFINED;
};

}  // namespace

TEST_F(ParamRefTest, ReadsAndWritesItsSlot) {
  EXPECT_EQ(eval("[ref.isValid(), ref.get(), String(ref), ref.set(7), ref.get()].join()"), "true,41,41,true,7");
  EXPECT_EQ(*slot, 7);
  EXPECT_EQ(outcome("ref.set()"), "TypeError: ParamRef.set requires 1 argument");
  EXPECT_EQ(eval("Object.getOwnPropertyNames(Object.getPrototypeOf(ref)).join()"), "get,set,toString,isValid");
  EXPECT_EQ(eval("['get', 'set', 'toString', 'isValid'].map(m => Object.getPrototypeOf(ref)[m].length +"
                 " String(Object.getOwnPropertyDescriptor(Object.getPrototypeOf(ref), m).enumerable)).join()"),
            "0false,1false,0false,0false");
}

TEST_F(ParamRefTest, InvalidOnceItsCallbackReturned) {
  JSScript::invalidate_param_ref(ref);
  *slot = 5;
  // join() writes undefined and null as empty text, hence the two commas in a row.
  EXPECT_EQ(eval("[ref.isValid(), ref.get(), String(ref), ref.set(9)].join()"), "false,,[ParamRef invalid],false");
  EXPECT_EQ(*slot, 5);  // never written
  EXPECT_EQ(stale_lines(), 0);
}

TEST_F(ParamRefTest, InvalidForGoodOnceItsMemoryIsGone) {
  ASSERT_TRUE(platform::protect(page, platform::page_size(), platform::Protection::none));
  EXPECT_EQ(eval("ref.set(3)"), "false");
  EXPECT_EQ(stale_lines(), 1);
  EXPECT_EQ(eval("[ref.isValid(), ref.get(), String(ref), ref.set(4)].join()"), "false,,[ParamRef invalid],false");
  // Even with the memory back, it stays invalid.
  ASSERT_TRUE(platform::protect(page, platform::page_size(), platform::Protection::read_write));
  // The memory is readable again, so this answer comes from the handle's own state.
  EXPECT_EQ(eval("ref.isValid()"), "false");
  EXPECT_EQ(stale_lines(), 1);
}

TEST_F(ParamRefTest, GetOfUnreadableMemoryInvalidatesWithoutALogLine) {
  ASSERT_TRUE(platform::protect(page, platform::page_size(), platform::Protection::none));
  // Elements are evaluated left to right, so isValid() sees what the failed get() did.
  EXPECT_EQ(eval("[ref.get(), ref.isValid()].join()"), ",false");
  EXPECT_EQ(stale_lines(), 0);
}
