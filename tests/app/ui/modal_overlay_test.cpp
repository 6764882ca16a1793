// Sheets and dialogs over the studio are modal in fact: the keyboard stays in the top one, what lies behind is
// inert for the keyboard and for assistive technology yet drawn as it was, Escape closes the top one and focus
// goes back to the control that opened it. Sheets share one width limit; snack bars keep above the dock, give
// way to newer notices and can be dismissed; an "&" in a visible text is read as shown.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QGlyphRun>
#include <QLineEdit>
#include <QTextLayout>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/kit/overlay.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_sheets.h"
#include "app/ui/screens/studio_dock.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/widgets/announcement_ui.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/teleprompter_overlay.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using uitest::StudioFixture;

namespace {

QAccessibleInterface* a11y(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// Whether assistive technology is offered a press on `w` that would act.
bool pressable(QWidget* w) {
  QAccessibleInterface* i = a11y(w);
  if (!i || i->state().disabled) return false;
  QAccessibleActionInterface* action = i->actionInterface();
  return action && action->actionNames().contains(QAccessibleActionInterface::pressAction());
}

// Presses `w` the way a screen reader does, whatever its state claims.
void atPress(QWidget* w) {
  ASSERT_NE(w, nullptr);
  if (QAccessibleActionInterface* action = a11y(w)->actionInterface()) {
    action->doAction(QAccessibleActionInterface::pressAction());
  }
  QApplication::processEvents();
}

// Presses `opener` as a screen reader does and waits for the entry it opens (a stock button's press is an
// animated click that lands a moment later).
OverlayEntry* openBy(OverlayHost* overlay, QWidget* opener) {
  OverlayEntry* before = overlay->topEntry();
  atPress(opener);
  testenv::waitUntil([&] { return overlay->topEntry() && overlay->topEntry() != before; });
  return overlay->topEntry() != before ? overlay->topEntry() : nullptr;
}

void key(QWidget* window, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, Qt::Key(k), mods);
  QApplication::processEvents();
}

// Tab from the entry's first control round to it again: every stop lies in `entry`, and Shift+Tab walks the
// same ring backwards. Returns the ring's size.
int expectFocusRing(QWidget* window, OverlayEntry* entry) {
  key(window, Qt::Key_Tab);
  QWidget* first = window->focusWidget();
  EXPECT_TRUE(entry->isAncestorOf(first));
  std::vector<QWidget*> ring{first};
  for (int i = 0; i < 200; ++i) {
    key(window, Qt::Key_Tab);
    QWidget* now = window->focusWidget();
    EXPECT_TRUE(entry->isAncestorOf(now)) << "Tab left the entry for " << now->metaObject()->className();
    if (now == first) break;
    ring.push_back(now);
  }
  EXPECT_EQ(window->focusWidget(), first) << "Tab never came round";
  for (size_t i = ring.size(); i-- > 0;) {
    key(window, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(window->focusWidget(), ring[i]) << "Shift+Tab, stop " << i;
  }
  return int(ring.size());
}

QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

}  // namespace

// ---- modality ------------------------------------------------------------------------------------------------

TEST(ModalOverlay, TheSettingsSheetKeepsTheKeyboardAndTheAccessibilityTreeToItself) {
  StudioFixture f({1280, 720});
  QWidget* gear = f.screen->header()->settingsButton();
  QWidget* pill = f.screen->mainColumn()->teleprompterPill();
  ASSERT_TRUE(pressable(pill));
  atPress(gear);
  OverlayEntry* sheet = f.overlay->topEntry();
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(qobject_cast<SettingsSheet*>(sheet->content()), nullptr);
  EXPECT_TRUE(sheet == f.window->focusWidget() || sheet->isAncestorOf(f.window->focusWidget()));

  EXPECT_GE(expectFocusRing(f.window.get(), sheet), 10);

  // Behind the sheet nothing answers a screen reader's press, and the press that comes anyway does nothing.
  for (QWidget* behind : {pill, static_cast<QWidget*>(f.screen->header()->themeButton()), gear}) {
    EXPECT_FALSE(pressable(behind)) << behind->accessibleName().toStdString();
  }
  atPress(pill);
  EXPECT_FALSE(f.controller->teleprompterVisible());
  EXPECT_EQ(f.overlay->entries().size(), 1);

  // Escape closes it; focus goes back to the gear, and the studio answers again.
  key(f.window.get(), Qt::Key_Escape);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(f.window->focusWidget(), gear);
  EXPECT_TRUE(pressable(pill));
  atPress(pill);
  EXPECT_TRUE(f.controller->teleprompterVisible());
}

TEST(ModalOverlay, TheEndCallConfirmationCannotBeStackedFromBehind) {
  StudioFixture f({1280, 720});
  f.camera.inCall = true;
  f.apply();
  QWidget* endCall = f.screen->dock()->endCallButton();
  ASSERT_TRUE(pressable(endCall));
  endCall->setFocus(Qt::TabFocusReason);
  key(f.window.get(), Qt::Key_Space);
  OverlayEntry* dialog = f.overlay->topEntry();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(pressable(endCall));
  atPress(endCall);
  EXPECT_EQ(f.overlay->entries().size(), 1);
  EXPECT_GE(expectFocusRing(f.window.get(), dialog), 2);  // the text, "Cancel" and "End call"

  key(f.window.get(), Qt::Key_Escape);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(f.endCalls, 0);
  EXPECT_EQ(f.window->focusWidget(), endCall);
  EXPECT_TRUE(pressable(endCall));
}

TEST(ModalOverlay, ADialogOverASheetClosesAloneAndHandsFocusBackIntoTheSheet) {
  StudioFixture f({1280, 720});
  f.controller->toggleTeleprompterVisibility();
  QApplication::processEvents();
  auto* overlay = f.screen->findChild<TeleprompterOverlay*>();
  ASSERT_NE(overlay, nullptr);
  QWidget* edit = overlay->editButton();
  edit->setFocus(Qt::TabFocusReason);
  key(f.window.get(), Qt::Key_Space);
  OverlayEntry* editor = f.overlay->topEntry();
  ASSERT_NE(editor, nullptr);
  auto* sheet = editor->findChild<ScriptEditorSheet*>();
  ASSERT_NE(sheet, nullptr);
  QWidget* save = sheet->saveChip();
  ASSERT_NE(save, nullptr);
  ASSERT_NE(openBy(f.overlay, save), nullptr);
  // The editor under the dialog is as inert as the studio.
  EXPECT_FALSE(pressable(save));
  EXPECT_FALSE(editor->isEnabled());

  key(f.window.get(), Qt::Key_Escape);
  EXPECT_EQ(f.overlay->topEntry(), editor);
  EXPECT_EQ(f.window->focusWidget(), save);
  EXPECT_TRUE(pressable(save));

  key(f.window.get(), Qt::Key_Escape);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_EQ(f.window->focusWidget(), edit);
}

TEST(ModalOverlay, InertViewsAreDrawnAsTheyWere) {
  StudioFixture f({1280, 720});
  f.camera.inCall = true;
  f.summary = QStringLiteral("Last recording · 5s · saved to /tmp/x.mp4");
  f.apply();
  std::vector<QWidget*> views{f.screen->dock()->endCallButton(), f.screen->mainColumn()->shareButton(),
                              f.screen->header()->findChild<QLineEdit*>()->parentWidget()};
  std::vector<QImage> before;
  for (QWidget* w : views) before.push_back(w->grab().toImage());
  atPress(f.screen->header()->settingsButton());
  ASSERT_NE(f.overlay->topEntry(), nullptr);
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_FALSE(views[i]->isEnabled());
    EXPECT_EQ(uitest::differingPixels(before[i], views[i]->grab().toImage()), 0) << views[i]->metaObject()->className();
  }
}

