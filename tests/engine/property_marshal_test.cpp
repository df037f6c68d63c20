// Property values to script values, back, and to JSON text, on a small class of the simulated
// engine: numbers, bools, and what a failed conversion and freed memory give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "objects/layouts.h"
#include "objects/property_kinds.h"
#include "objects/property_marshal.h"
#include "platform/text.h"
#include "runtime/budget.h"
#include "simhost/engine/object_builder.h"
#include "support/engine_fixture.h"

using testsupport::EngineFixture;

namespace {

// Converts property values between native memory, script values and JSON text on one small class
// built at run time. A test either sets native memory and reads it through the conversion, or runs
// a script expression and checks the memory it was written to. The helpers all reach the property
// and its address through `object`, so they work only while that object lives; tests that destroy
// it collect their pointers first. `other` is a second instance, used to compare writes through a
// layout with writes through the property.
class Marshal : public EngineFixture {
 protected:
  void SetUp() override {
    // The object system is reset before the class and its instances are made, and the engine
    // starts last, with all of them in place.
    simhost::reset_object_system(5, 1);
    // bFirst and bSecond are declared next to each other so that they share a byte, which the bit
    // tests rely on; bWhole is the plain bool beside them.
    UClass* cls = simhost::ClassBuilder(L"Sample", nullptr, L"/Script/Test")
                      .Property(L"Level", simhost::prop::Int32())
                      .Property(L"Gold", simhost::prop::Int64())
                      .Property(L"Small", simhost::prop::Int8())
                      .Property(L"Count", simhost::prop::UInt8())
                      .Property(L"Speed", simhost::prop::Float())
                      .Property(L"Precise", simhost::prop::Double())
                      .Property(L"bFirst", simhost::prop::BitBool())
                      .Property(L"bSecond", simhost::prop::BitBool())
                      .Property(L"bWhole", simhost::prop::Bool())
                      .Property(L"Label", simhost::prop::Str())
                      .Property(L"Short", simhost::prop::Int16())
                      .Property(L"Port", simhost::prop::UInt16())
                      .Property(L"Mask", simhost::prop::UInt32())
                      .Property(L"Big", simhost::prop::UInt64())
                      .Build();
    other = simhost::NewObject(cls, simhost::Package(L"/Game/Test"), L"Sample_1");
    object = simhost::NewObject(cls, simhost::Package(L"/Game/Test"), L"Sample_0");
    start_engine();
  }
  void TearDown() override {
    // The engine goes first, while the object system it was started on still exists.
    engine.reset();
    simhost::shutdown_object_system();
  }

