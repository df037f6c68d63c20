// Finding mods, running their entry modules, and resolving imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/script_loader.h"
#include "support/engine_fixture.h"
#include "support/watchdog.h"

using testsupport::EngineFixture;
using testsupport::write_file;
using testsupport::write_mod;

namespace {

// The loading tests share one order: write the mod files under mods.path(), start the engine, call
// load_scripts(), then read the log. A mod has to be complete on disk before load_scripts(),
// because its imports are opened while its entry module loads.
class Modules : public EngineFixture {
 protected:
  // Only builds the path and creates nothing. The entry script of a mod is main.js in this folder,
  // so relative and bare imports of an entry start here.
  std::filesystem::path js(const std::string& mod) { return mods.path() / mod / "js"; }
  // Matches a fragment anywhere inside a single logged line, never across two. A fragment ending
  // in a newline also pins the line's end, so "sum 5 1\n" does not match "sum 5 10\n". Short
  // fragments in negative checks, such as "Exception", therefore rule out a whole family of lines.
  bool has_line(const std::string& fragment) {
    for (const auto& l : logged())
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST_F(Modules, ImportsResolveAgainstTheImportingFile) {
  struct Case {
    const char* specifier;
    const char* file;  // relative to the mod folder
  };
  const Case cases[] = {
      {"./lib", "js/lib.js"},                  // relative
      {"lib", "js/lib.js"},                    // bare: the same file
      {"./lib.js", "js/lib.js"},               // already ends in .js
      {"../shared/x.js", "shared/x.js"},       // up one level
      {"./deep/../deep/./y", "js/deep/y.js"},  // normalised
      {"./x.mjs", "js/x.mjs.js"},              // only exactly ".js" counts
      {"./data.json", "js/data.json.js"},
      {"./Upper.JS", "js/Upper.JS.js"},
  };
  // Each case gets a mod of its own, m0 to m7. The first three cases all write js/lib.js, so in
  // one shared mod they would overwrite each other and a wrong resolution could go unnoticed.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specifier);
    const std::string mod = "m" + std::to_string(n++);
    // The module exports its own relative path, so the printed line proves which file was opened.
    // For "./x.mjs" the mod m5 must print "m5 imported js/x.mjs.js".
    write_file(mods.path() / mod / c.file, "export const where = '" + std::string(c.file) + "';");
    write_mod(mods.path(), mod,
              std::string("import { where } from '") + c.specifier + "'; print('" + mod + " imported', where);");
  }
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  n = 0;
  for (const auto& c : cases) {
    const std::string mod = "m" + std::to_string(n++);
    EXPECT_TRUE(has_line("[Ostrel.JavaScript] " + mod + " imported " + c.file + "\n")) << c.specifier;
  }
  // A failed import would leave an exception line even if every expected line were there as well.
  EXPECT_FALSE(has_line("Exception"));
}

TEST_F(Modules, ModuleNamesAreNormalisedPaths) {
  start_engine();
  struct Case {
    const char* base;
    const char* specifier;
    const char* name;
  };
  // The names come from text alone, as none of these files are created here. An "<eval>" base has
  // no folder, so its results stay relative. For "." the suffix goes on before dots are collapsed:
  // "." becomes "..js", an ordinary file name in js, instead of naming the folder itself.
  const Case cases[] = {
      {"/mods/a/js/main.js", "./lib", "/mods/a/js/lib.js"},
      {"/mods/a/js/main.js", "lib", "/mods/a/js/lib.js"},
      {"/mods/a/js/main.js", "../shared/x.js", "/mods/a/shared/x.js"},
      {"/mods/a/js/main.js", "/abs/z", "/abs/z.js"},
      {"<eval>", "util", "util.js"},
      {"<eval>", "./util", "util.js"},
      {"/mods/a/js/main.js", ".", "/mods/a/js/..js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.specifier);
    std::string expected = c.name;
#if defined(_WIN32)
    // Module names are the system's paths: Windows separates with backslashes, as in the entry
    // file's name, so that a module reached from two files has one name.
    std::replace(expected.begin(), expected.end(), '/', '\\');
#endif
    // Called directly with the arguments the module loader hook takes, the engine being the opaque
    // pointer. The returned string belongs to the caller and was allocated by the context, so it
    // has to go back through js_free with that same context.
    char* name = JSScript::module_normalize(engine->context, c.base, c.specifier, engine.get());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, expected.c_str());
    js_free(engine->context, name);
  }
}

TEST_F(Modules, AModuleImportedTwiceRunsOnceAndCyclesWork) {
  // The counter lives on globalThis because module scope could not show a second evaluation: each
  // copy would have its own variables. Were './counter' and 'counter' treated as two modules,
  // loads would end at 2.
  write_file(js("a") / "counter.js", "globalThis.loads = (globalThis.loads ?? 0) + 1; export const n = 1;");
  write_file(js("a") / "left.js",
             "import { n } from './counter'; import { r } from './right'; export const l = n + 1;");
  // This closes the cycle with left.js. It imports left only for its effect and reads nothing from
  // it, which matters because right is evaluated first, while left's l is still uninitialised and
  // reading it would throw.
  write_file(js("a") / "right.js", "import { n } from 'counter'; import './left'; export const r = n + 2;");
  write_mod(mods.path(), "a", "import { l } from './left'; import { r } from './right'; print('sum', l + r, loads);");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  // Evaluation runs counter, right, left, main. With n = 1, r is 1 + 2 = 3 and l is 1 + 1 = 2, so
  // the sum is 5, and loads is 1.
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] sum 5 1\n")) << testing::PrintToString(logged());
}

TEST_F(Modules, ABrokenModDoesNotStopTheOthers) {
  write_mod(mods.path(), "a-broken", "this is not javascript");
  write_mod(mods.path(), "b-good", "print('good ran')");
  start_engine();
  // The result does not report single failures: it is true here although one of the two entries
  // cannot be parsed. Failures have to be read from the log.
  EXPECT_TRUE(engine->load_scripts());
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] good ran\n"));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Exception [LoadAndExecuteScript]: SyntaxError: "));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Detail: " + (js("a-broken") / "main.js").string() + "\n"));
  EXPECT_EQ(capture.count("Script executed successfully"), 1u);
  EXPECT_TRUE(has_line("Script executed successfully: " + (js("b-good") / "main.js").string()));
}