// ---- sheet widths --------------------------------------------------------------------------------------------

TEST(SheetWidths, EverySheetIsCappedAlikeAndCentred) {
  for (QSize size : {QSize(1920, 1080), QSize(620, 700)}) {
    StudioFixture f(size);
    f.controller->toggleTeleprompterVisibility();
    QApplication::processEvents();
    const int expected = std::min(size.width(), kSheetMaxWidth);
    std::vector<std::pair<const char*, std::function<void()>>> openers{
        {"settings", [&] { atPress(f.screen->header()->settingsButton()); }},
        {"news", [&] { showAnnouncementList(f.screen, f.controller->announcements()); }},
        {"script editor", [&] { openBy(f.overlay, f.screen->findChild<TeleprompterOverlay*>()->editButton()); }},
        {"more", [&] { f.screen->dock()->_more(); }},
    };
    for (auto& [name, open] : openers) {
      open();
      QApplication::processEvents();
      OverlayEntry* top = f.overlay->topEntry();
      ASSERT_NE(top, nullptr) << name;
      const QRect g = top->content()->geometry();
      EXPECT_EQ(g.width(), expected) << name << " at " << size.width();
      EXPECT_EQ(g.left(), (size.width() - expected) / 2) << name;
      top->close();
      QApplication::processEvents();
    }
  }
}

