// Global registration, print, and the argument checks of the runtime's own globals.
#include <gtest/gtest.h>

#include "engine/globals.h"
#include "support/engine_fixture.h"

using testsupport::EngineFixture;

// Each case compares the complete log output of one call, so a missing space, a stray space or a
// second line fails it.
TEST_F(EngineFixture, PrintJoinsConvertedArgumentsWithSpaces) {
  start_engine();
  struct Case {
    const char* call;
    const char* line;
  };
  // Two spaces in an expected line mark an argument that gave no text: 'a', Symbol('s'), 'b'
  // becomes "a", a space, nothing, a space, "b". The comma in "1,2" comes from the array's own
  // conversion to a string, since [1, 2] is one argument. The backslash before u0000 is doubled so
  // that the script parser makes the NUL; a real NUL here would end the C string in the middle of
  // the call.
  const Case cases[] = {
      {"print('a', 1, true)", "1 [Ostrel.JavaScript] a 1 true\n"},
      {"print()", "1 [Ostrel.JavaScript] \n"},
      {"print(null, undefined, 1.5, [1, 2], {})", "1 [Ostrel.JavaScript] null undefined 1.5 1,2 [object Object]\n"},
      {"print('grüße', '日本', '😀')", "1 [Ostrel.JavaScript] grüße 日本 😀\n"},
      // An argument that cannot become a string adds nothing; its space stays.
      {"print('a', Symbol('s'), 'b')", "1 [Ostrel.JavaScript] a  b\n"},
      {"print('x', { toString() { throw new Error('no'); } }, 'y')", "1 [Ostrel.JavaScript] x  y\n"},
      // Each argument is taken as NUL-terminated text.
      {"print('a\\u0000b', 'c')", "1 [Ostrel.JavaScript] a c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Without this, the lines of earlier cases would still be in the log and the one-element
    // comparison below would fail.
    capture.clear();
    // Holds for the failing conversions too: the error thrown by toString must not reach the
    // script.
    EXPECT_EQ(eval(c.call), "undefined");
    EXPECT_EQ(logged(), std::vector<std::string>{c.line});
  }
}

TEST_F(EngineFixture, PrintReplacesTheLibrarysOwnAndConsoleLogStays) {
  start_engine();
  // The length is 1 although print takes any number of arguments, so it says nothing about how
  // many are joined.
  EXPECT_EQ(eval("print.length"), "1");
  EXPECT_EQ(eval("print.name"), "print");
  EXPECT_EQ(eval("typeof console.log"), "function");
  // The && yields the length only when scriptArgs is an array, so "0" proves both that it is one
  // and that it is empty.
  EXPECT_EQ(eval("Array.isArray(scriptArgs) && scriptArgs.length"), "0");
  // Capturing has to begin before the call, because console.log writes to the process's standard
  // output and not to the log that print uses.
  testing::internal::CaptureStdout();
  EXPECT_EQ(eval("console.log('to stdout')"), "undefined");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
  EXPECT_TRUE(logged().empty());
}

TEST_F(EngineFixture, EveryManifestFunctionIsRegisteredWithItsArity) {
  start_engine();
  // The script returns the names that do not match, so a failure shows which function is wrong; an
  // empty string means all agree. The typeof test comes first because reading length of an
  // undefined global would throw and hide the other names.
  EXPECT_EQ(eval(R"(
    const expected = { print: 1, FindFirstOf: 1, ScanBlueprintWidgetsByInterface: 2, RegisterHook: 3,
      __withExecBudget: 2, readFile: 1, writeFile: 2, getModsDirectory: 0, getGameDirectory: 0,
      BindDelegate: 4, __umgConstructWidget: 2, stopSound: 0 };
    Object.entries(expected).filter(([n, a]) => typeof globalThis[n] !== 'function' || globalThis[n].length !== a)
      .map(([n]) => n).join(','))"),
            "");
  EXPECT_EQ(eval("JSON.stringify(Vorlin)"), R"({"version":"1.0.0","configuration":"Game__Shipping__Win64"})");
  // typeof binds tighter than +, so this joins "function" and the length 1.
  EXPECT_EQ(eval("typeof TextDecoder + TextDecoder.length"), "function1");
}

// Each call, the kind of error it throws, and the exact message.
TEST_F(EngineFixture, ArgumentErrors) {
  start_engine();
  struct Case {
    const char* call;
    const char* error;
  };
  // The argument count is checked before any conversion. After that, a failed conversion gives the
  // function's own message, whatever was thrown: both the Symbol and the toString that throws 1
  // end as "Invalid path argument".
  const Case cases[] = {
      {"readFile()", "TypeError: readFile requires 1 argument: path"},
      {"readFile(Symbol('p'))", "TypeError: Invalid path argument"},
      {"readFile({ toString() { throw 1; } })", "TypeError: Invalid path argument"},
      {"writeFile()", "TypeError: writeFile requires 2 arguments: path, content"},
      {"writeFile('x')", "TypeError: writeFile requires 2 arguments: path, content"},
      {"writeFile(Symbol('p'), 'c')", "TypeError: Invalid path argument"},
      {"writeFile('never-written.txt', Symbol('c'))", "TypeError: Invalid content argument"},
      {"__withExecBudget()", "TypeError: __withExecBudget requires 2 arguments: budgetMs, callback"},
      {"__withExecBudget(5)", "TypeError: __withExecBudget requires 2 arguments: budgetMs, callback"},
      {"__withExecBudget(Symbol('n'), () => 1)", "TypeError: First argument must be a number (budgetMs)"},
      {"__withExecBudget(5, 'f')", "TypeError: Second argument must be a callback function"},
      {"__withExecBudget(5, {})", "TypeError: Second argument must be a callback function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // A call that wrongly succeeds evaluates to 'no error', so it shows up as a plain mismatch.
    EXPECT_EQ(eval(std::string("try { ") + c.call + "; 'no error' } catch (e) { e.name + ': ' + e.message }"), c.error);
  }
  // The case with the Symbol content has a valid path, so this proves that the content is
  // converted before the file is created.
  EXPECT_FALSE(std::filesystem::exists("never-written.txt"));
}

TEST_F(EngineFixture, FunctionsAreFoundByTheirManifestNames) {
  engine = std::make_unique<JSScript::JSMod>();
  ASSERT_TRUE(engine->init());
  EXPECT_FALSE(capture.contains("global functions, expected")) << capture.text();
  // Each name gets its own implementation.
  EXPECT_EQ(eval("typeof readFile('/nonexistent/file')"), "object");
  EXPECT_EQ(eval("typeof writeFile"), "function");
  // A plain 0 is a Number, not a BigInt, so the type check answers before address 0 could be used.
  EXPECT_EQ(eval("try { ReadByte(0) } catch (e) { e.message }"), "ReadByte: argument must be a BigInt address");
  EXPECT_EQ(eval("try { PatchByte(0, 0) } catch (e) { e.message }"),
            "PatchByte: first argument must be a BigInt address");
  EXPECT_EQ(eval("ReadByte.length + ',' + PatchByte.length + ',' + NewUObject.length"), "1,2,2");
}