TEST_F(Modules, TopLevelThrowIsReportedWithItsStackAndNoSuccessLine) {
  write_file(js("t") / "lib.js", "export function explode() { throw new Error('top-level failure'); }");
  write_mod(mods.path(), "t", "import { explode } from './lib';\nfunction run() { explode(); }\nrun();\n");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  const std::string main = (js("t") / "main.js").string();
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Exception [LoadAndExecuteScript]: Error: top-level failure\n"));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Detail: " + main + "\n"));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Stack:     at explode (" + (js("t") / "lib.js").string() + ":1:"));
  EXPECT_TRUE(has_line("at run (" + main + ":2:"));
  EXPECT_FALSE(has_line("Script executed successfully"));
  // The rejected completion is also what the rejection tracker sees, once; nothing else is
  // recorded.
  const auto records = simhost::stability_records();
  // Asserted, not just expected, because the next lines index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, L"E_UNHANDLED_PROMISE_REJECTION");
  EXPECT_EQ(records[0].message, L"Error: top-level failure");
}

TEST_F(Modules, EachTopLevelThrowIsRecordedOnce) {
  write_mod(mods.path(), "a-plain", "throw new Error('plain');");
  write_mod(mods.path(), "b-after-print", "print('before');\nthrow new TypeError('typed');");
  // The error starts in the imported module and rejects the importing entry too. Two modules fail,
  // but only one record and one exception line may result.
  write_file(js("c-imported") / "lib.js", "throw new RangeError('from the import');");
  write_mod(mods.path(), "c-imported", "import './lib';");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  engine->tick();  // nothing more comes later
  std::vector<std::wstring> messages;
  for (const auto& r : simhost::stability_records()) {
    EXPECT_EQ(r.code, L"E_UNHANDLED_PROMISE_REJECTION");
    messages.push_back(r.message);
  }
  // Sorting makes the comparison independent of the order in which mods load and rejections are
  // recorded.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages,
            (std::vector<std::wstring>{L"Error: plain", L"RangeError: from the import", L"TypeError: typed"}));
  // The log and the stability records are separate reports of the same failure, so each must hold
  // three: a throw missing from one or doubled in the other would show here.
  EXPECT_EQ(capture.count("Exception [LoadAndExecuteScript]"), 3u);
}

