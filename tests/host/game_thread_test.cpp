// Scripts that hand work to the game thread while it runs frames and loads maps, in the host's own
// threads: every construction and every network function call happens on the game thread, nothing
// waits for its whole timeout, and the engine stops cleanly with the pre-callbacks still
// registered with the host.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/host_fixture.h"

using testsupport::HostFixture;

TEST_F(HostFixture, ScriptsMakeObjectsAndCallNetworkFunctionsWhileTheGameRunsFramesAndLoadsMaps) {
  testsupport::write_mod(mods.path(), "maker", R"(
    let made = 0, stale = 0, errors = 0, queued = 0;
    const timer = setInterval(() => {
      try {
        const hero = FindFirstOf('DemoCharacter');
        const widget = NewUObject('/Script/UMG.TextBlock', null);
        if (widget.GetClass().GetName() === 'TextBlock') made++;
        // The hero may belong to a world that a map load has destroyed by now.
        try { NewUObject('/Script/UMG.TextBlock', hero); made++; } catch (e) {
          if (String(e).includes('stale') || String(e).includes('failed on game thread')) stale++; else throw e;
        }
        // A network function goes to the game thread's queue; the hero may be gone by then.
        try { if (hero && CallFunction(hero, 'ServerSetDisplayName', 'Runner ' + made) === true) queued++; } catch (e) {
          if (String(e).includes('First argument must be a UObject')) stale++; else throw e;
        }
        FindAllActorsWithInterface('/Script/DemoGame.DemoInteractable');
      } catch (e) {
        errors++;
        print('maker: ' + e);
      }
    }, 5);
    setTimeout(() => { clearInterval(timer); print('maker: made ' + made + ', queued ' + queued + ', errors ' + errors); }, 400);
  )");
  const std::string text = run_through_map_loads();
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(text, summary, std::regex(R"(maker: made ([0-9]+), queued ([0-9]+), errors 0)")))
      << text;
  EXPECT_GT(std::stoi(summary[1]), 0);
  EXPECT_GT(std::stoi(summary[2]), 0);
  EXPECT_TRUE(
      log().contains("Executing queued RPC call on game thread "
                     "(function=/Script/DemoGame.DemoCharacter:ServerSetDisplayName)"))
      << text;
  EXPECT_TRUE(log().contains("[Ostrel.JavaScript] UMG dispatcher registered successfully"));
  EXPECT_TRUE(log().contains("[Ostrel.JavaScript] Game thread dispatcher registered successfully"));
}
