/*
 * Drives the studio screen's dock, its More sheet and its option sheets through clicks, keys and
 * accessible presses, then checks what the widgets show and which actions ran. Tests build a
 * StudioFixture, which owns the window, controller and overlay host and counts the actions
 * started. Controller changes are expected to show in the dock on their own, while edits to the
 * fixture's camera data reach the screen only after apply(). Because the actions are coroutines,
 * most tests spin the event loop between a tap and the checks. Small helpers flatten dialogs and
 * sheets into plain values that can be compared.
 */
#include <QAccessible>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include "app/ui/kit/global_key.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/studio_dock.h"
#include "app/ui/screens/studio_sheets.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/invite_modal.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

// Matches the whole button text and returns null when nothing fits; the caller passes the result
// straight to a click, so the label must be exact.
QPushButton* dialogButton(OverlayEntry* entry, const QString& label) {
  for (QPushButton* b : entry->findChildren<QPushButton*>()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

// Finds the label by object name. A missing label yields a null string, which fails the comparison
// with the expected text instead of crashing the test.
QString dialogText(OverlayEntry* entry, const char* name) {
  auto* label = entry->findChild<QLabel*>(name);
  return label ? label->text() : QString();
}

// A copy of what assistive technology would read from a widget, taken at one moment; call a11y()
// again after a state change.
struct A11y {
  QAccessible::Role role;
  QString name;
  bool disabled;
  bool pressable;
};
// A widget without an accessible interface reads as NoRole, disabled and not pressable, so it
// cannot pass for a working button.
A11y a11y(QWidget* w) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  if (!iface) return {QAccessible::NoRole, {}, true, false};
  QAccessibleActionInterface* actions = iface->actionInterface();
  return {iface->role(), iface->text(QAccessible::Name), bool(iface->state().disabled),
          actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction())};
}

}  // namespace

TEST(Dock, LabelsHighlightsAndEnabledStates) {
  uitest::StudioFixture f({1280, 720});
  StudioDock* dock = f.screen->dock();
  EXPECT_EQ(dock->cameraPill()->params().label, "Start Camera");
  EXPECT_FALSE(dock->cameraPill()->params().highlighted);
  EXPECT_TRUE(dock->cameraPill()->params().stacked);
  EXPECT_EQ(dock->micPill()->params().label, "Mic: ON");
  EXPECT_TRUE(dock->micPill()->params().highlighted);
  EXPECT_EQ(dock->morePill()->params().label, "More");
  EXPECT_FALSE(dock->recButton()->recording());
  EXPECT_FALSE(dock->endCallButton()->isEnabled());

  f.controller->setCameraOn(true);
  // The microphone starts on, so this turns it off; the click on the pill below turns it on again,
  // which shows that the pill reaches the controller.
  f.controller->toggleMic();
  EXPECT_EQ(dock->cameraPill()->params().label, "Camera ON");
  EXPECT_TRUE(dock->cameraPill()->params().highlighted);
  EXPECT_EQ(dock->micPill()->params().label, "Mic: OFF");
  EXPECT_EQ(dock->micPill()->params().icon, Icons::micOff);
  EXPECT_FALSE(dock->micPill()->params().highlighted);
  QTest::mouseClick(dock->micPill(), Qt::LeftButton);
  EXPECT_TRUE(f.controller->micOn());

  f.controller->startRecording();
  EXPECT_TRUE(dock->recButton()->recording());
  // The accessible name follows the state: the same button is called "Record" while idle.
  EXPECT_EQ(a11y(dock->recButton()).name, "Stop recording");

  // Outside a call the end-call button ignores taps; in one it asks first.
  QTest::mouseClick(dock->endCallButton(), Qt::LeftButton);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  // The accessible press must be refused as well, since it does not go through the mouse handling
  // tested just above.
  EXPECT_FALSE(pressAccessibly(dock->endCallButton()));
  // Being in a call is part of the inputs, not of the controller, so it takes effect only with the
  // apply() that follows.
  f.camera.inCall = true;
  f.apply();
  EXPECT_TRUE(dock->endCallButton()->isEnabled());
  QTest::mouseClick(dock->endCallButton(), Qt::LeftButton);
  EXPECT_NE(f.overlay->topEntry(), nullptr);
}