  // The lookup goes through the live object's class, and address() uses the result unchecked, so a
  // name must be one of those registered in SetUp.
  const FProperty* property(const wchar_t* name) { return object->GetPropertyByNameInChain(name); }
  void* address(const wchar_t* name) { return property(name)->ContainerPtrToValuePtr<void>(object); }
  template <class T>
  T& value(const wchar_t* name) {
    // The cast is unchecked: T must have the property's exact native width, such as int32 for
    // Level and int64 for Gold, or the access reaches into a neighbouring member. The bit bools go
    // through simhost::SetBool and GetBool instead.
    return *static_cast<T*>(address(name));
  }
  // The script value of a property, as the script sees it (typeof and text).
  std::string read(const wchar_t* name) {
    JSContext* ctx = engine->context;
    JSValue v = JSScript::property_to_jsvalue(ctx, property(name), address(name));
    JSValue global = JS_GetGlobalObject(ctx);
    // JS_SetPropertyStr takes over the reference to v, so only the global object is freed here.
    // The script global stays until the next read replaces it.
    JS_SetPropertyStr(ctx, global, "v", v);
    JS_FreeValue(ctx, global);
    return eval("typeof v + ' ' + String(v)");
  }
  // Writes the value of a script expression; the answer of jsvalue_to_property.
  bool write(const wchar_t* name, const std::string& expression) {
    JSContext* ctx = engine->context;
    JSValue v = JS_Eval(ctx, expression.c_str(), expression.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    // The conversion only borrows the script value; it is still owned here and is freed once the
    // answer is kept.
    const bool answer = JSScript::jsvalue_to_property(ctx, property(name), address(name), v);
    JS_FreeValue(ctx, v);
    return answer;
  }
  std::string json(const wchar_t* name, bool expect_success = true) {
    // The marker text shows up in a comparison if the conversion returns without setting its
    // output.
    std::string out = "untouched";
    EXPECT_EQ(JSScript::property_to_json_text(property(name), address(name), out), expect_success) << out;
    return out;
  }

  UObject* object = nullptr;
  UObject* other = nullptr;
};

// The numbers and bools of the class, as its layout reads them.
const wchar_t* const kScalarMembers[] = {L"Level",   L"Gold",   L"Small", L"Count", L"Speed", L"Precise", L"bFirst",
                                         L"bSecond", L"bWhole", L"Short", L"Port",  L"Mask",  L"Big"};

}  // namespace

TEST_F(Marshal, NumbersToScripts) {
  value<std::int32_t>(L"Level") = -7;
  // 2^33 does not fit in 32 bits, so a read that cut the value to an int would give 0 instead of
  // 8589934592.
  value<std::int64_t>(L"Gold") = std::int64_t{1} << 33;
  value<std::int8_t>(L"Small") = -3;
  value<std::uint8_t>(L"Count") = 200;
  value<float>(L"Speed") = 2.0f;
  value<double>(L"Precise") = 0.1;
  EXPECT_EQ(read(L"Level"), "number -7");
  EXPECT_EQ(read(L"Gold"), "number 8589934592");
  EXPECT_EQ(read(L"Small"), "number -3");
  EXPECT_EQ(read(L"Count"), "number 200");
  EXPECT_EQ(read(L"Speed"), "number 2");
  EXPECT_EQ(read(L"Precise"), "number 0.1");
  // A whole floating-point value is still a double, an integer one an int.
  JSValue speed = JSScript::property_to_jsvalue(engine->context, property(L"Speed"), address(L"Speed"));
  // typeof says "number" for both representations, so only the tag tells them apart. Neither value
  // is reference counted, so nothing needs freeing.
  EXPECT_EQ(JS_VALUE_GET_TAG(speed), JS_TAG_FLOAT64);
  JSValue level = JSScript::property_to_jsvalue(engine->context, property(L"Level"), address(L"Level"));
  EXPECT_EQ(JS_VALUE_GET_TAG(level), JS_TAG_INT);
}

TEST_F(Marshal, NumbersFromScripts) {
  struct Case {
    const wchar_t* property;
    const char* expression;
    double expected;
  };
  // Integers drop the fraction and then wrap to their width: 3.9 gives 3, 130 in an int8 gives 130
  // - 256 = -126, 257 in a uint8 gives 1, and 2 ** 33 in an int32 gives 0. Text that is no number,
  // NaN, a symbol and a throwing valueOf all store 0. Rows share memory, so order matters: 'abc'
  // comes after 3 and the throwing valueOf after 2.25, which shows that the 0 was really written.
  const Case cases[] = {
      {L"Level", "42", 42},
      {L"Level", "3.9", 3},
      {L"Level", "'abc'", 0},
      {L"Level", "-1", -1},
      {L"Gold", "2 ** 40", 1099511627776.0},
      {L"Small", "130", -126},
      {L"Count", "257", 1},
      {L"Speed", "1.5", 1.5},
      {L"Precise", "'2.25'", 2.25},
      {L"Precise", "({ valueOf() { throw 1; } })", 0},
      {L"Gold", "2 ** 33", 8589934592.0},
      {L"Gold", "2 ** 64", 0},
      {L"Gold", "NaN", 0},
      {L"Level", "Symbol()", 0},
      {L"Level", "2 ** 33", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // A value that cannot be converted still counts as written, and the exception it raised must
    // not stay pending in the context. The answer false is what an interrupt gives, as a later
    // test shows.
    EXPECT_TRUE(write(c.property, c.expression));
    EXPECT_FALSE(JS_HasException(engine->context));
    double got = 0;
    if (std::wcscmp(c.property, L"Level") == 0) got = value<std::int32_t>(L"Level");
    if (std::wcscmp(c.property, L"Gold") == 0) got = static_cast<double>(value<std::int64_t>(L"Gold"));
    if (std::wcscmp(c.property, L"Small") == 0) got = value<std::int8_t>(L"Small");
    if (std::wcscmp(c.property, L"Count") == 0) got = value<std::uint8_t>(L"Count");
    if (std::wcscmp(c.property, L"Speed") == 0) got = value<float>(L"Speed");
    if (std::wcscmp(c.property, L"Precise") == 0) got = value<double>(L"Precise");
    // Exact comparison works because each expected number, 2 ** 40 and 2 ** 33 included, has an
    // exact double form.
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Marshal, BoolsChangeOnlyTheirOwnBits) {
  // The two bits start out opposite, so a write that replaced the whole byte would change the
  // neighbour and be seen. Values follow script truthiness: 'yes' and an empty object are true, 0
  // is false.
  simhost::SetBool(object, L"bFirst", false);
  simhost::SetBool(object, L"bSecond", true);
  EXPECT_EQ(read(L"bFirst"), "boolean false");
  EXPECT_EQ(read(L"bSecond"), "boolean true");
  EXPECT_TRUE(write(L"bFirst", "'yes'"));
  EXPECT_TRUE(simhost::GetBool(object, L"bFirst"));
  EXPECT_TRUE(simhost::GetBool(object, L"bSecond"));
  EXPECT_TRUE(write(L"bSecond", "0"));
  EXPECT_TRUE(simhost::GetBool(object, L"bFirst"));
  EXPECT_FALSE(simhost::GetBool(object, L"bSecond"));
  EXPECT_TRUE(write(L"bWhole", "({})"));
  EXPECT_EQ(read(L"bWhole"), "boolean true");
}

TEST_F(Marshal, JsonText) {
  value<std::int32_t>(L"Level") = -12;
  value<std::int64_t>(L"Gold") = -(std::int64_t{1} << 40);
  simhost::SetBool(object, L"bSecond", true);
  EXPECT_EQ(json(L"Level"), "-12");
  EXPECT_EQ(json(L"Gold"), "-1099511627776");
  EXPECT_EQ(json(L"bSecond"), "true");
  // Nothing in this test writes bFirst; it reads false because a new object starts with the bit
  // clear, even with bSecond set in the same byte.
  EXPECT_EQ(json(L"bFirst"), "false");
  struct Case {
    float value;
    const char* text;
  };
  // Floats are printed with six significant digits, so the text can lose precision: 16777216
  // becomes 1.67772e+07, which reads back as 16777200.
  for (const Case& c : {Case{1.5f, "1.5"}, Case{1e8f, "1e+08"}, Case{16777216.0f, "1.67772e+07"}}) {
    value<float>(L"Speed") = c.value;
    EXPECT_EQ(json(L"Speed"), c.text);
  }
  // JSON has no form for NaN or infinity. The answer is false, yet the text is "null", so the
  // output is still a valid JSON value.
  value<double>(L"Precise") = std::nan("");
  EXPECT_EQ(json(L"Precise", false), "null");
  value<double>(L"Precise") = INFINITY;
  EXPECT_EQ(json(L"Precise", false), "null");
  std::string out = "untouched";
  // Without a property the output is emptied rather than set to "null", which tells this case from
  // a value that could not be converted.
  EXPECT_FALSE(JSScript::property_to_json_text(nullptr, address(L"Level"), out));
  EXPECT_EQ(out, "");
}

TEST_F(Marshal, EachOperationHasItsOwnOrderOfKinds) {
  // This compares lengths only; the indexes below, counted from 0, pin single positions, and the
  // lookups show which kind a property resolves to under a given order. Count, a plain byte, must
  // come out as numeric and not as an enumeration.
  EXPECT_EQ(std::size(JSScript::kToScriptOrder), JSScript::kPropertyKindCount);
  EXPECT_EQ(JSScript::kFromScriptOrder[1], JSScript::PropertyKind::boolean);
  EXPECT_EQ(JSScript::kToJsonOrder[3], JSScript::PropertyKind::enumeration);
  EXPECT_EQ(JSScript::find_property_kind(property(L"Count"), JSScript::kToScriptOrder)->kind,
            JSScript::PropertyKind::numeric);
  EXPECT_EQ(JSScript::find_property_kind(property(L"bWhole"), JSScript::kFromScriptOrder)->kind,
            JSScript::PropertyKind::boolean);
  EXPECT_EQ(JSScript::find_property_kind(property(L"Label"), JSScript::kToJsonOrder)->kind,
            JSScript::PropertyKind::string);
}

TEST_F(Marshal, FreedMemoryGivesNullAndAWarningNotAFault) {
  // Both pointers are taken before the object is destroyed, since the helpers look them up through
  // it.
  const FProperty* level = property(L"Level");
  void* at = address(L"Level");
  simhost::DestroyObject(object);
  capture.clear();
  JSValue v = JSScript::property_to_jsvalue(engine->context, level, at);
  EXPECT_TRUE(JS_IsNull(v));
  // The write answers true although nothing was stored; the warning in the log is the only sign of
  // it. The JSON conversion does the reverse: it answers false and logs nothing, so three calls
  // leave two messages.
  EXPECT_TRUE(JSScript::jsvalue_to_property(engine->context, level, at, JS_NewInt32(engine->context, 5)));
  std::string out;
  EXPECT_FALSE(JSScript::property_to_json_text(level, at, out));
  EXPECT_EQ(out, "null");
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "3 [Ostrel.JavaScript] property_to_jsvalue: SEH caught access violation on stale property "
                          "memory\n",
                          "3 [Ostrel.JavaScript] jsvalue_to_property: target memory not writable (stale pointer)\n"}));
  object = nullptr;
}

