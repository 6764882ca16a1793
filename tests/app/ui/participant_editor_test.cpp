// The participant editor in the "Name & title" dialog: typing goes to the stage at every keystroke, a cleared
// name keeps the panel's name while a cleared title empties it, the "Show" switch hides and shows the panel's
// lower third and follows changes made elsewhere, and the fields are not refilled from outside.
#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/kit/controls.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/participant_editor.h"
#include "app/ui/widgets/stage_view.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

struct DialogFixture : uitest::StudioFixture {
  explicit DialogFixture(int panel) : StudioFixture({1000, 760}) {
    entry = showParticipantDialog(screen, controller.get(), panel);
    QApplication::processEvents();
    editor = entry ? entry->findChild<ParticipantEditor*>() : nullptr;
  }
  const Participant& onStage(int panel) { return screen->stage()->panels()[panel]->content().participant; }
  OverlayEntry* entry = nullptr;
  ParticipantEditor* editor = nullptr;
};

TEST(ParticipantEditor, TypingANameChangesTheStageAtEveryKeystroke) {
  DialogFixture f(1);
  ASSERT_NE(f.editor, nullptr);
  EXPECT_EQ(f.editor->header(), "Panel 2");
  QLineEdit* name = f.editor->nameField()->edit();
  EXPECT_EQ(name->text(), "Guest 2");
  EXPECT_EQ(f.editor->titleField()->text(), "Guest");
  name->setFocus();
  name->selectAll();
  // Each word starts with a capital as it is typed; the stage shows the trimmed text after every key.
  const QString typed = "ada  de la cruz";
  for (QChar ch : typed) {
    QTest::keyClick(name, ch.toLatin1());
    EXPECT_EQ(f.onStage(1).name(), name->text().trimmed()) << name->text().toStdString();
  }
  EXPECT_EQ(name->text(), "Ada  De La Cruz");
  EXPECT_EQ(f.onStage(1).avatarInitials(), "AC");
  // Pasted text is kept as it is.
  name->selectAll();
  name->insert("danah boyd");
  EXPECT_EQ(f.onStage(1).name(), "danah boyd");

  // Clearing the name leaves the panel's name; clearing the title empties the title line.
  name->selectAll();
  QTest::keyClick(name, Qt::Key_Backspace);
  EXPECT_EQ(name->text(), "");
  EXPECT_EQ(f.onStage(1).name(), "danah boyd");
  QLineEdit* title = f.editor->titleField()->edit();
  title->setFocus();
  title->selectAll();
  QTest::keyClick(title, Qt::Key_Delete);
  EXPECT_EQ(f.onStage(1).title(), "");
  QTest::keyClicks(title, "host of the show");
  EXPECT_EQ(f.onStage(1).title(), "host of the show");  // titles keep what is typed

  // A rename from elsewhere does not refill the fields.
  f.controller->editParticipant(1, QStringLiteral("Someone Else"), std::nullopt);
  EXPECT_EQ(name->text(), "");
  EXPECT_EQ(title->text(), "host of the show");
}

TEST(ParticipantEditor, OwnPanelHeaderAndProfile) {
  DialogFixture f(0);
  ASSERT_NE(f.editor, nullptr);
  EXPECT_EQ(f.editor->header(), "Panel 1 (you)");
  int announced = 0;
  f.controller->onIdentityChanged = [&] { ++announced; };
  QLineEdit* name = f.editor->nameField()->edit();
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, "ada");
  EXPECT_EQ(f.controller->profileName(), "Ada");
  EXPECT_EQ(announced, 3);
  // Taking another panel as one's own moves the marker.
  f.controller->ownSlot = 1;
  f.controller->notifyListeners();
  EXPECT_EQ(f.editor->header(), "Panel 1");
}

TEST(ParticipantEditor, ShowSwitchHidesTheLowerThirdAndFollowsTheState) {
  DialogFixture f(1);
  ASSERT_NE(f.editor, nullptr);
  Switch* show = f.editor->showSwitch();
  EXPECT_TRUE(show->value());
  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_FALSE(show->value());
  EXPECT_FALSE(f.controller->participants()[1].showLowerThird());
  EXPECT_FALSE(f.onStage(1).showLowerThird());
  EXPECT_TRUE(f.onStage(0).showLowerThird());
  // By keyboard, and as a named check box to assistive technology.
  show->setFocus(Qt::TabFocusReason);
  QTest::keyClick(show, Qt::Key_Space);
  EXPECT_TRUE(f.onStage(1).showLowerThird());
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(show);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::CheckBox);
  EXPECT_TRUE(iface->state().checked);
  // A change made elsewhere moves the switch.
  f.controller->updateParticipantDetails(1, false);
  EXPECT_FALSE(show->value());
  // "Done" closes the dialog.
  auto* done = f.entry->findChild<QWidget*>("doneButton");
  ASSERT_NE(done, nullptr);
  QTest::mouseClick(done, Qt::LeftButton);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
}

TEST(ParticipantEditor, DialogNeedsAnExistingPanel) {
  uitest::StudioFixture f({800, 600});
  EXPECT_EQ(showParticipantDialog(f.screen, f.controller.get(), 3), nullptr);  // two panels at the start
  EXPECT_EQ(showParticipantDialog(f.screen, f.controller.get(), -1), nullptr);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
}

// In a window too short for the dialog, the editor scrolls and "Done" stays in view.
TEST(ParticipantEditor, ShortWindowKeepsDoneInView) {
  uitest::StudioFixture f({700, 250});
  OverlayEntry* entry = showParticipantDialog(f.screen, f.controller.get(), 0);
  ASSERT_NE(entry, nullptr);
  QApplication::processEvents();
  QWidget* box = entry->content();
  QWidget* done = entry->findChild<QWidget*>("doneButton");
  EXPECT_LE(box->geometry().bottom(), entry->height());
  EXPECT_LE(done->mapTo(box, QPoint(0, done->height())).y(), box->height());
}

// The design panel lists the same editor, one per panel on stage, keyed "pe" and the panel.
TEST(ParticipantEditor, DesignPanelUsesTheSameEditorKeyedPerPanel) {
  uitest::StudioFixture f({800, 600});
  f.controller->setPanelCount(3);
  DesignPanel panel(f.controller.get(), DesignTab::lowerThirds, false, f.window.get());
  ASSERT_EQ(panel.participantEditors().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    auto* editor = qobject_cast<ParticipantEditor*>(panel.participantEditors()[size_t(i)]);
    ASSERT_NE(editor, nullptr) << i;
    EXPECT_EQ(editor->index(), i);
    EXPECT_EQ(editor->objectName(), QStringLiteral("pe%1").arg(i));
  }
}

}  // namespace
