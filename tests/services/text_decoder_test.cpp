// TextDecoder: UTF-8 decoding of typed arrays and array buffers, and everything else as text.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

using testsupport::EngineFixture;

namespace {

// Each test starts with a running engine, so its body can call eval straight away.
class TextDecoderTest : public EngineFixture {
 protected:
  void SetUp() override { start_engine(); }
};

}  // namespace

// The whole table runs in one engine, because SetUp runs once per test and not once per row. A row
// should therefore build what it needs and leave no globals behind for later rows.
TEST_F(TextDecoderTest, DecodesWhatTheTableSays) {
  struct Case {
    const char* expression;
    const char* expected;
  };
  // Results are compared as text. For the Uint16Array row, 0x6968 lies in little-endian memory as
  // 0x68, 0x69, which is 104, 105, or "hi". The row with a zero byte asks for the length inside
  // the script, since a zero must not end the text.
  const Case cases[] = {
      {"new TextDecoder().decode(new Uint8Array([104, 105]))", "hi"},
      {"TextDecoder().decode(new Uint8Array([104, 105]))", "hi"},
      {"new TextDecoder('latin1', {fatal: true}).encoding", "utf-8"},
      {"[new TextDecoder().fatal, new TextDecoder().ignoreBOM].join()", "false,false"},
      {"Object.keys(new TextDecoder()).join()", "encoding,fatal,ignoreBOM,decode"},
      {"new TextDecoder().decode.length", "1"},
      // A view decodes its own bytes only.
      {"new TextDecoder().decode(new Uint8Array([97, 98, 99, 100, 101, 102]).subarray(2, 4))", "cd"},
      {"new TextDecoder().decode(new Uint8Array([97, 98, 99, 100]).buffer)", "abcd"},
      {"new TextDecoder().decode(new Uint16Array([0x6968]))", "hi"},
      {"new TextDecoder().decode(new DataView(new Uint8Array([97]).buffer))", "[object DataView]"},
      {"new TextDecoder().decode(new Uint8Array([0xE2, 0x82, 0xAC]))", "\xE2\x82\xAC"},
      {"new TextDecoder().decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x61])).length", "2"},
      {"new TextDecoder().decode(new Uint8Array([97, 0, 98])).length", "3"},
      {"new TextDecoder().decode(new Uint8Array(0))", ""},
      {"new TextDecoder().decode(new ArrayBuffer(0))", ""},
      {"new TextDecoder().decode(42)", "42"},
      {"new TextDecoder().decode('already text')", "already text"},
      {"new TextDecoder().decode()", ""},
      {"new TextDecoder().decode(null)", ""},
      {"new TextDecoder().decode(undefined)", ""},
      {"new TextDecoder().decode({})", "[object Object]"},
      {"try { new TextDecoder().decode(Symbol('s')) } catch (e) { e.name + ': ' + e.message }",
       "TypeError: TextDecoder.decode expects a Uint8Array, ArrayBuffer, or string"},
  };
  for (const Case& c : cases) {
    // Names the failing row, as all rows share the one EXPECT_EQ below.
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(eval(c.expression), c.expected);
  }
}