TEST_F(Marshal, TheInterruptInsideAScriptValuesConversionIsHandedBack) {
  value<std::int32_t>(L"Level") = 9;
  JSContext* ctx = engine->context;
  // Evaluating this only builds the object; the endless loop starts when a conversion calls
  // valueOf, so the budget is armed afterwards. 31 is the length of the script text and has to
  // change with it.
  JSValue hostile = JS_Eval(ctx, "({ valueOf() { for (;;) {} } })", 31, "<test>", JS_EVAL_TYPE_GLOBAL);
  JSScript::arm_budget(engine->budget, 1);
  // Unlike an ordinary exception from valueOf, which stores 0 and answers true, the interrupt
  // answers false and stays pending for the caller.
  EXPECT_FALSE(JSScript::jsvalue_to_property(ctx, property(L"Level"), address(L"Level"), hostile));
  JSScript::disarm_budget(engine->budget);
  // JS_GetException takes the pending exception out of the context and hands over its reference,
  // hence the free below. An uncatchable error is one that a script's own try/catch cannot
  // swallow.
  JSValue error = JS_GetException(ctx);
  EXPECT_TRUE(JS_IsUncatchableError(error));
  JS_FreeValue(ctx, error);
  JS_FreeValue(ctx, hostile);
  EXPECT_EQ(value<std::int32_t>(L"Level"), 9) << "nothing written";
}