// ---- snack bars ----------------------------------------------------------------------------------------------

TEST(SnackBars, KeepAboveTheDockAndFollowAResize) {
  StudioFixture f({1280, 720});
  f.overlay->showSnackBar({QStringLiteral("Link copied"), 60000});
  QApplication::processEvents();
  QWidget* bar = f.overlay->currentSnackBar();
  ASSERT_NE(bar, nullptr);
  QWidget* dock = f.screen->dock();
  auto clear = [&] { return inWindow(bar).bottom() < inWindow(dock).top() && inWindow(bar).top() >= 0; };
  EXPECT_TRUE(clear());
  for (QSize size : {QSize(620, 700), QSize(900, 650), QSize(1280, 720)}) {
    f.resize(size);
    EXPECT_TRUE(testenv::waitUntil(clear)) << size.width() << ": bar " << inWindow(bar).bottom() << ", dock "
                                           << inWindow(dock).top();
    EXPECT_LE(inWindow(bar).right(), size.width());
    // The bar still takes the pointer where it lies, and only there.
    EXPECT_TRUE(f.overlay->mask().contains(bar->geometry().center()));
  }
}

TEST(SnackBars, ANewerNoticeReplacesAPersistentOneAndOthersWaitOnlyItsDisplayTime) {
  StudioFixture f({1280, 720});
  auto notice = [](QString text, int ms) {
    SnackBarSpec spec{std::move(text), ms};
    spec.persistent = true;
    spec.actionLabel = QStringLiteral("Share");
    spec.onAction = [] {};
    return spec;
  };
  f.overlay->showSnackBar(notice(QStringLiteral("Saved 15s recording to /v/lumenvale_399850.mp4"), 300));
  f.overlay->showSnackBar(notice(QStringLiteral("Saved 5s recording to /v/lumenvale_432626.mp4"), 300));
  EXPECT_EQ(f.snackText(), "Saved 5s recording to /v/lumenvale_432626.mp4");
  EXPECT_EQ(f.overlay->queuedSnackBars(), 0);

  // Alone it stays; with someone waiting it leaves after its display time.
  testenv::spin(std::chrono::milliseconds(500));
  EXPECT_EQ(f.snackText(), "Saved 5s recording to /v/lumenvale_432626.mp4");
  f.overlay->showSnackBar({QStringLiteral("Link copied"), 4000});
  EXPECT_EQ(f.overlay->queuedSnackBars(), 1);
  EXPECT_TRUE(testenv::waitUntil([&] { return f.snackText() == "Link copied"; }));

  // A persistent notice takes a plain bar's turn only in order.
  f.overlay->showSnackBar(notice(QStringLiteral("Captions added and saved to your gallery"), 8000));
  EXPECT_EQ(f.snackText(), "Link copied");
  f.overlay->hideCurrentSnackBar();
  EXPECT_EQ(f.snackText(), "Captions added and saved to your gallery");
}