TEST(Dock, ControlsAreNamedButtonsForAssistiveTechnology) {
  uitest::StudioFixture f({1280, 720});
  StudioDock* dock = f.screen->dock();
  struct Case {
    QWidget* widget;
    const char* name;
    bool enabled;
  };
  // The expected states are those of a fresh fixture: no call is running, hence "End call" is the
  // one disabled control.
  for (const Case& c : {Case{dock->recButton(), "Record", true}, Case{dock->endCallButton(), "End call", false},
                        Case{dock->cameraPill(), "Start Camera", true}, Case{dock->micPill(), "Mic: ON", true},
                        Case{dock->morePill(), "More", true}}) {
    const A11y a = a11y(c.widget);
    EXPECT_EQ(a.role, QAccessible::Button) << c.name;
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.disabled, !c.enabled) << c.name;
    // A disabled control must also stop offering the press action; reporting the disabled state
    // alone is not enough.
    EXPECT_EQ(a.pressable, c.enabled) << c.name;
  }
  // Pressing through the accessible action, or with the keyboard, is a tap.
  QAccessible::queryAccessibleInterface(dock->cameraPill())
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::pressAction());
  // Polls for up to two seconds, so the test does not depend on the press being delivered within
  // doAction().
  EXPECT_TRUE(testenv::waitUntil([&] { return f.toggles == 1; }, 2s));
  dock->recButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(dock->recButton(), Qt::Key_Space);
  EXPECT_TRUE(testenv::waitUntil([&] { return f.records == 1; }, 2s));
  EXPECT_EQ(f.recordArgs.stageKey, f.screen->stageKey());
  EXPECT_EQ(f.recordArgs.context, f.screen);
  // Four seats are passed although the fixture marks only seat 0 as occupied, so the list is not
  // cut down to occupied seats.
  EXPECT_EQ(f.recordArgs.seats, 4u);
}

TEST(Dock, CameraHintRules) {
  // One toggle of the camera: how many cameras exist, whether the camera is on afterwards, and the
  // notice that arrives with the new inputs.
  struct Case {
    const char* what;
    int cameras;
    bool onAfter;
    std::optional<QString> notice;
    QString shown;  // empty: no snack bar
  };
  const QString hint = StudioDock::kCameraHint;
  const QString notice = QStringLiteral("Camera/microphone unavailable: no camera found");
  const Case cases[] = {
      {"one camera, turned on", 1, true, std::nullopt, ""},
      {"two cameras, turned on", 2, true, std::nullopt, hint},
      {"two cameras, turned off", 2, false, std::nullopt, ""},
      {"a notice while off", 0, false, notice, notice},
      {"a notice wins over the hint", 3, true, notice, notice},
  };
  for (const Case& c : cases) {
    uitest::StudioFixture f({1280, 720});
    for (int i = 0; i < c.cameras; ++i) f.camera.cameras.push_back({QString("cam%1").arg(i), QString()});
    f.apply();
    // Runs inside the fixture's toggleCamera(), before that coroutine completes. For "two cameras,
    // turned on" the dock then finds two cameras, the camera on and no notice, and shows the hint.
    f.onToggle = [&] {
      // The session has changed and the root view has built new inputs by the time the toggle completes.
      f.controller->setCameraOn(c.onAfter);
      f.camera.notice = c.notice;
      f.apply();
    };
    QTest::mouseClick(f.screen->dock()->cameraPill(), Qt::LeftButton);
    testenv::spin(20ms);
    EXPECT_EQ(f.toggles, 1) << c.what;
    // snackText() is empty when there is no snack bar, so an empty expected text checks that none
    // appeared.
    EXPECT_EQ(f.snackText(), c.shown) << c.what;
  }
}