TEST_F(Modules, TopLevelAwaitIsReportedWhenItSettles) {
  write_mod(mods.path(), "a-fails-later",
            "await null;\nfunction later() { throw new Error('after await'); }\nlater();\n");
  // The zero timeout still needs a tick to fire, so this module is certain to be suspended when
  // load_scripts() returns.
  write_mod(mods.path(), "b-succeeds-later",
            "await new Promise((resolve) => setTimeout(resolve, 0));\nprint('resumed');\n");
  write_mod(mods.path(), "c-never-settles", "await new Promise(() => {});");
  start_engine();
  // A load that is still waiting at an await does not make the call fail or block. Its outcome is
  // logged later, from a tick.
  EXPECT_TRUE(engine->load_scripts());
  EXPECT_EQ(capture.count("Script executed successfully"), 0u);  // nothing has finished yet
  EXPECT_EQ(capture.count("Exception"), 0u);
  // One tick need not be enough, since the timer has to fire and the code after the await then
  // runs as a job. The checks below do not depend on which tick finishes which module.
  for (int i = 0; i < 5; ++i) engine->tick();

  const std::string failing = (js("a-fails-later") / "main.js").string();
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Exception [LoadAndExecuteScript]: Error: after await\n"));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Detail: " + failing + "\n"));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Stack:     at later (" + failing + ":2:"));
  EXPECT_FALSE(has_line("Script executed successfully: " + failing));
  EXPECT_EQ(simhost::count_stability_records(L"E_UNHANDLED_PROMISE_REJECTION"), 1u);

  const std::string succeeding = (js("b-succeeds-later") / "main.js").string();
  const auto lines = logged();
  // Both searches compare whole lines, including the leading level and the newline, and both
  // iterators point into the one copy held in lines. Calling logged() twice would give iterators
  // that cannot be compared.
  const auto resumed = std::find(lines.begin(), lines.end(), "1 [Ostrel.JavaScript] resumed\n");
  const auto success =
      std::find(lines.begin(), lines.end(), "1 [Ostrel.JavaScript] Script executed successfully: " + succeeding + "\n");
  ASSERT_NE(resumed, lines.end());
  ASSERT_NE(success, lines.end());
  // The success line has to follow the module's own output: it marks the end of the evaluation,
  // not the moment the module was first suspended.
  EXPECT_LT(resumed, success);
  EXPECT_EQ(capture.count("Script executed successfully"), 1u);  // the one that never settles says nothing
}

// Resumed after an await, top-level code that never returns is stopped by the tick's budget: the
// load fails as it would before the await, also in a module the entry imports, and the other mods
// run on.
TEST_F(Modules, TopLevelCodeThatNeverReturnsAfterAnAwaitFailsItsLoad) {
  // Nothing in the scripts ends their loops. Without the interrupt a tick would never return, so
  // the watchdog has to be in place before the engine runs anything.
  testsupport::Watchdog watchdog("a module that loops after an await");
  write_mod(mods.path(), "a-forever-later", "await null;\nfor (;;) {}\n");
  // This entry has no loop or await of its own. It waits for spin.js, so the interruption there
  // must reject the entry's load, and the report names the entry's main.js.
  write_mod(mods.path(), "b-imports-forever", "import './spin.js';\nprint('never');\n");
  write_file(js("b-imports-forever") / "spin.js", "await null;\nwhile (true) {}\n");
  write_mod(mods.path(), "c-good-later", "await null;\nsetTimeout(() => print('c runs on'), 0);\n");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  for (int i = 0; i < 5; ++i) engine->tick();
  for (const char* mod : {"a-forever-later", "b-imports-forever"}) {
    SCOPED_TRACE(mod);
    const std::string entry = (js(mod) / "main.js").string();
    // Exactly one report per load, although several more ticks follow the interruption.
    EXPECT_EQ(capture.count("Detail: " + entry + "\n"), 1u);
    EXPECT_FALSE(has_line("Script executed successfully: " + entry));
  }
  EXPECT_EQ(capture.count("[Ostrel.JavaScript] Budget interrupt [LoadAndExecuteScript]: InternalError: interrupted\n"),
            2u);
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] c runs on\n"));
  // Loads that failed must leave the list just as the finished one does. An entry left behind
  // would count as still waiting.
  EXPECT_TRUE(engine->pending_module_loads.empty());
}