// A struct's members and a function's parameters are converted by their layouts, which read a
// number's or a bool's shape once and then convert its bytes themselves: each must give what the
// property's own conversion gives, both ways, for every kind of number and for bits that share a
// byte.
TEST_F(Marshal, LayoutMembersConvertAsTheirPropertiesDo) {
  JSContext* ctx = engine->context;
  // The member references and pointers used below point into this layout, so the shared pointer
  // has to stay in scope as long as they do.
  const std::shared_ptr<const JSScript::StructLayout> layout = JSScript::struct_layout(ctx, object->GetClassPrivate());
  ASSERT_TRUE(layout);
  auto member = [&](const wchar_t* name) -> const JSScript::MemberLayout& {
    for (const JSScript::MemberLayout& m : layout->members)
      if (m.property == property(name)) return m;
    // ADD_FAILURE records the failure without leaving the lambda, so some member must still be
    // returned; the first one only keeps the reference valid.
    ADD_FAILURE() << "no member";
    return layout->members.front();
  };
  for (const wchar_t* name : kScalarMembers) EXPECT_TRUE(member(name).scalar) << "a shape for every number and bool";
  EXPECT_FALSE(member(L"Label").scalar);

  auto text_of = [&](JSValue v) {
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "v", v);
    JS_FreeValue(ctx, global);
    // String(-0) is "0", so the sign of a zero has to be asked for separately with Object.is.
    return eval("typeof v + ' ' + String(v) + ' ' + Object.is(v, -0)");
  };
  // The values sit on both sides of the integer limits: 127 and 128 for int8, 255 and 256 for
  // uint8, 65535 and 65536 for uint16. 2 ** 64 - 2048 is the largest double below 2 ** 64. As a
  // float, 1e300 overflows to infinity and -1e-300 shrinks to -0.
  const char* const expressions[] = {"0",           "-1",       "-0",
                                     "3.9",         "-3.9",     "127",
                                     "128",         "255",      "256",
                                     "65535",       "65536",    "-32769",
                                     "2 ** 31",     "2 ** 32",  "-(2 ** 31) - 1",
                                     "2 ** 53 + 2", "2 ** 63",  "2 ** 64 - 2048",
                                     "-(2 ** 63)",  "1e300",    "-1e-300",
                                     "NaN",         "Infinity", "'12'",
                                     "true",        "null",     "({})",
                                     "[7]",         "0.1",      "1 / 3"};
  for (const wchar_t* name : kScalarMembers) {
    const JSScript::MemberLayout& m = member(name);
    // The layout's offset counts bytes from the start of the object, so the pointer is cast to a
    // byte type before adding. `here` and `there` are the same member in two different objects.
    void* here = static_cast<std::uint8_t*>(static_cast<void*>(object)) + m.offset;
    void* there = property(name)->ContainerPtrToValuePtr<void>(other);
    for (const char* expression : expressions) {
      SCOPED_TRACE(std::string(platform::to_narrow(name)) + " = " + expression);
      JSValue in = JS_Eval(ctx, expression, std::strlen(expression), "<test>", JS_EVAL_TYPE_GLOBAL);
      // Written through the layout into one object, through the property into the other.
      JSScript::StagedValue staged;
      // Staging converts the script value without touching the object; apply_staged then does the
      // write. The input is used again for the property's own conversion, so it is freed only
      // after both.
      ASSERT_TRUE(JSScript::stage_member(ctx, m, in, staged));
      JSScript::apply_staged(m.property, here, staged);
      ASSERT_TRUE(JSScript::jsvalue_to_property(ctx, property(name), there, in));
      JS_FreeValue(ctx, in);
      const auto size = static_cast<std::size_t>(property(name)->GetElementSize());
      // Comparing bytes also catches differences that == hides, such as 0 against -0, and lets
      // equal NaNs match. For bits that share a byte the neighbour's bit is compared too; it
      // agrees because both objects receive the same writes in the same order.
      EXPECT_EQ(std::memcmp(here, there, size), 0) << "the same bytes written";
      // And read back both ways, from the same object.
      EXPECT_EQ(text_of(JSScript::member_to_jsvalue(ctx, m, here)),
                text_of(JSScript::property_to_jsvalue(ctx, property(name), here)));
    }
  }
  // Bits that share a byte keep each other's values.
  simhost::SetBool(object, L"bFirst", true);
  // The neighbour is set and the target clear, so both read true afterwards only if the staged
  // write changes its own bit and keeps the other.
  simhost::SetBool(object, L"bSecond", false);
  JSScript::StagedValue staged;
  ASSERT_TRUE(JSScript::stage_member(ctx, member(L"bSecond"), JS_TRUE, staged));
  JSScript::apply_staged(member(L"bSecond").property,
                         static_cast<std::uint8_t*>(static_cast<void*>(object)) + member(L"bSecond").offset, staged);
  EXPECT_TRUE(simhost::GetBool(object, L"bFirst"));
  EXPECT_TRUE(simhost::GetBool(object, L"bSecond"));
}