TEST(Dock, NoHintOnceTheDockIsGone) {
  uitest::StudioFixture f({1280, 720});
  // Two cameras and a camera that turns on would earn the hint, as in the table above; only the
  // missing screen can keep it away.
  f.camera.cameras = {{"a", "A"}, {"b", "B"}};
  f.apply();
  // The camera opens when the gate's time-out fires: the gate runs (far in the future) while the toggle waits
  // on it, and is set to fire at once after the screen is gone. (Waiting through qCoro(timer, &QTimer::timeout)
  // hands the signal's private tag on as a null reference.)
  QTimer gate;
  gate.setSingleShot(true);
  gate.start(1h);
  // Captures nothing and takes its pointers as parameters, which are copied into the coroutine
  // frame, so it can resume after the inputs holding the outer lambda are gone.
  auto slowToggle = [](QTimer* gate, StudioController* controller) -> QCoro::Task<void> {
    co_await gate;
    controller->setCameraOn(true);
  };
  auto in = f.inputs();
  in.onToggleCamera = [&] { return slowToggle(&gate, f.controller.get()); };
  f.screen->setInputs(in);
  // Starts the toggle, which stays suspended at the gate while the screen is deleted.
  QTest::mouseClick(f.screen->dock()->cameraPill(), Qt::LeftButton);
  delete f.screen;  // the screen goes while the camera opens
  // The fixture's apply() and resize() use this pointer, so neither may be called from here on.
  f.screen = nullptr;
  gate.start(0);
  // Lets the toggle resume and turn the camera on; the controller belongs to the fixture and is
  // still alive.
  testenv::spin(30ms);
  // The overlay host is installed on the window and outlives the screen, so a late hint would
  // still have a place to appear.
  EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
}

TEST(Dock, EndCallConfirmation) {
  // Every way out of the dialog is tried, and only "End call" may end the call, with or without a
  // recording.
  struct Case {
    bool recording;
    const char* choice;  // "Cancel", "End call", "barrier" or "escape"
    int ended;
  };
  for (const Case& c : {Case{false, "Cancel", 0}, Case{true, "Cancel", 0}, Case{false, "barrier", 0},
                        Case{true, "escape", 0}, Case{false, "End call", 1}, Case{true, "End call", 1}}) {
    SCOPED_TRACE(std::string(c.choice) + (c.recording ? " while recording" : ""));
    uitest::StudioFixture f({1280, 720});
    f.camera.inCall = true;
    f.apply();
    // Must come before the dialog opens, because the body text is expected to mention the
    // recording.
    if (c.recording) f.controller->startRecording();
    // Called directly instead of clicking the button, because it returns the overlay entry that
    // the checks need.
    OverlayEntry* dialog = f.screen->dock()->_confirmEndCall();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialogText(dialog, "dialogTitle"), "End the call?");
    EXPECT_EQ(dialogText(dialog, "dialogBody"),
              c.recording ? "Your recording will be stopped and saved. Then the call ends and your camera turns off."
                          : "The call ends and your camera turns off.");
    // What ends is the call the screen had when the button was tapped.
    int laterCalls = 0;
    auto countLater = [](int* calls) -> QCoro::Task<void> {
      ++*calls;
      co_return;
    };
    auto later = f.inputs();
    later.cameraControls.onEndCall = [&] { return countLater(&laterCalls); };
    // Replaces the end-call action while the dialog is open. setInputs() is used directly because
    // apply() would rebuild the inputs from the fixture and drop the replacement.
    f.screen->setInputs(later);
    const QString choice = c.choice;
    // A point near the corner of the entry lies outside the dialog's panel, so the click lands on
    // the barrier.
    if (choice == "barrier") QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    else if (choice == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
    else QTest::mouseClick(dialogButton(dialog, choice), Qt::LeftButton);
    testenv::spin(20ms);
    EXPECT_EQ(f.overlay->topEntry(), nullptr);
    // The fixture's own counter must rise, not laterCalls: the dialog holds on to the action from
    // before the swap.
    EXPECT_EQ(f.endCalls, c.ended);
    EXPECT_EQ(laterCalls, 0);
  }
}

