// The editor declarations (types/ostrel.d.ts) against the plug-in: every function of the manifest
// the facade exports is declared as a function, the manifest's object as a variable, and every
// global the file declares exists in a running engine. The declared globals are read with
// TypeScript's own parser (tests/types/declared_globals.js).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "facade/facade.h"
#include "support/child_process.h"
#include "support/engine_fixture.h"

namespace {

const std::string kDeclarations = OSTREL_SOURCE_DIR "/types/ostrel.d.ts";

// Globals the engine sets only when something happens; declared as possibly undefined.
const std::set<std::string> kSetWhenNeeded = {"__Ostrel_LastObjectSearchFailure__"};

struct Declared {
  std::map<std::string, std::string> kind_of;  // name -> function, var, optional-var, class, namespace
  std::string failure;                         // why the file could not be read, or ""
};

Declared read_declarations(const std::string& file) {
  Declared out;
  if (std::string(OSTREL_TYPESCRIPT_DIR).empty() || std::string(OSTREL_NODE).empty()) {
    out.failure = "TypeScript (node-typescript) or node is not installed: run scripts/setup.sh and configure again";
    return out;
  }
  const std::vector<std::string> argv{OSTREL_NODE, OSTREL_SOURCE_DIR "/tests/types/declared_globals.js",
                                      OSTREL_TYPESCRIPT_DIR, file};
  std::string command;
  for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
  testsupport::ChildProcess node(argv);
  if (!node.started()) {
    out.failure = "could not run " + command;
    return out;
  }
  const int status = node.wait_exit(std::chrono::seconds(600));
  const std::string text = node.text();
  if (status != 0) {
    out.failure = command + " failed:\n" + text;
    return out;
  }
  std::istringstream lines(text);
  for (std::string kind, name; lines >> kind >> name;) out.kind_of[name] = kind;
  return out;
}

class Declarations : public testsupport::EngineFixture {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    // TypeScript runs on node, a program of the Linux build machine, which a Windows program under
    // Wine cannot start. The manifest and the declarations are the same on every system: the Linux
    // lane checks them.
    GTEST_SKIP() << "node is a Linux program: the declarations are checked by the Linux build";
#endif
  }
  // Every way the declarations differ from the plug-in, one line each.
  std::vector<std::string> drift(const Declared& declared) {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < ostrel_js_global_api_count(); ++i) {
      const std::string name = ostrel_js_global_api_name(i);
      const bool function = ostrel_js_global_api_is_function(i);
      const auto found = declared.kind_of.find(name);
      if (found == declared.kind_of.end())
        problems.push_back(name + " is in the manifest but not declared");
      else if (found->second != (function ? "function" : "var"))
        problems.push_back(name + " is declared as a " + found->second + " but is " +
                           (function ? "a function" : "an object") + " of the manifest");
    }
    // Everything declared must be on the global object of a running engine: the manifest's names,
    // TextDecoder, and what the JavaScript engine itself provides (console, performance, ...).
    for (const auto& [name, kind] : declared.kind_of) {
      const std::string type = eval("typeof globalThis['" + name + "']");
      if (kind == "optional-var") {
        if (!kSetWhenNeeded.count(name)) problems.push_back(name + " is declared as possibly absent but is never set");
      } else if ((kind == "function" || kind == "class") ? type != "function" : type == "undefined") {
        problems.push_back(name + " is declared as a " + kind + " but the engine's global is " + type);
      }
    }
    return problems;
  }
};

TEST_F(Declarations, DeclareEveryGlobalOfThePluginAndNothingElse) {
  const Declared declared = read_declarations(kDeclarations);
  ASSERT_EQ(declared.failure, "");
  start_engine();
  std::ostringstream problems;
  for (const auto& p : drift(declared)) problems << p << "\n";
  EXPECT_EQ(problems.str(), "");
}

// The check itself: a file that leaves a manifest function out, declares one as a variable, and
// declares globals the plug-in does not have.
TEST_F(Declarations, DriftIsReported) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "drifted.d.ts";
  {
    std::ofstream out(file);
    for (std::size_t i = 0; i < ostrel_js_global_api_count(); ++i) {
      const std::string name = ostrel_js_global_api_name(i);
      if (name == "ReadByte") continue;
      if (name == "print" || !ostrel_js_global_api_is_function(i))
        out << "declare var " << name << ": unknown;\n";
      else
        out << "declare function " << name << "(...args: unknown[]): unknown;\n";
    }
    out << "declare function RegisterWidgetHook(path: string): void;\n"
           "declare var ModConfig: { name: string };\n"
           "declare var __Ostrel_LastError__: string | undefined;\n"
           "interface OnlyAType { x: number }\n";
  }
  const Declared declared = read_declarations(file.string());
  ASSERT_EQ(declared.failure, "");
  start_engine();
  EXPECT_EQ(drift(declared), (std::vector<std::string>{
                                 "print is declared as a var but is a function of the manifest",
                                 "ReadByte is in the manifest but not declared",
                                 "ModConfig is declared as a var but the engine's global is undefined",
                                 "RegisterWidgetHook is declared as a function but the engine's global is undefined",
                                 "__Ostrel_LastError__ is declared as possibly absent but is never set",
                             }));
}

}  // namespace
