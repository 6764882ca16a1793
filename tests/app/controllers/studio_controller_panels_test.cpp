// Participants, panels, invites and the look.
#include "controller_fixture.h"

namespace app {
namespace {

// Exercises the studio controller's participant list and the settings that shape its look. The
// list and the panel count are separate: raising the count appends guests, while lowering it only
// hides entries, so earlier edits come back when the count rises again. Edits to the panel at
// ownSlot also flow into the profile, the stored preferences and the identity hook. Each test gets
// its controller from make(), which destroys the one before it, while the fixture's notifications_
// keeps counting across controllers until a test sets it to zero.
QStringList names(const std::vector<Participant>& list) {
  QStringList out;
  for (const auto& p : list) out << p.name();
  return out;
}

TEST_F(ControllerTest, PanelCountGrowsWithSampleGuestsAndNeverDropsEntries) {
  StudioController& c = make();
  // A new controller holds two participants, so this adds two sample guests in one step and
  // notifies once, not once per guest.
  EXPECT_TRUE(c.setPanelCount(4));
  ASSERT_EQ(c.participants().size(), 4u);
  EXPECT_EQ(c.participants()[2].title(), QStringLiteral("Product Strategist"));
  EXPECT_TRUE(c.participants()[2].contactInfo().contains(QLatin1Char('@')));
  EXPECT_EQ(c.participants()[2].accentColor(), 0xFF10B981u);
  EXPECT_EQ(c.participants()[3].title(), QStringLiteral("Tech Analyst"));
  EXPECT_FALSE(c.participants()[3].contactInfo().contains(QLatin1Char('@')));
  EXPECT_EQ(c.participants()[3].accentColor(), 0xFFEC4899u);
  EXPECT_EQ(c.participants()[3].id(), QStringLiteral("speaker_4"));
  EXPECT_EQ(notifications_, 1);

  // This has to be a copy: a reference into the list would follow later changes, and the
  // comparison below would prove nothing.
  const Participant second = c.participants()[1];
  c.setPanelCount(1);
  EXPECT_EQ(c.visibleParticipants().size(), 1u);
  EXPECT_EQ(c.participants().size(), 4u);
  c.setPanelCount(3);
  EXPECT_EQ(c.participants()[1], second);
  EXPECT_EQ(c.visibleParticipants().size(), 3u);
}

TEST_F(ControllerTest, PanelCountsAreClamped) {
  const struct {
    int asked, shown;
  } cases[] = {{0, 1}, {-3, 1}, {9, 4}, {3, 3}};
  for (const auto& c : cases) {
    // A fresh controller for each case keeps the list grown by an earlier count, such as 9 clamped
    // to 4, from leaking into the next.
    StudioController& controller = make();
    controller.setPanelCount(c.asked);
    EXPECT_EQ(controller.panelCount(), c.shown) << c.asked;
    // The list may be longer than the count: a count of 1 still leaves both initial participants
    // in it.
    EXPECT_GE(static_cast<int>(controller.participants().size()), c.shown);
  }
}

TEST_F(ControllerTest, EnsurePanelsOnlyGrowsWithPlainGuests) {
  StudioController& c = make();
  c.setPanelCount(3);
  notifications_ = 0;
  // Asking for fewer panels than are shown changes nothing and does not notify.
  c.ensurePanels(2);
  EXPECT_EQ(c.panelCount(), 3);
  EXPECT_EQ(notifications_, 0);

  // This make() destroys the first controller, so c must not be used from here on.
  StudioController& fresh = make();
  fresh.ensurePanels(4);
  // The added entries are plain "Guest" seats without contact details, unlike the sample guests
  // that setPanelCount adds.
  EXPECT_EQ(names(fresh.participants()), (QStringList{"You", "Guest 2", "Guest 3", "Guest 4"}));
  EXPECT_EQ(fresh.participants()[3].title(), QStringLiteral("Guest"));
  EXPECT_EQ(fresh.participants()[2].contactInfo(), QString());

  fresh.setPanelsTo(1);  // may go down
  EXPECT_EQ(fresh.panelCount(), 1);
  EXPECT_EQ(fresh.participants().size(), 4u);
}

TEST_F(ControllerTest, ResetParticipantSlotRestoresDefaultsQuietly) {
  StudioController& c = make();
  c.ensurePanels(3);
  c.editParticipant(2, QStringLiteral("Zoe"), QStringLiteral("Chef"));
  // Switched away from its default first, so that the check below can tell a kept value from a
  // restored one.
  c.updateParticipantDetails(2, false);
  notifications_ = 0;
  // The list holds three entries, so -1 and 5 lie on either side of it and are ignored.
  for (int outside : {-1, 5}) c.resetParticipantSlot(outside);
  c.resetParticipantSlot(2);
  EXPECT_EQ(notifications_, 0);
  EXPECT_EQ(c.participants()[2].name(), QStringLiteral("Guest 3"));
  EXPECT_EQ(c.participants()[2].title(), QStringLiteral("Guest"));
  EXPECT_FALSE(c.participants()[2].showLowerThird());  // everything else stays
  c.resetParticipantSlot(0);
  EXPECT_EQ(c.participants()[0].name(), QStringLiteral("You"));
  EXPECT_EQ(c.participants()[0].title(), QStringLiteral("Host"));
}

TEST_F(ControllerTest, EditingTheOwnPanelUpdatesTheProfileAndRunsTheHook) {
  StudioController& c = make();
  int hookRuns = 0;
  c.onIdentityChanged = [&] { ++hookRuns; };
  // The blank name is ignored, so both the panel and the profile keep theirs, while the title is
  // trimmed and taken. On this panel the title also reaches the preferences.
  c.editParticipant(0, QStringLiteral("   "), QStringLiteral("  Showrunner "));
  EXPECT_EQ(c.participants()[0].name(), QStringLiteral("You"));
  EXPECT_EQ(c.participants()[0].title(), QStringLiteral("Showrunner"));
  EXPECT_EQ(c.profileName(), QStringLiteral("Lumenvale Guest"));
  EXPECT_EQ(c.profileTitle(), QStringLiteral("Showrunner"));
  EXPECT_EQ(stored().getString(QStringLiteral("pref_title")), QStringLiteral("Showrunner"));
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(notifications_, 1);

  // Another panel: a blank title clears the line; the profile is untouched.
  c.editParticipant(1, std::nullopt, QStringLiteral("  "));
  EXPECT_EQ(c.participants()[1].title(), QString());
  EXPECT_EQ(c.participants()[1].name(), QStringLiteral("Guest 2"));
  EXPECT_EQ(c.profileTitle(), QStringLiteral("Showrunner"));
  EXPECT_EQ(hookRuns, 1);

  // The own panel follows ownSlot.
  c.ownSlot = 1;
  // With ownSlot at 1, the same call that left the profile alone above now updates it and runs the
  // hook a second time.
  c.editParticipant(1, QStringLiteral(" Kim Park "), std::nullopt);
  EXPECT_EQ(c.profileName(), QStringLiteral("Kim Park"));
  EXPECT_EQ(c.participants()[1].avatarInitials(), QStringLiteral("KP"));
  EXPECT_EQ(hookRuns, 2);

  c.editParticipant(7, QStringLiteral("x"), QStringLiteral("y"));  // outside: nothing
  // One notification for each of the three edits that found a panel; slot 7 adds none.
  EXPECT_EQ(notifications_, 3);
}

TEST_F(ControllerTest, LowerThirdSwitchRelabelsNothingButNotifies) {
  StudioController& c = make();
  c.updateParticipantDetails(1, false);
  EXPECT_FALSE(c.participants()[1].showLowerThird());
  c.updateParticipantDetails(2, false);  // outside the list
  EXPECT_EQ(notifications_, 1);
}

TEST_F(ControllerTest, InviteSeatsTheGuestAndReturnsAnEncodedLink) {
  StudioController& c = make();
  // Without the pause the link is ready at once and the test does not have to wait for it.
  c.inviteService().inviteDelay = std::chrono::milliseconds(0);
  // The contact is trimmed before use, and the blank name and empty title fall back to "Guest 3"
  // and "Guest Speaker". In the link the space becomes %20 and the plus %2B, since a bare plus in
  // a query is often read as a space. The base address ends in a slash, yet the link has only one
  // before "join".
  const QString link = testenv::runTask(c.inviteParticipantByContact(QStringLiteral("  ann lee+1@x.io "),
                                                                      QStringLiteral(" "), QString()));
  EXPECT_EQ(c.panelCount(), 3);
  EXPECT_EQ(c.participants()[2].name(), QStringLiteral("Guest 3"));
  EXPECT_EQ(c.participants()[2].title(), QStringLiteral("Guest Speaker"));
  EXPECT_EQ(c.participants()[2].contactInfo(), QStringLiteral("ann lee+1@x.io"));
  // Before the settings load, links carry the placeholder room.
  EXPECT_EQ(link, QStringLiteral("https://edge.example/join/LV-8492?guest=ann%20lee%2B1%40x.io"));
}

TEST_F(ControllerTest, InviteWithFourPanelsReusesTheSecond) {
  StudioController& c = make();
  c.inviteService().inviteDelay = std::chrono::milliseconds(0);
  c.setPanelCount(4);
  const Participant before = c.participants()[1];
  // With all four panels in use there is no seat to add, so the guest takes index 1. The empty
  // name keeps the one already there, while the title and contact are replaced.
  testenv::runTask(c.inviteParticipantByContact(QStringLiteral("+44 20"), QString(), QStringLiteral(" Critic ")));
  EXPECT_EQ(c.panelCount(), 4);
  EXPECT_EQ(c.participants()[1].name(), before.name());
  EXPECT_EQ(c.participants()[1].title(), QStringLiteral("Critic"));
  EXPECT_EQ(c.participants()[1].contactInfo(), QStringLiteral("+44 20"));
}

TEST_F(ControllerTest, InviteLinkWaitsAndOutlivesItsController) {
  StudioController& c = make();
  // The delay is left at its default here, so the task is still pending when the controller goes
  // away. It must therefore carry what it needs itself and not reach back into the controller.
  auto task = c.inviteParticipantByContact(QStringLiteral("a@b.c"), QString(), QString());
  controller_.reset();  // the link still arrives, with the room code from before the pause
  const QString link = testenv::runTask(std::move(task));
  EXPECT_EQ(link, QStringLiteral("https://edge.example/join/LV-8492?guest=a%40b.c"));
}

TEST_F(ControllerTest, CurrentLowerThirdStyleTakesTheBrandColour) {
  StudioController& c = make();
  EXPECT_EQ(c.currentLowerThirdStyle().id, LowerThirdTemplateId::cleanMinimal);
  // The test relies on the order of the presets: index 12 has to remain the sportsSlant one.
  EXPECT_TRUE(c.selectLowerThirdTemplate(lowerThirdPresets()[12]));
  // The brand colour replaces only the accent; the plate and name colours stay as the template has
  // them. Clearing it brings back the template's own accent.
  c.setBrandColor(0xFF123456);
  LowerThirdStyle style = c.currentLowerThirdStyle();
  EXPECT_EQ(style.id, LowerThirdTemplateId::sportsSlant);
  EXPECT_EQ(style.accentColor, 0xFF123456u);
  EXPECT_EQ(style.plateColor, 0xF20B1220u);
  EXPECT_EQ(style.nameColor, 0xFFFFFFFFu);
  c.setBrandColor(std::nullopt);
  EXPECT_EQ(c.currentLowerThirdStyle().accentColor, 0xFFFACC15u);
}

TEST_F(ControllerTest, LightingOperations) {
  StudioController& c = make();
  c.toggleBeautyEffect();
  EXPECT_TRUE(c.setVirtualBackground(VirtualBackgroundMode::meadow));
  // std::nullopt leaves a setting as it was, so exposure keeps its 0.0.
  c.updateLighting(0.2, 0.1, 1.3, std::nullopt, -0.4);
  EXPECT_EQ(c.lighting().beautySmoothing, 0.2);
  EXPECT_EQ(c.lighting().contrast, 1.3);
  EXPECT_EQ(c.lighting().exposure, 0.0);
  EXPECT_EQ(c.lighting().warmth, -0.4);
  c.resetLighting();
  // A reset returns the adjustments to their defaults but keeps the beauty switch and the
  // background. Comparing the whole struct also covers the fields not checked one by one above.
  LightingSettings want;
  want.beautyEnabled = true;
  want.backgroundMode = VirtualBackgroundMode::meadow;
  EXPECT_EQ(c.lighting(), want);
  c.toggleGlobalLowerThirds();
  c.toggleGlobalLowerThirds();
  EXPECT_TRUE(c.showLowerThirds());
  c.setAspectRatio(StudioAspectRatio::vertical9x16);
  EXPECT_EQ(c.aspectRatio(), StudioAspectRatio::vertical9x16);
  // Seven calls change something: beauty, background, lighting, reset, two toggles and the aspect
  // ratio. The two toggles count separately although they cancel out.
  EXPECT_EQ(notifications_, 7);
}

TEST_F(ControllerTest, ScriptLabelsFollowParticipantNamesOnReparse) {
  StudioController& c = make();
  c.editParticipant(1, QStringLiteral("Rita"), std::nullopt);
  EXPECT_EQ(c.teleprompterScript().lines[1].speakerLabel, QStringLiteral("Guest 2"));  // editing does not re-parse
  // The flag passed is not the point here: this call parses the script again, and only then does
  // the new name reach the label.
  c.updateParticipantDetails(1, true);
  EXPECT_EQ(c.teleprompterScript().lines[1].speakerLabel, QStringLiteral("Rita"));
}

}  // namespace
}  // namespace app