// Through the layout as through the property: freed memory gives null and the same warnings, and
// the budget's interrupt inside a conversion is handed back with nothing written.
TEST_F(Marshal, LayoutMembersOnFreedMemoryAndUnderTheInterrupt) {
  JSContext* ctx = engine->context;
  const std::shared_ptr<const JSScript::StructLayout> layout = JSScript::struct_layout(ctx, object->GetClassPrivate());
  ASSERT_TRUE(layout);
  const JSScript::MemberLayout* level = nullptr;
  for (const JSScript::MemberLayout& m : layout->members)
    if (m.property == property(L"Level")) level = &m;
  ASSERT_TRUE(level);
  auto* at = static_cast<std::uint8_t*>(static_cast<void*>(object)) + level->offset;

  *reinterpret_cast<std::int32_t*>(at) = 9;
  JSValue hostile = JS_Eval(ctx, "({ valueOf() { for (;;) {} } })", 31, "<test>", JS_EVAL_TYPE_GLOBAL);
  JSScript::StagedValue staged;
  JSScript::arm_budget(engine->budget, 1);
  // The interrupt strikes while staging, before apply_staged is reached, so the 9 stored above
  // must survive.
  EXPECT_FALSE(JSScript::stage_member(ctx, *level, hostile, staged));
  JSScript::disarm_budget(engine->budget);
  JSValue error = JS_GetException(ctx);
  EXPECT_TRUE(JS_IsUncatchableError(error));
  JS_FreeValue(ctx, error);
  JS_FreeValue(ctx, hostile);
  EXPECT_EQ(*reinterpret_cast<std::int32_t*>(at), 9) << "nothing written";

  // The value is staged while the object still lives, so that the only step left to meet the freed
  // memory is the write itself.
  ASSERT_TRUE(JSScript::stage_member(ctx, *level, JS_NewInt32(ctx, 5), staged));
  simhost::DestroyObject(object);
  object = nullptr;
  capture.clear();
  EXPECT_TRUE(JS_IsNull(JSScript::member_to_jsvalue(ctx, *level, at)));
  // The staged value no longer needs the script value, and the refused write is visible only
  // through its warning.
  JSScript::apply_staged(level->property, at, staged);
  // The messages name the property conversions although the layout functions were called: both
  // routes must log the same text, the read first and then the write.
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "3 [Ostrel.JavaScript] property_to_jsvalue: SEH caught access violation on stale property "
                          "memory\n",
                          "3 [Ostrel.JavaScript] jsvalue_to_property: target memory not writable (stale pointer)\n"}));
}