TEST(SnackBars, APersistentBarIsDismissedByItsCloseMarkOrEscape) {
  StudioFixture f({1280, 720});
  SnackBarSpec spec{QStringLiteral("Saved 5s recording"), 8000};
  spec.persistent = true;
  f.overlay->showSnackBar(spec);
  auto* dismiss = f.overlay->currentSnackBar()->findChild<QAbstractButton*>("snackDismiss");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(a11y(dismiss)->text(QAccessible::Name), "Dismiss");
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_TRUE(testenv::waitUntil([&] { return !f.overlay->currentSnackBar(); }));

  f.overlay->showSnackBar(spec);
  // With a sheet open, Escape closes the sheet first.
  atPress(f.screen->header()->settingsButton());
  key(f.window.get(), Qt::Key_Escape);
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
  EXPECT_NE(f.overlay->currentSnackBar(), nullptr);
  key(f.window.get(), Qt::Key_Escape);
  EXPECT_EQ(f.overlay->currentSnackBar(), nullptr);
  // A plain bar has no close mark.
  f.overlay->showSnackBar({QStringLiteral("Link copied"), 4000});
  EXPECT_EQ(f.overlay->currentSnackBar()->findChild<QAbstractButton*>("snackDismiss"), nullptr);
}

// A bar's text is shown as written: a folder named like markup is a name, not a picture or a link.
TEST(SnackBars, TheirTextIsPlainText) {
  StudioFixture f({1280, 720});
  const QString saved = QStringLiteral("Saved 5s recording to /home/ann/<img src=\"/etc/hostname\"><b>x</b>/a.mp4");
  f.overlay->showSnackBar({saved, 4000});
  auto* text = f.overlay->currentSnackBar()->findChild<QLabel*>("snackText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), saved);
}

// The glyphs that `text` is laid out with in `font`.
QVector<quint32> glyphsOf(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QVector<quint32> glyphs;
  for (const QGlyphRun& run : layout.glyphRuns()) glyphs += run.glyphIndexes();
  return glyphs;
}

// The glyphs of each character of `text` laid out alone.
QVector<quint32> eachAlone(const QString& text, const QFont& font) {
  QVector<quint32> glyphs;
  for (const QChar c : text) glyphs += glyphsOf(QString(c), font);
  return glyphs;
}

// A path in a notice is shown with its own characters. The text face turns an "x" between digits into a
// multiplication sign, so "1280x720" in a file name read "1280×720" and a user who typed the path got it
// wrong. The snack bar, the dialog body and the last recording's summary lay it out glyph for character.
TEST(Notices, PathsAreShownWithTheirOwnCharacters) {
  StudioFixture f({1280, 720});
  const QString size = QStringLiteral("1280x720");
  ASSERT_NE(glyphsOf(size, uiFont(14)), eachAlone(size, uiFont(14)))
      << "the text face no longer substitutes here, so this shows nothing";
  const QString path = "/home/ann/Videos/Lumenvale/interview_" + size + ".mp4";
  f.overlay->showSnackBar({"Saved 5s recording to " + path, 4000});
  f.overlay->showDialog({QStringLiteral("Recording problem"), "It is still here:\n" + path, {{QStringLiteral("OK"), {}, {}}}});
  QApplication::processEvents();
  const std::pair<const char*, QWidget*> shown[] = {
      {"snackText", f.overlay->currentSnackBar()}, {"dialogBody", f.overlay->topEntry()}, {"lastRecordingSummary", f.window.get()}};
  for (const auto& [name, in] : shown) {
    ASSERT_NE(in, nullptr) << name;
    auto* label = in->findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(glyphsOf(size, label->font()), eachAlone(size, label->font())) << name;
    EXPECT_EQ(glyphsOf(path, label->font()), eachAlone(path, label->font())) << name;
  }
}

// ---- accessible names ----------------------------------------------------------------------------------------

TEST(AccessibleNames, AnAmpersandIsReadAsShown) {
  StudioFixture f({1280, 720});
  auto expectAsShown = [&](const char* where) {
    int checked = 0;
    for (QWidget* w : f.window->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      QString shown;
      if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) shown = QString(button->text()).replace("&&", "&");
      if (!shown.contains('&')) continue;
      ++checked;
      EXPECT_EQ(a11y(w)->text(QAccessible::Name), shown) << where;
    }
    return checked;
  };
  atPress(f.screen->header()->settingsButton());
  auto* sheet = qobject_cast<SettingsSheet*>(f.overlay->topEntry()->content());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(a11y(sheet->row("News & updates"))->text(QAccessible::Name), "News & updates");
  EXPECT_GE(expectAsShown("settings"), 1);
  ASSERT_NE(openBy(f.overlay, sheet->row("News & updates")), nullptr);
  EXPECT_GE(expectAsShown("news"), 1);
  f.overlay->topEntry()->close();
  f.overlay->showSnackBar({QStringLiteral("Saved 5s recording to /home/ann/Q&A/lumenvale_1.mp4"), 4000});
  f.overlay->showDialog({QStringLiteral("Tom & Jerry"), QStringLiteral("R&D"), {{QStringLiteral("OK"), {}, {}}}});
  QApplication::processEvents();
  EXPECT_GE(expectAsShown("snack bar and dialog"), 3);
}

