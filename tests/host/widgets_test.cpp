// Widgets in the host's own threads: scripts that build, drive and throw away widgets while the
// game runs frames and loads maps, and the widgets example with what the viewport shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/host_fixture.h"

using testsupport::HostFixture;
namespace fs = std::filesystem;

// The script keeps its own tally and prints it once, and the test judges the run by that line.
// Calls refused because their object is gone are counted apart from real errors, since map loads
// make them a normal outcome.
TEST_F(HostFixture, ScriptsBuildWidgetsWhileTheGameRunsFramesAndLoadsMaps) {
  // Each tick builds a menu holding a box with one line of text, shows it at a Z order of 0, 1 or
  // 2, and clones it without keeping the copy. The list grows to five menus; from then on the
  // oldest is taken out of the viewport before a new one is added. A tick that throws before the
  // counter is raised does not count as built.
  testsupport::write_mod(mods.path(), "builder", R"(
    let built = 0, gone = 0, errors = 0;
    const kept = [];
    const timer = setInterval(() => {
      try {
        const menu = __umgCreateUserWidget('/Script/UMG.UserWidget', FindFirstOf('PlayerController'));
        const box = __umgConstructWidget(menu, 'VerticalBox');
        __umgSetUserWidgetRoot(menu, box);
        const line = __umgConstructWidget(menu, 'TextBlock');
        __umgDispatchSync(line, 'SetText', 'line ' + built);
        __umgDispatchSync(box, 'AddChild', line);
        __umgDispatchAsync(menu, 'AddToViewport', built % 3);
        if (kept.length > 4) __umgDispatchAsync(kept.shift(), 'RemoveFromParent');
        kept.push(menu);
        __umgCloneUserWidget(menu);
        built++;
        // A widget of the old world: its player controller may be gone after a map load.
        const hero = FindFirstOf('DemoCharacter');
        if (hero) __umgDispatchAsync(hero, 'GetHealth');
      } catch (e) {
        // Objects of a world that a map load destroyed meanwhile are refused, never touched.
        if (String(e).includes('stale') || String(e).includes('failed')) gone++;
        else { errors++; print('builder: ' + e); }
      }
    }, 5);
    setTimeout(() => { clearInterval(timer); print('builder: built ' + built + ', errors ' + errors); }, 400);
  )");
  // The run has to go on past the script's 400 ms timer, which prints the summary searched for
  // below.
  const std::string text = run_through_map_loads();
  std::smatch summary;
  // The zero is part of the pattern, so a summary with errors does not match. This has to be an
  // ASSERT because the next line reads the captured number.
  ASSERT_TRUE(std::regex_search(text, summary, std::regex(R"(builder: built ([0-9]+), errors 0)"))) << text;
  // Without this the test would also pass if every attempt had been refused, as refusals leave the
  // error count at 0.
  EXPECT_GT(std::stoi(summary[1]), 0);
  EXPECT_FALSE(log().contains("SEH exception")) << text;
}

TEST_F(HostFixture, TheWidgetsExampleShowsItsMenusChangesThemAndHidesThem) {
  // The example is copied from the source tree before the host starts, so the test runs the very
  // files that users are shown.
  fs::copy(fs::path(OSTREL_SOURCE_DIR) / "examples/mods/widgets", mods.path() / "widgets", fs::copy_options::recursive);
  auto& h = start();
  simhost::RunPlan plan;
  // 120 updates at 120 a second make one second of run. The viewport is printed after update 10,
  // about 83 ms in, and again after the last one.
  plan.updates = 120;
  plan.update_hz = 120;
  plan.show_ui = {10, 120};
  h.run(plan);

  const std::string text = log().text();
  for (const char* line : {
           "widgets: WBP_MainMenu_C_0 made, its title reads \"Main Menu\"",
           "widgets: title now reads \"Welcome, Vorlin\", in the viewport: true",
           "widgets: board built with 3 lines",
           "widgets: copy's title \"A copy\", original's \"Welcome, Vorlin\"",
           "widgets: score changed",
           "widgets: menu visible: false, board in the viewport: false",
       })
    EXPECT_TRUE(log().contains(line)) << line << "\n" << text;

  // What the viewport showed once the menus were up, and at the end.
  const std::string shown_early =
      "[SimHost] Viewport after update 10: 2 user widget(s)\n"
      "[SimHost]   WBP_MainMenu_C_0 (WBP_MainMenu_C) Visible, ZOrder 10\n"
      "[SimHost]     RootCanvas (CanvasPanel) Visible\n"
      "[SimHost]       TitleText (TextBlock) Visible \"Welcome, Vorlin\"\n"
      "[SimHost]       PlayButton (Button) Visible\n"
      "[SimHost]   UserWidget_0 (UserWidget) Visible, ZOrder 20\n"
      "[SimHost]     VerticalBox_0 (VerticalBox) Visible\n"
      "[SimHost]       TextBlock_0 (TextBlock) Visible \"Scores\"\n"
      "[SimHost]       TextBlock_1 (TextBlock) Visible \"Vorlin: 0\"\n"
      "[SimHost]       TextBlock_2 (TextBlock) Visible \"Guest: 0\"\n";
  // The block is searched for as one text, so the nesting, the order and the Z orders must all
  // match with no other line in between. Both scores still read 0 at this point; the change is
  // seen only through the log line above.
  EXPECT_NE(text.find(shown_early), std::string::npos) << text;
  const std::string shown_late =
      "[SimHost] Viewport after update 120: 1 user widget(s)\n"
      "[SimHost]   WBP_MainMenu_C_0 (WBP_MainMenu_C) Hidden, ZOrder 10\n";
  // The two ways of putting a widget away differ here: the menu is hidden but still counted in the
  // viewport, while the board has left it, which brings the count from 2 to 1.
  EXPECT_NE(text.find(shown_late), std::string::npos) << text;
  EXPECT_FALSE(log().contains("Exception")) << text;
}
