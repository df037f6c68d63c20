// ostrel-sim: runs JavaScript mods against the simulated host, without the game.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "console.h"
#include "key_names.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "simhost/host/console_lines.h"
#include "simhost/host/sim_host.h"
#include "simhost/host/stability_log.h"

#ifndef OSTREL_DEFAULT_PLUGIN
#if defined(_WIN32)
#define OSTREL_DEFAULT_PLUGIN "Ostrel.JavaScript.dll"
#else
#define OSTREL_DEFAULT_PLUGIN "Ostrel.JavaScript.so"
#endif
#endif

namespace {

// Static, so the pointer the interrupt handlers keep stays valid for as long as the process runs.
std::atomic<bool> g_interrupted{false};

// "UPDATE:REST" → update number and the rest.
bool split_at_update(const std::string& text, std::uint64_t& update, std::string& rest) {
  // The first colon splits, so the rest may hold more of them:
  // "90:/Script/Engine.Actor:ReceiveTick" gives 90 and "/Script/Engine.Actor:ReceiveTick".
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  try {
    std::size_t used = 0;
    const unsigned long long n = std::stoull(text.substr(0, colon), &used);
    // stoull stops at the first character that is not a digit: for "3x:print(1)" it uses 1
    // character while the colon is at 2, so the text is refused. Update 0 is refused too.
    if (used != colon || n == 0) return false;
    update = n;
  } catch (...) {
    // stoull throws both for text that is no number and for one too large; callers report either
    // as a malformed option.
    return false;
  }
  // The rest may be empty, as in "5:". Callers that need something there check for it themselves.
  rest = text.substr(colon + 1);
  return true;
}

// A type of its own, so that the handler in main turns just these usage errors into exit status 2
// and lets other exceptions pass.
struct BadOption : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Works in stages: declare the options, parse them, turn the texts into a RunPlan and HostOptions,
// then load the host, run the plan and unload. Bad usage returns 2 before the terminal is changed
// or the plug-in loaded.
int main(int argc, char** argv) {
  CLI::App app{
      "ostrel-sim: runs Ostrel.JavaScript mods against a simulated Ostrel host, without the game.\n"
      "The host loads the plug-in library with dlopen and calls start_mod on its loading thread, then\n"
      "on_program_start; its event-loop thread calls on_update at --rate updates a second; its game\n"
      "thread delivers on_unreal_init (before update --unreal-ready-at), game frames and map loads; its\n"
      "input thread delivers key presses. A second simulated mod evaluates --eval sources through the\n"
      "plug-in's eval_js_code. At the end the host calls uninstall_mod and unloads the library.\n"
      "Every log line goes to standard output as formatted (coloured by level on a terminal).\n"};
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  ostrel-sim run --mods examples/mods --updates 120\n"
      "  ostrel-sim run --mods mods --seconds 10 --key 30:F5 --key 60:ctrl+K --load-map 90:/Game/Maps/Arena\n"
      "  ostrel-sim run --mods mods --load-map '60:127.0.0.1:7777/Game/Maps/Arena#North' --bind "
      "90:/Script/Engine.Actor:ReceiveTick\n"
      "  ostrel-sim run --mods mods --updates 10 --eval '3:print(1 + 1)' --log run.log --stability stability.jsonl\n"
      "  ostrel-sim run --mods examples/mods --updates 60 --show-ui 20 --show-ui 50\n"
      "  ostrel-sim run --mods mods --watch --console\n"
      "  SDL_AUDIODRIVER=pulseaudio ostrel-sim audio-devices\n"
      "Exit status: 0 after a run; 1 when the plug-in could not be loaded or started; 2 for a usage error.");

