// Seats without a room call: only the own panel is occupied, and nothing can be moved.
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/live/live_session.h"

namespace app {
namespace {

TEST(LiveSessionSeating, WithoutACallOnlyTheOwnPanelIsOccupied) {
  StudioController controller;
  LiveSession live(controller, LiveSessionEnvironment{nullptr, nullptr, nullptr, {}});
  struct Case {
    int ownSlot;
    std::vector<int> targets;
  };
  for (const Case& c : {Case{0, {1, 2, 3}}, Case{2, {0, 1, 3}}}) {
    live.ownSlot = c.ownSlot;
    EXPECT_EQ(live.seatTargets(), c.targets);
    for (int panel = 0; panel < 4; ++panel) {
      EXPECT_EQ(live.isOccupied(panel), panel == c.ownSlot) << panel;
      EXPECT_FALSE(live.guestAt(panel)) << panel;
    }
  }
  const auto before = controller.participants();
  live.moveGuest(1, 3);  // no guest at 1: nothing happens
  EXPECT_EQ(controller.participants(), before);
  live.dispose();
}

}  // namespace
}  // namespace app