namespace {
// One line of a sheet as the user sees it. Section labels are stored with a "# " prefix and can be
// neither checked nor acted on.
struct RowView {
  QString label;
  bool checked;
  bool acts;
};
std::vector<RowView> rowsOf(OverlayEntry* sheet) {
  std::vector<RowView> rows;
  QList<QWidget*> items = sheet->content()->findChildren<QWidget*>();
  // findChildren() does not return widgets by position, so they are sorted from top to bottom. y()
  // is relative to the parent, which makes the order meaningful among siblings.
  std::sort(items.begin(), items.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (QWidget* w : items) {
    if (auto* row = qobject_cast<SheetRow*>(w)) rows.push_back({row->label(), row->checked(), row->acts()});
    if (auto* label = qobject_cast<SheetSectionLabel*>(w)) rows.push_back({"# " + label->text(), false, false});
  }
  return rows;
}
SheetRow* rowNamed(OverlayEntry* sheet, const QString& label) {
  for (SheetRow* row : sheet->content()->findChildren<SheetRow*>()) {
    if (row->label() == label) return row;
  }
  return nullptr;
}
}  // namespace

TEST(MoreSheet, RowsAndCheckMark) {
  uitest::StudioFixture f({1280, 720});
  // Cameras without a label are numbered by their place in the list, counting from 1: "usb" is
  // second and becomes "Camera 2".
  f.camera.cameras = {{"front", "Front camera"}, {"usb", ""}, {"capture", ""}};
  f.apply();
  OverlayEntry* sheet = f.screen->dock()->_more();
  ASSERT_NE(sheet, nullptr);
  const std::vector<RowView> rows = rowsOf(sheet);
  // Label, checked, acts. The MP4 row is checked yet does nothing when tapped.
  const std::vector<std::tuple<QString, bool, bool>> expected = {
      {"# Camera", false, false},
      {"Front camera", true, true},  // no chosen id: the first camera counts as chosen
      {"Camera 2", false, true},
      {"Camera 3", false, true},
      {"# Share & Look", false, false},
      {"Invite via Email / Phone", false, true},
      {"1-Tap Beauty: OFF", false, true},
      {"# Recording format", false, false},
      {"MP4 (H.264 / AAC)", true, false},
  };
  // Stops the test on a different count, so the loop below cannot index past the end.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, std::get<0>(expected[i])) << i;
    EXPECT_EQ(rows[i].checked, std::get<1>(expected[i])) << i;
    EXPECT_EQ(rows[i].acts, std::get<2>(expected[i])) << i;
  }
  // Choosing a camera closes the sheet, then selects it (the chosen one too).
  QTest::mouseClick(rowNamed(sheet, "Camera 3"), Qt::LeftButton);
  testenv::spin(20ms);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  // The action receives the camera's id, not the label shown in the row.
  EXPECT_EQ(f.selected, std::vector<QString>{"capture"});

  // The fixture only records the selection, so the test sets the chosen id itself, as new inputs
  // would.
  f.camera.selectedCameraId = QStringLiteral("capture");
  f.apply();
  sheet = f.screen->dock()->_more();
  EXPECT_FALSE(rowNamed(sheet, "Front camera")->checked());
  EXPECT_TRUE(rowNamed(sheet, "Camera 3")->checked());
  // Beauty changes the look, then the sheet closes; the next sheet reads ON.
  QTest::mouseClick(rowNamed(sheet, "1-Tap Beauty: OFF"), Qt::LeftButton);
  testenv::spin(20ms);
  EXPECT_TRUE(f.controller->lighting().beautyEnabled);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  // Each sheet closes after a tap, so the pointer has to be fetched anew before any row is looked
  // up.
  sheet = f.screen->dock()->_more();
  EXPECT_NE(rowNamed(sheet, "1-Tap Beauty: ON"), nullptr);
  // The invite row closes the sheet, then opens the invite dialog.
  QTest::mouseClick(rowNamed(sheet, "Invite via Email / Phone"), Qt::LeftButton);
  testenv::spin(20ms);
  // Exactly one entry: the sheet has gone and only the dialog is left.
  ASSERT_EQ(f.overlay->entries().size(), 1);
  EXPECT_EQ(f.overlay->topEntry()->kind(), OverlayEntry::Kind::dialog);
  EXPECT_NE(f.overlay->topEntry()->findChild<InviteModal*>(), nullptr);
}