TEST_F(Modules, TopLevelCodeThatNeverReturnsFailsItsOwnLoadOnly) {
  testsupport::Watchdog watchdog("loading a module that never returns");
  // With no await before the loop, this code is interrupted inside load_scripts() itself, and the
  // mods that remain are loaded afterwards.
  write_mod(mods.path(), "a-forever", "print('a started');\nfor (;;) {}\n");
  write_mod(mods.path(), "b-good", "print('good ran')");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  const std::string forever = (js("a-forever") / "main.js").string();
  // An interrupted load is logged at level 3 under its own label, while a script's exception is
  // logged at level 4 as "Exception".
  EXPECT_TRUE(has_line("3 [Ostrel.JavaScript] Budget interrupt [LoadAndExecuteScript]: InternalError: interrupted\n"));
  EXPECT_TRUE(has_line("3 [Ostrel.JavaScript] Detail: " + forever + "\n"));
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] good ran\n"));
  EXPECT_EQ(capture.count("Script executed successfully"), 1u);
  // The deadline belongs to one evaluation and must be disarmed when that ends, also when it ends
  // by interruption.
  EXPECT_FALSE(engine->budget.armed);

  // Evaluations from other mods have the same deadline.
  capture.clear();
  // execute_string returns false for an interrupted evaluation. The next call must succeed, which
  // shows that the interruption leaves no lasting state in the engine.
  EXPECT_FALSE(engine->execute_string("for (;;) {}", "<spin>"));
  EXPECT_TRUE(has_line("3 [Ostrel.JavaScript] Budget interrupt [ExecuteString]: InternalError: interrupted\n"));
  EXPECT_TRUE(engine->execute_string("print('evaluations go on')", "<after>"));
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] evaluations go on\n"));
}

TEST_F(Modules, SyntaxErrorGivesTheExceptionLines) {
  write_mod(mods.path(), "s", "let x = ;");
  start_engine();
  engine->load_scripts();
  const std::string main = (js("s") / "main.js").string();
  const auto lines = logged();
  // The position is kept because the test checks three consecutive lines: the exception, then its
  // detail, then its stack. Searching for each alone would not prove that order.
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Exception [LoadAndExecuteScript]") != std::string::npos;
  });
  ASSERT_NE(at, lines.end()) << testing::PrintToString(lines);
  EXPECT_EQ(
      *at,
      "4 [Ostrel.JavaScript] Exception [LoadAndExecuteScript]: SyntaxError: unexpected token in expression: ';'\n");
  EXPECT_EQ(*(at + 1), "4 [Ostrel.JavaScript] Detail: " + main + "\n");
  EXPECT_EQ((at + 2)->rfind("4 [Ostrel.JavaScript] Stack:     at " + main + ":1:", 0), 0u) << *(at + 2);
  EXPECT_FALSE(has_line("Script executed successfully"));
}

TEST_F(Modules, MissingImportAndUnreadableEntries) {
  write_mod(mods.path(), "imports-missing", "import './nowhere';");
  std::filesystem::create_directories(js("entry-is-dir") / "main.js");  // listed, then cannot be opened
  // A mod folder without js/main.js is not a script, and neither is a plain file lying beside the
  // mod folders.
  std::filesystem::create_directories(mods.path() / "no-entry" / "js");
  write_file(mods.path() / "stray-file.js", "print('never')");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  // The message holds the resolved name, not the specifier as written: './nowhere' has already
  // become the full path ending in nowhere.js.
  EXPECT_TRUE(
      has_line("4 [Ostrel.JavaScript] Exception [LoadAndExecuteScript]: ReferenceError: Could not open module '" +
               (js("imports-missing") / "nowhere.js").string() + "'\n"));
  EXPECT_TRUE(
      has_line("4 [Ostrel.JavaScript] Failed to open script: " + (js("entry-is-dir") / "main.js").string() + "\n"));
  // The two are imports-missing and entry-is-dir. An entry counts as found by its name alone,
  // before anything tries to open it.
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] Found 2 script(s)\n"));
  EXPECT_FALSE(has_line("never"));
}