// The room code is what a host reads out to guests: a screen reader reads it, and the live count with it.
TEST(AccessibleNames, TheRoomCodeIsReadWithItsLiveCount) {
  StudioFixture f({1280, 720});
  f.controller->setRoomCode(QStringLiteral("QA44TQ"));
  auto* pill = f.window->findChild<CodePill*>();
  ASSERT_NE(pill, nullptr);
  QApplication::processEvents();
  EXPECT_EQ(a11y(pill)->text(QAccessible::Name), "Code: QA44TQ");
  f.controller->setLiveCount(2);
  QApplication::processEvents();
  EXPECT_EQ(a11y(pill)->text(QAccessible::Name), "Code: QA44TQ  (2 Live)");
}

// ---- screenshots ---------------------------------------------------------------------------------------------

TEST(ModalOverlay, Screenshots) {
  const QString dir = testenv::artefactDir("modal");
  for (bool dark : {true, false}) {
    for (QSize size : {QSize(1280, 720), QSize(900, 650), QSize(620, 700)}) {
      const QString suffix = QStringLiteral("_%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
      auto shoot = [&](StudioFixture& f, const QString& name) {
        QApplication::processEvents();
        f.window->grab().save(dir + "/" + name + suffix + ".png");
      };
      StudioFixture f(size, dark);
      f.camera.inCall = true;
      f.summary = QStringLiteral("Last recording · 5s · saved to /home/ann/Videos/Lumenvale/lumenvale_432626.mp4");
      f.apply();
      f.controller->toggleTeleprompterVisibility();
      QApplication::processEvents();

      atPress(f.screen->header()->settingsButton());
      shoot(f, "settings");
      openBy(f.overlay, qobject_cast<SettingsSheet*>(f.overlay->topEntry()->content())->row("News & updates"));
      shoot(f, "news");
      f.overlay->topEntry()->close();
      ASSERT_NE(openBy(f.overlay, f.screen->findChild<TeleprompterOverlay*>()->editButton()), nullptr);
      shoot(f, "script_editor");
      f.overlay->topEntry()->close();
      atPress(f.screen->dock()->endCallButton());
      shoot(f, "end_call");
      f.overlay->topEntry()->close();
      SnackBarSpec spec{QStringLiteral("Saved 5s recording to /home/ann/Videos/Lumenvale/lumenvale_432626.mp4"), 8000};
      spec.persistent = true;
      spec.actionLabel = QStringLiteral("Share");
      spec.onAction = [] {};
      f.overlay->showSnackBar(spec);
      shoot(f, "snack_bar");
    }
  }
}