TEST(MoreSheet, NoCamera) {
  uitest::StudioFixture f({1280, 720});
  OverlayEntry* sheet = f.screen->dock()->_more();
  const std::vector<RowView> rows = rowsOf(sheet);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[1].label, "No camera found");
  EXPECT_FALSE(rows[1].acts);
  EXPECT_EQ(rows[2].label, "# Share & Look");
  // A row that does not act must neither close the sheet nor select a camera.
  QTest::mouseClick(rowNamed(sheet, "No camera found"), Qt::LeftButton);
  EXPECT_EQ(f.overlay->topEntry(), sheet);
  EXPECT_TRUE(f.selected.empty());
}

namespace {
struct TileView {
  QString title, subtitle;
  bool selected;
};
// The entry's content must be an OptionSheet, since the cast is not checked here.
std::vector<TileView> tilesOf(OverlayEntry* entry) {
  auto* sheet = qobject_cast<OptionSheet*>(entry->content());
  std::vector<TileView> tiles;
  for (OptionTile* t : sheet->tiles()) tiles.push_back({t->spec().title, t->spec().subtitle, t->spec().selected});
  return tiles;
}
}  // namespace

TEST(OptionSheets, AspectSheet) {
  uitest::StudioFixture f({700, 900});
  OverlayEntry* entry = f.screen->_openAspectSheet();
  auto* sheet = qobject_cast<OptionSheet*>(entry->content());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), "Video shape");
  auto tiles = tilesOf(entry);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0].title, "16:9 Landscape");
  EXPECT_EQ(tiles[0].subtitle, "YouTube, Zoom, desktop");
  EXPECT_TRUE(tiles[0].selected);
  EXPECT_EQ(tiles[1].title, "9:16 Vertical");
  EXPECT_EQ(tiles[1].subtitle, "Reels, Shorts, TikTok");
  EXPECT_FALSE(tiles[1].selected);
  // The sheet is as tall as its content, at the bottom of the window.
  EXPECT_EQ(sheet->geometry().bottom(), entry->height() - 1);
  EXPECT_EQ(sheet->height(), sheet->heightForWidth(sheet->width()));
  QTest::mouseClick(sheet->tiles()[1], Qt::LeftButton);
  testenv::spin(20ms);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(f.controller->aspectRatio(), StudioAspectRatio::vertical9x16);
  // Opens the sheet afresh, to check that the selection is read from the controller each time.
  EXPECT_TRUE(tilesOf(f.screen->_openAspectSheet())[1].selected);
}

TEST(OptionSheets, PanelsSheet) {
  uitest::StudioFixture f({700, 900});
  f.controller->setPanelCount(4);
  OverlayEntry* entry = f.screen->_openPanelsSheet();
  EXPECT_EQ(qobject_cast<OptionSheet*>(entry->content())->title(), "How many people?");
  auto tiles = tilesOf(entry);
  ASSERT_EQ(tiles.size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    // Tiles are indexed from 0 and people from 1, so n = 4 reads tiles[3]. The trailing space is
    // part of the expected title.
    EXPECT_EQ(tiles[size_t(n - 1)].title, QString::number(n) + " ");
    EXPECT_EQ(tiles[size_t(n - 1)].subtitle, "Panels on screen");
    EXPECT_EQ(tiles[size_t(n - 1)].selected, n == 4);
  }
  auto* sheet = qobject_cast<OptionSheet*>(entry->content());
  // The tiles are exposed as radio buttons, with the chosen one checked, because one choice
  // excludes the others.
  EXPECT_EQ(a11y(sheet->tiles()[3]).role, QAccessible::RadioButton);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(sheet->tiles()[3])->state().checked);
  // The second tile stands for two people, hence the panel count of 2 below.
  QTest::mouseClick(sheet->tiles()[1], Qt::LeftButton);
  testenv::spin(20ms);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(f.controller->panelCount(), 2);
}

TEST(OptionSheets, DesignSheetTakesTheFullHeight) {
  uitest::StudioFixture f({700, 900});
  OverlayEntry* entry = f.screen->_openDesign(DesignTab::lighting);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->content()->objectName(), "designSheet");
  // The left edge follows from centring: (700 - 640) / 2 = 30.
  EXPECT_EQ(entry->content()->geometry(), QRect(30, 0, 640, 900));  // full height, centred at the sheets' width
  QTest::keyClick(entry, Qt::Key_Escape);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(toString(DesignTab::backgrounds), "DesignTab.backgrounds");
}