  CLI::App* run = app.add_subcommand("run", "Load the plug-in and run the mods of a mods directory");
  // The options write into these variables during the parse, so they must live until then. Their
  // initial values must be set before capture_default_str is called, since it copies them into the
  // help text.
  std::string mods, plugin = OSTREL_DEFAULT_PLUGIN, game_dir, log_file, stability_file, colour = "auto";
  std::string engine_version = "5.1";
  std::uint64_t updates = 0, unreal_ready_at = 2;
  double seconds = 0, rate = 60.0;
  std::vector<std::string> keys, maps, binds, evals, eval_files;
  std::vector<std::uint64_t> show_ui, reloads;
  run->add_option("--mods", mods, "Mods directory: each mod is a folder holding js/main.js")->required();
  // The option objects are kept because their count tells later whether the user gave a limit at
  // all.
  auto* updates_opt = run->add_option("--updates", updates, "Stop after N updates")->check(CLI::PositiveNumber);
  auto* seconds_opt = run->add_option("--seconds", seconds, "Stop after S seconds")->check(CLI::PositiveNumber);
  run->add_option("--rate", rate, "Updates (and game frames) per second")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 10000.0));
  run->add_option("--unreal-ready-at", unreal_ready_at,
                  "Deliver on_unreal_init before update N (scripts load on that update); 0: never")
      ->capture_default_str();
  run->add_option("--key", keys, "Press a key before update N: N:KEY, e.g. 30:F5 or 60:ctrl+shift+K (repeatable)");
  run->add_option(
      "--load-map", maps,
      "Load a map on the game thread before update N: N:URL, URL being [HOST[:PORT]]MAP[?OPTION...][#PORTAL] "
      "(a HOST makes it a client's travel; the option RedirectURL=... sets the redirect address) (repeatable)");
  run->add_option("--bind", binds,
                  "Bind a function again (UFunction::Bind, as when a class loads) on the game thread before update N: "
                  "N:PATH, e.g. 30:/Script/DemoGame.DemoCharacter:TakeDamage (repeatable)");
  run->add_option("--eval", evals, "Evaluate JavaScript through eval_js_code during update N: N:SOURCE (repeatable)");
  run->add_option("--eval-file", eval_files, "Like --eval with the contents of a file: N:FILE (repeatable)");
  run->add_option("--show-ui", show_ui,
                  "Print what the viewport shows after update N: each user widget's tree with the widgets' names, "
                  "classes, visibility and texts (repeatable)")
      ->check(CLI::PositiveNumber);
  bool watch = false, console_input = false;
  run->add_flag("--watch", watch,
                "Reload the plug-in (uninstall_mod, unload, load, start_mod) when a file under the mods directory "
                "changes, once the files have been quiet for 300 ms; runs until Ctrl-C unless --updates or --seconds "
                "is given");
  run->add_option("--reload", reloads, "Reload the plug-in as --watch does, before update N (repeatable)")
      ->check(CLI::PositiveNumber);
  run->add_flag("--console", console_input,
                "Read JavaScript from standard input, a line at a time, and evaluate each through eval_js_code at the "
                "next update, printing its value; the end of input (Ctrl-D) ends the run");
  run->add_option("--log", log_file, "Also append every log line to FILE");
  run->add_option("--stability", stability_file, "Append stability records to FILE as JSON lines");
  run->add_option("--plugin", plugin, "The plug-in library to load")->capture_default_str();
  run->add_option("--engine-version", engine_version,
                  "Unreal Engine version the host reports, MAJOR.MINOR (4.22 to 5.3): picks the engine's layouts")
      ->capture_default_str();
  bool reuse_memory = false;
  run->add_flag(
      "--reuse-memory", reuse_memory,
      "Hand destroyed objects' memory to new objects, as a game's allocator does (default: it stays unreadable)");
  run->add_option("--game-dir", game_dir, "Directory the host reports as the game executable's (default: current)");
  run->add_option("--color", colour, "Colour log lines by level: auto (on a terminal), always, never")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "always", "never"}));

  CLI::App* audio = app.add_subcommand(
      "audio-devices",
      "List the audio driver that sounds go to and its output devices (names for OSTREL_AUDIO_DEVICE)");

  // CLI11 reads UTF-8 text; on Windows the process's own argv is in the ANSI code page.
  std::vector<std::string> arguments = ostrel_sim::utf8_arguments(argc, argv);
  // These point into the strings of arguments, which must not be changed or resized before the
  // parse is done.
  std::vector<char*> argument_pointers;
  for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
  try {
    app.parse(static_cast<int>(argument_pointers.size()), argument_pointers.data());
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError, with code 0. exit prints the help or the
    // message, and CLI11's various error codes become the single status 2.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  // This subcommand ends here: it needs no mods directory, host or interrupt handler.
  if (audio->parsed()) {
    const platform::SoundOutputs outputs = platform::sound_outputs();
    // No driver is a failure, while a driver that lists no devices is still a success and gets a
    // note below.
    if (outputs.driver.empty()) {
      std::cout << "No audio driver could be started.\n";
      return 1;
    }
    std::cout << "Audio driver: " << outputs.driver << "\n";
    for (const std::string& device : outputs.devices) std::cout << "  " << device << "\n";
    if (outputs.devices.empty()) std::cout << "  (only the driver's default device)\n";
    return 0;
  }

  simhost::RunPlan plan;
  try {
    if (updates_opt->count()) plan.updates = updates;
    if (seconds_opt->count()) plan.seconds = seconds;
    // With no limit given, the run stops after 300 updates, about 5 seconds at the default rate of
    // 60. --watch and --console lift this, as they end by Ctrl-C or by the end of input.
    if (!plan.updates && !plan.seconds && !watch && !console_input) plan.updates = 300;
    plan.reloads = reloads;
    plan.watch = watch;
    plan.update_hz = rate;
    plan.unreal_ready_at = unreal_ready_at;
    plan.show_ui = show_ui;
    for (const auto& k : keys) {
      std::uint64_t at = 0;
      std::string name;
      // "60:ctrl+shift+K" becomes update 60, key 0x4B and modifiers 0x11, 0x10. The form and the
      // key name are checked separately so that the message tells which was wrong.
      if (!split_at_update(k, at, name)) throw BadOption("--key expects N:KEY, got '" + k + "'");
      auto chord = ostrel_sim::parse_key_chord(name);
      if (!chord) throw BadOption("--key: unknown key '" + name + "'");
      plan.keys.push_back({at, chord->key, chord->modifiers});
    }
    for (const auto& m : maps) {
      std::uint64_t at = 0;
      std::string map;
      // An empty map is refused here, as an empty path is for --bind; --eval accepts an empty
      // source.
      if (!split_at_update(m, at, map) || map.empty()) throw BadOption("--load-map expects N:MAP, got '" + m + "'");
      plan.maps.push_back({at, map});
    }
    for (const auto& b : binds) {
      std::uint64_t at = 0;
      std::string path;
      if (!split_at_update(b, at, path) || path.empty()) throw BadOption("--bind expects N:PATH, got '" + b + "'");
      plan.binds.push_back({at, path});
    }
    for (const auto& e : evals) {
      std::uint64_t at = 0;
      std::string source;
      if (!split_at_update(e, at, source)) throw BadOption("--eval expects N:SOURCE, got '" + e + "'");
      // Inline sources share this placeholder name, while those from --eval-file carry their path.
      // Both kinds go into one list, with the --eval ones first whatever their order on the
      // command line.
      plan.evals.push_back({at, source, "<eval>"});
    }
    for (const auto& e : eval_files) {
      std::uint64_t at = 0;
      std::string path;
      if (!split_at_update(e, at, path)) throw BadOption("--eval-file expects N:FILE, got '" + e + "'");
      // Binary mode keeps the file's bytes as they are; text mode on Windows would change the line
      // endings.
      std::ifstream file(ostrel_sim::path_from_utf8(path), std::ios::binary);
      if (!file) throw BadOption("--eval-file: cannot read '" + path + "'");
      std::ostringstream text;
      text << file.rdbuf();
      plan.evals.push_back({at, text.str(), path});
    }
  } catch (const BadOption& e) {
    std::cerr << "ostrel-sim: " << e.what() << "\nRun 'ostrel-sim run --help' for the options.\n";
    return 2;
  }

  int engine_major = 0, engine_minor = 0;
  {
    char dot = 0;
    std::istringstream version(engine_version);
    // "5.1" reads as 5, '.', 1 and reaches the end of the text. "5" fails for want of a dot, and
    // "5.1x" is refused because the x is left over, so eof is not set.
    if (!(version >> engine_major >> dot >> engine_minor) || dot != '.' || !version.eof() || engine_major < 4 ||
        engine_major > 5) {
      std::cerr << "ostrel-sim: --engine-version expects MAJOR.MINOR, such as 4.27 or 5.1, got '" << engine_version
                << "'\nRun 'ostrel-sim run --help' for the options.\n";
      return 2;
    }
  }

  simhost::HostOptions options;
  options.engine_major = engine_major;
  options.engine_minor = engine_minor;
  options.reuse_memory = reuse_memory;
  options.plugin = ostrel_sim::path_from_utf8(plugin);
  // Made absolute so that the path keeps its meaning if the working directory changes later.
  options.mods_directory = std::filesystem::absolute(ostrel_sim::path_from_utf8(mods));
  if (!game_dir.empty()) options.game_directory = std::filesystem::absolute(ostrel_sim::path_from_utf8(game_dir));
  // Created before the host, so the terminal is ready for the first log line. As locals are
  // destroyed in reverse order, it also outlives the host and restores the terminal last.
  ostrel_sim::ConsoleSession console;
  options.console = true;
  // "auto" follows the terminal, so a redirected log has no escapes; "always" writes them even to
  // a file or pipe.
  options.colour = colour == "always" || (colour == "auto" && console.output_is_terminal());
  options.log_file = ostrel_sim::path_from_utf8(log_file);
  options.stability_file = ostrel_sim::path_from_utf8(stability_file);

  // Set up before the plug-in is loaded: an interrupt during loading then sets the flag instead of
  // killing the process. The plan gets the same flag just below.
  ostrel_sim::stop_on_interrupt(g_interrupted);
  plan.stop = &g_interrupted;

  // The reading thread may wait for a line until the process ends: it owns what it uses.
  auto console_lines = std::make_shared<simhost::ConsoleLines>();
  if (console_input) {
    // The plan holds a plain pointer; the shared pointer in main keeps the lines alive throughout
    // the run.
    plan.console = console_lines.get();
    // The lambda copies the shared pointer, so the queue survives main's own reference. The thread
    // is detached because a blocked getline cannot be cancelled, and joining it could wait forever
    // for a line.
    std::thread([console_lines] {
      for (std::string line; std::getline(std::cin, line);) console_lines->push(line);
      // Marks the end of input, which is what lets a --console run end on Ctrl-D.
      console_lines->close();
    }).detach();
  }

  simhost::SimHost host(options);
  // With --watch a failed load does not end the program: the run is entered all the same.
  if (!host.load() && !watch) {
    // This early return must signal too, or closing the console window now would hold the process
    // for the handler's full wait of 4 seconds.
    ostrel_sim::interrupted_run_finished();
    return 1;
  }
  // Taken after the load and read again after the unload, so the time printed leaves out the first
  // load but includes the unloading.
  const double start = platform::steady_ms();
  plan.unload_at_end = true;
  const std::uint64_t ran = host.run(plan);
  host.unload();
  // The cast matches %llu on every platform, as std::uint64_t is unsigned long on some.
  std::fprintf(stdout, "[SimHost] Ran %llu updates in %.2f s; %zu stability record(s)\n",
               static_cast<unsigned long long>(ran), (platform::steady_ms() - start) / 1000.0,
               simhost::stability_records().size());
  // Flushed before the signal below: once a waiting close handler returns, the system may end the
  // process and buffered lines would be lost.
  std::fflush(stdout);
  ostrel_sim::interrupted_run_finished();
  // The console's reading thread may still wait for a line, holding standard input: the process
  // ends without the usual flush of every stream (standard output is flushed above).
  if (console_input) {
    // _Exit runs no destructors, so the terminal must be restored by hand first. The plug-in is
    // already unloaded by this point.
    console.restore();
    std::_Exit(0);
  }
  return 0;
}