TEST_F(Modules, BadInputNeverCrashes) {
  // Not UTF-8: bytes that are no character at all, in a string and in a comment.
  write_mod(mods.path(), "a-latin1", "print('caf\xE9'); // \xFF\xFE\n");
  // A module holding a string literal bigger than the engine's memory limit.
  {
    std::filesystem::create_directories(js("b-huge"));
    std::ofstream f(js("b-huge") / "main.js", std::ios::binary);
    f << "print('huge', '";
    // One block is 1 << 20 bytes, or 1 MiB, and 120 of them make a literal of 120 MiB. Writing
    // block by block keeps the test from holding the whole script in memory.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 120; ++i) f << block;
    f << "'.length);\n";
  }
  write_mod(mods.path(), "c-after", "print('still loading')");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] still loading\n"));
  EXPECT_TRUE(has_line("4 [Ostrel.JavaScript] Exception [LoadAndExecuteScript]: SyntaxError: invalid UTF-8 sequence"));
  EXPECT_FALSE(has_line("[Ostrel.JavaScript] huge\n"));
  EXPECT_TRUE(has_line("Exception [LoadAndExecuteScript]: InternalError: out of memory"))
      << testing::PrintToString(logged());
  // Running out of memory must cost only the one load: the same context still evaluates code
  // afterwards.
  EXPECT_EQ(eval("1 + 1"), "2");
}

// A module larger than readFile would read is refused the same way, before it is read.
TEST_F(Modules, AModuleTooLargeToReadIsRefusedUnread) {
  {
    std::filesystem::create_directories(js("big"));
    std::ofstream f(js("big") / "huge.js", std::ios::binary);
    // Writing one byte after the seek sets the file's size to 300 * 1024 * 1024 + 1 = 314572801
    // bytes.
    f.seekp(300 * 1024 * 1024);  // sparse: no time or disk to make
    f.put('x');
  }
  // A dynamic import turns the refusal into a rejected promise, so the script can catch it and
  // print the error's name and message. A static import would fail the entry before it could
  // print.
  write_mod(mods.path(), "big",
            "import('./huge.js').then(() => print('loaded'), e => print('refused', e.name, e.message));");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  // The import settles in later jobs, so the loop ticks until either outcome is printed. The limit
  // of ten makes a promise that never settles fail the check below instead of looping forever.
  for (int i = 0; i < 10 && !has_line("loaded") && !has_line("refused"); ++i) engine->tick();
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] refused InternalError out of memory\n"))
      << testing::PrintToString(logged());
}

TEST_F(Modules, NoModsAtAll) {
  start_engine();
  // An empty mods folder gives false, unlike a folder whose scripts fail. The whole log is
  // compared, so this one notice must be all that is written.
  EXPECT_FALSE(engine->load_scripts());
  EXPECT_EQ(logged(),
            std::vector<std::string>{"1 [Ostrel.JavaScript] No scripts found in " + mods.path().string() + "\n"});
}

TEST_F(Modules, LoadScriptsBeforeInit) {
  // Constructed directly, without start_engine(), so that the engine exists but has not been
  // initialised. Clearing the capture then leaves only what load_scripts() logs.
  engine = std::make_unique<JSScript::JSMod>();
  capture.clear();
  EXPECT_FALSE(engine->load_scripts());
  EXPECT_EQ(logged(), std::vector<std::string>{"4 [Ostrel.JavaScript] Engine not initialized, cannot load scripts\n"});
}

TEST_F(Modules, DynamicImportFromEvalResolvesAgainstTheCurrentDirectory) {
  write_file(mods.path() / "util.js", "export const answer = 42;");
  {
    // "<eval>" has no folder, so 'util' resolves to the relative name util.js and is opened from
    // the process's current directory. This object must outlive the job loop below, because the
    // import does its work in those jobs, after execute_string has returned.
    testsupport::CurrentDirectory in_mods(mods.path());
    start_engine();
    EXPECT_TRUE(engine->execute_string("import('util').then(m => print('answer', m.answer), e => print('failed', e))",
                                       "<eval>"));
    JSContext* job_context = nullptr;
    // Drains the job queue without a tick. The call returns a positive number after running a job,
    // zero when none is left and a negative one when a job throws.
    while (JS_ExecutePendingJob(engine->runtime, &job_context) > 0) {
    }
  }
  EXPECT_EQ(logged(), std::vector<std::string>{"1 [Ostrel.JavaScript] answer 42\n"});
}

