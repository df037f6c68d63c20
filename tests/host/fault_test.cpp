// Real faults inside the plug-in, contained by its guards. A contained fault abandons the frames
// it skips without running their destructors, as a structured exception handler does, so what
// those frames had allocated stays allocated: this binary runs without leak detection.
#include <gtest/gtest.h>

#include "support/faulting_device.h"
#include "support/host_fixture.h"

using testsupport::FaultingDevice;
using testsupport::HostFixture;

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

TEST_F(HostFixture, InitFaultLeavesTheModInert) {
  FaultingDevice faulting(L"QuickJS runtime created");
  auto& h = start({&faulting});
  h.update();
  EXPECT_EQ(log().count("[Ostrel.JavaScript] JS engine init SEH exception! Engine disabled.\n"), 1u);
  // The engine was destroyed with its handle: nothing more happens, and evaluation is refused.
  log().clear();
  h.unreal_ready();
  h.update();
  h.update();
  EXPECT_FALSE(h.eval("print('x')"));
  const auto after = log().lines();
  ASSERT_EQ(after.size(), 1u) << log().text();
  EXPECT_EQ(narrow(after[0].text), "[Ostrel.JavaScript] on_unreal_init called - Unreal is ready\n");
  host.reset();  // before the device goes
}
