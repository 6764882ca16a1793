// The seat sheet: its three kinds with their titles, tiles and chips, the order of its move tiles, every action
// running only after the sheet has closed, and a tap on a stage panel opening it.
#include <set>

#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/kit/controls.h"
#include "app/ui/kit/role_text.h"
#include "app/ui/widgets/invite_modal.h"
#include "app/ui/widgets/participant_editor.h"
#include "app/ui/widgets/seat_sheet.h"
#include "app/ui/widgets/stage_view.h"
#include "seats_support.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

TEST(SeatSheet, KindsTitlesTilesAndChips) {
  struct Case {
    const char* name;
    int ownSlot;
    std::set<int> guests;
    int panel;
    QString title;
    std::vector<QString> tiles;
    std::vector<QString> chips;
    bool help;
  };
  const std::vector<Case> cases = {
      {"own panel: only the edit tile, never chips", 0, {1, 3}, 0, "Panel 1 (you)", {"Edit name & title"}, {}, false},
      {"a guest: two chips, the second swaps", 0, {1, 3}, 1, "Panel 2: Ben Ode", {"Edit name & title"},
       {"Panel 3", "Panel 4 (swap with Cal Mora)"}, false},
      {"empty: invite first, then one move tile per guest in panel order", 0, {3, 1}, 2, "Panel 3 is empty",
       {"Invite a guest", "Move Ben Ode here (from panel 2)", "Move Cal Mora here (from panel 4)"}, {}, true},
      {"empty with nobody elsewhere", 0, {}, 3, "Panel 4 is empty", {"Invite a guest"}, {}, true},
      {"joined as a guest: the host sits in panel 1", 2, {0}, 0, "Panel 1: Ada Lovelace", {"Edit name & title"},
       {"Panel 2", "Panel 4"}, false},
      {"joined as a guest: one's own panel 3", 2, {0}, 2, "Panel 3 (you)", {"Edit name & title"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uitest::StudioFixture f({1000, 760});
    seatstest::nameFourPanels(*f.controller);
    f.controller->ownSlot = c.ownSlot;
    seatstest::FakeSeats seats(f, c.guests);
    OverlayEntry* entry = showSeatSheet(f.screen, f.controller.get(), c.panel, seats.seating(c.ownSlot));
    ASSERT_NE(entry, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(entry->kind(), OverlayEntry::Kind::sheet);
    EXPECT_EQ(seatstest::sheetTitle(entry), c.title);
    EXPECT_EQ(seatstest::tileLabels(entry), c.tiles);
    EXPECT_EQ(seatstest::chipLabels(entry), c.chips);
    EXPECT_EQ(entry->findChild<RoleText*>("moveToPanel") != nullptr, !c.chips.empty());
    auto* help = entry->findChild<RoleText*>("emptyPanelHelp");
    ASSERT_EQ(help != nullptr, c.help);
    if (help) {
      EXPECT_EQ(help->text(), "Nobody is here yet. Share your room code " + f.controller->roomCode() +
                                  " or create an invite link. A guest who joins takes the first free panel, and you "
                                  "can move them afterwards.");
    }
    // The sheet is as tall as its content: its last row is inside it.
    EXPECT_EQ(entry->content()->height(), entry->content()->heightForWidth(entry->content()->width()));
  }
}

TEST(SeatSheet, ChipsAndTilesCloseTheSheetBeforeTheyAct) {
  uitest::StudioFixture f({1000, 760});
  seatstest::nameFourPanels(*f.controller);
  seatstest::FakeSeats seats(f, {1, 3});

  // The swap chip: the sheet is gone when the move runs.
  OverlayEntry* entry = showSeatSheet(f.screen, f.controller.get(), 1, seats.seating(0));
  QTest::mouseClick(seatstest::chipNamed(entry, "Panel 4 (swap with Cal Mora)"), Qt::LeftButton);
  ASSERT_EQ(seats.moves.size(), 1u);
  EXPECT_EQ(seats.moves[0], std::make_pair(1, 3));
  EXPECT_FALSE(seats.sheetOpenAtMove[0]);
  testenv::spin(20ms);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);

  // A move-here tile of an empty panel brings that guest here.
  entry = showSeatSheet(f.screen, f.controller.get(), 2, seats.seating(0));
  QTest::mouseClick(seatstest::tileNamed(entry, "Move Cal Mora here (from panel 4)"), Qt::LeftButton);
  ASSERT_EQ(seats.moves.size(), 2u);
  EXPECT_EQ(seats.moves[1], std::make_pair(3, 2));
  EXPECT_FALSE(seats.sheetOpenAtMove[1]);

  // The invite tile: the sheet closes and the invite dialog opens in its place.
  testenv::spin(20ms);
  entry = showSeatSheet(f.screen, f.controller.get(), 2, seats.seating(0));
  QTest::mouseClick(seatstest::tileNamed(entry, "Invite a guest"), Qt::LeftButton);
  testenv::spin(20ms);
  ASSERT_EQ(f.overlay->entries().size(), 1);
  EXPECT_EQ(f.overlay->topEntry()->kind(), OverlayEntry::Kind::dialog);
  EXPECT_NE(f.overlay->topEntry()->findChild<InviteModal*>(), nullptr);
  f.overlay->topEntry()->close();
  testenv::spin(20ms);

  // The edit tile: the "Name & title" dialog for the panel, by the keyboard this time.
  entry = showSeatSheet(f.screen, f.controller.get(), 3, seats.seating(0));
  SeatTile* edit = seatstest::tileNamed(entry, "Edit name & title");
  edit->setFocus(Qt::TabFocusReason);
  QTest::keyClick(edit, Qt::Key_Space);
  testenv::spin(20ms);
  ASSERT_EQ(f.overlay->entries().size(), 1);
  auto* editor = f.overlay->topEntry()->findChild<ParticipantEditor*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->index(), 3);
  EXPECT_EQ(editor->header(), "Panel 4");
  EXPECT_EQ(seats.moves.size(), 2u);
}

// What the sheet offers is fixed when it opens: a guest who leaves meanwhile changes nothing in it.
TEST(SeatSheet, KindIsFixedWhenItOpens) {
  uitest::StudioFixture f({1000, 760});
  seatstest::nameFourPanels(*f.controller);
  seatstest::FakeSeats seats(f, {1, 3});
  OverlayEntry* entry = showSeatSheet(f.screen, f.controller.get(), 1, seats.seating(0));
  seats.guests.clear();
  f.controller->editParticipant(3, QStringLiteral("Someone Else"), std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(seatstest::sheetTitle(entry), "Panel 2: Ben Ode");
  EXPECT_EQ(seatstest::chipLabels(entry), (std::vector<QString>{"Panel 3", "Panel 4 (swap with Cal Mora)"}));
}

TEST(SeatSheet, TappingAStagePanelOpensItsSheet) {
  uitest::StudioFixture f({1000, 760});
  seatstest::FakeSeats seats(f, {1});
  f.seating = seats.seating(0);
  f.apply();
  StageView* stage = f.screen->stage();
  ASSERT_NE(stage, nullptr);
  ASSERT_EQ(stage->panels().size(), 2);
  QTest::mouseClick(stage->panels()[1], Qt::LeftButton);
  QApplication::processEvents();
  OverlayEntry* entry = f.overlay->topEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(seatstest::sheetTitle(entry), "Panel 2: Guest 2");
  entry->close();
  testenv::spin(20ms);
  QTest::mouseClick(stage->panels()[0], Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_NE(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(seatstest::sheetTitle(f.overlay->topEntry()), "Panel 1 (you)");
}

}  // namespace
