// Screenshots of the seat sheet's three kinds, the "Name & title" dialog and the invite dialog with and
// without a link, in both themes, under the build folder's test-artefacts/seats, for a look against the
// design. Each picture is also checked for the sheet or dialog being inside the window.
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/widgets/invite_modal.h"
#include "app/ui/widgets/participant_editor.h"
#include "seats_support.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

void save(uitest::StudioFixture& f, const QString& name, bool dark) {
  QApplication::processEvents();
  OverlayEntry* top = f.overlay->topEntry();
  ASSERT_NE(top, nullptr) << name.toStdString();
  EXPECT_TRUE(f.window->rect().contains(top->content()->geometry())) << name.toStdString();
  const QString path = testenv::artefactDir("seats") + "/" + name + (dark ? "_dark" : "_light") + ".png";
  EXPECT_TRUE(f.window->grab().save(path)) << path.toStdString();
  top->close();
  testenv::spin(10ms);
}

TEST(SeatsScreenshots, SheetsAndDialogsInBothThemes) {
  for (bool dark : {true, false}) {
    uitest::StudioFixture f({1100, 760}, dark);
    seatstest::nameFourPanels(*f.controller);
    f.controller->inviteService().inviteDelay = 1ms;
    seatstest::FakeSeats seats(f, {1, 3});
    showSeatSheet(f.screen, f.controller.get(), 0, seats.seating(0));
    save(f, "seat_sheet_own", dark);
    showSeatSheet(f.screen, f.controller.get(), 1, seats.seating(0));
    save(f, "seat_sheet_guest", dark);
    showSeatSheet(f.screen, f.controller.get(), 2, seats.seating(0));
    save(f, "seat_sheet_empty", dark);
    showParticipantDialog(f.screen, f.controller.get(), 1);
    save(f, "name_and_title", dark);

    OverlayEntry* invite = InviteModal::show(f.screen, f.controller.get());
    save(f, "invite", dark);
    invite = InviteModal::show(f.screen, f.controller.get());
    auto* modal = invite->findChild<InviteModal*>();
    modal->contactField()->setText("maya.chen@example.com");
    modal->displayNameField()->setText("Dr. Maya Chen");
    modal->titleField()->setText("AI Researcher & Author");
    testenv::runTask(modal->createInviteLink());
    ASSERT_TRUE(modal->link());
    save(f, "invite_with_link", dark);
  }
}

}  // namespace