// Packages in a mod's own node_modules: each case installs one package (its files relative to
// node_modules) and imports the specifier from the mod's main.js.
TEST_F(Modules, BareImportsResolveFromTheModsOwnPackages) {
  struct Case {
    const char* specifier;
    std::vector<std::pair<std::string, std::string>> files;  // path under node_modules, content
    const char* from;                                        // the file whose 'where' the import gives
  };
  // The exported text is a label for the file, not its path. It tells which of a package's
  // candidate files was chosen.
  const auto entry = [](const std::string& where) { return "export const where = '" + where + "';"; };
  const Case cases[] = {
      {"plain",
       {{"plain/package.json", R"({"exports": "./lib/plain.js"})"}, {"plain/lib/plain.js", entry("exports")}},
       "exports"},
      {"conditions",
       {{"conditions/package.json",
         R"({"exports": {"require": "./index.cjs", "node": "./node.js", "import": "./esm.js", "default": "./d.js"}})"},
        {"conditions/esm.js", entry("import")},
        {"conditions/d.js", entry("default")},
        {"conditions/node.js", entry("node")}},
       "import"},
      {"subpaths/feature",
       {{"subpaths/package.json", R"({"exports": {".": "./main.js", "./feature": {"default": "./f/x.mjs"}}})"},
        {"subpaths/f/x.mjs", entry("subpath")}},
       "subpath"},
      {"patterns/tools/knife",
       {{"patterns/package.json", R"({"exports": {"./tools/*": "./src/tools/*.js", "./*": "./nothing/*.js"}})"},
        {"patterns/src/tools/knife.js", entry("pattern")}},
       "pattern"},
      {"fields",
       {{"fields/package.json", R"({"main": "./main.cjs", "module": "./esm/index"})"},
        {"fields/esm/index.js", entry("module")}},
       "module"},
      {"mainonly", {{"mainonly/package.json", R"({"main": "lib"})"}, {"mainonly/lib/index.js", entry("main")}}, "main"},
      {"bare", {{"bare/index.js", entry("index")}}, "index"},
      {"@scope/name",
       {{"@scope/name/package.json", R"({"module": "m.js"})"}, {"@scope/name/m.js", entry("scoped")}},
       "scoped"},
      {"deep/lib/util", {{"deep/package.json", "{}"}, {"deep/lib/util.js", entry("deep path")}}, "deep path"},
      // A package's own imports: a file as it is named, and a package beside it.
      {"outer",
       {{"outer/package.json", R"({"type": "module", "exports": "./index.mjs"})"},
        {"outer/index.mjs", "export { where } from './inner.mjs';"},
        {"outer/inner.mjs", "export { where } from 'dependency';"},
        {"dependency/package.json", R"({"exports": {"import": "./dep.js"}})"},
        {"dependency/dep.js", entry("dependency")}},
       "dependency"},
      // The nearest node_modules wins, as in Node.
      {"nested",
       {{"nested/package.json", R"({"exports": "./n.js"})"},
        {"nested/n.js", "export { where } from 'shared';"},
        {"nested/node_modules/shared/index.js", entry("nested copy")},
        {"shared/index.js", entry("top copy")}},
       "nested copy"},
  };
  // The mods p0 to p10 each have their own node_modules, so no case can succeed through a package
  // installed for another.
  int n = 0;
  for (const auto& c : cases) {
    const std::string mod = "p" + std::to_string(n++);
    for (const auto& [path, content] : c.files) write_file(mods.path() / mod / "node_modules" / path, content);
    write_mod(mods.path(), mod,
              std::string("import { where } from '") + c.specifier + "'; print('" + mod + " imported', where);");
  }
  // A bare name that is no package still finds the mod's file.
  write_file(mods.path() / "q" / "node_modules" / "other" / "index.js", "");
  // The folder node_modules exists here but holds only 'other', so the package search for 'lib'
  // fails and resolution falls back to js/lib.js.
  write_file(js("q") / "lib.js", entry("own file"));
  write_mod(mods.path(), "q", "import { where } from 'lib'; print('q imported', where);");
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  n = 0;
  for (const auto& c : cases) {
    const std::string mod = "p" + std::to_string(n++);
    EXPECT_TRUE(has_line("[Ostrel.JavaScript] " + mod + " imported " + c.from + "\n"))
        << c.specifier << "\n"
        << testing::PrintToString(logged());
  }
  EXPECT_TRUE(has_line("[Ostrel.JavaScript] q imported own file\n"));
  EXPECT_FALSE(has_line("Exception")) << testing::PrintToString(logged());
}

TEST_F(Modules, AnImportThatFindsNoPackageSaysWhatItNamedAndWhereItLooked) {
  struct Case {
    const char* mod;
    const char* specifier;
    std::vector<std::pair<std::string, std::string>> files;  // path under the mod's folder
    std::vector<std::string> said;                           // fragments of the exception's line
  };
  // "missing" has a node_modules folder, made by its lock file, and "uninstalled" has none, which
  // selects different messages. The search climbs from the importing file's folder, js, to the
  // mod's own. In "outward" and "escaping" the target leads to the mod's existing js/main.js, as
  // in node_modules/evil/../../js/main.js, so the refusal comes from leaving the package and not
  // from an absent file.
  const Case cases[] = {
      {"missing",
       "lodash-es",
       {{"node_modules/.package-lock.json", "{}"}},
       {"ReferenceError: Cannot find package 'lodash-es' imported from ", "main.js (looked in ",
        "missing/js/node_modules/lodash-es", "missing/node_modules/lodash-es)"}},
      {"uninstalled",
       "p-limit",
       {},
       {"ReferenceError: Cannot find module 'p-limit' imported from ", "uninstalled/js/p-limit.js",
        "has no node_modules folder"}},
      {"unexported",
       "pkg/secret",
       {{"node_modules/pkg/package.json", R"({"exports": {".": "./i.js"}})"}},
       {"ReferenceError: Cannot resolve 'pkg/secret' imported from ", "has no ES-module entry for './secret'",
        // The whole message, however long its paths: what it looked at comes last.
        "(looked at \"exports\" in ", "unexported/node_modules/pkg/package.json)"}},
      // Targets that would lead out of the package, through a path or a pattern's match.
      {"outward",
       "out",
       {{"node_modules/out/package.json", R"({"exports": "./../../js/main.js"})"}},
       {"ReferenceError: Cannot resolve 'out'", "has no ES-module entry for '.'"}},
      {"matched",
       "pat/x/../../../../js/main",
       {{"node_modules/pat/package.json", R"({"exports": {"./x/*": "./lib/*.js"}})"}},
       {"ReferenceError: Cannot resolve 'pat/x/"}},
      {"escaping",
       "evil",
       {{"node_modules/evil/package.json", R"({"main": "../../js/main.js"})"}},
       {"ReferenceError: Cannot resolve 'evil'", "has no ES-module entry for '.'"}},
      {"notjson",
       "broken",
       {{"node_modules/broken/package.json", "{not json"}},
       {"ReferenceError: Cannot resolve 'broken'", "\"module\", \"main\" and index.js in "}},
  };
  for (const auto& c : cases) {
    for (const auto& [path, content] : c.files) write_file(mods.path() / c.mod / path, content);
    write_mod(mods.path(), c.mod, std::string("import '") + c.specifier + "'; print('" + c.mod + " ran');");
  }
  start_engine();
  EXPECT_TRUE(engine->load_scripts());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mod);
    // Imports are resolved before the body runs, so a failed one must keep the print from
    // happening at all.
    EXPECT_FALSE(has_line(std::string(c.mod) + " ran"));
    bool found = false;
    for (const auto& line : logged()) {
      // Picks out this case's report among those of all the mods: the line must hold both "Cannot"
      // and the specifier.
      if (line.find("Cannot") == std::string::npos || line.find(c.specifier) == std::string::npos) continue;
      found = true;
      for (const auto& fragment : c.said) {
        // A copy, because the separators may be changed below while the case table is const.
        std::string expected = fragment;
#if defined(_WIN32)
        // Paths use the system's separator; specifiers (quoted) are as the script wrote them.
        if (expected.find('\'') == std::string::npos) std::replace(expected.begin(), expected.end(), '/', '\\');
#endif
        EXPECT_NE(line.find(expected), std::string::npos) << expected << "\n" << line;
      }
    }
    // Without this check a report that was never logged would pass, since the loop above would
    // then compare nothing.
    EXPECT_TRUE(found) << testing::PrintToString(logged());
  }
}
