// The teleprompter overlay: auto-scroll on an injected clock, the controls, the rows, the script editor with
// its saved scripts and name dialog, and screenshots.
#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/teleprompter_overlay.h"
#include "support/test_env.h"
#include "studio_fixture.h"
#include "ui_test_support.h"

using namespace app;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr milliseconds kTick{50};

// A long script: enough lines that the list scrolls.
QString longScript() {
  QString raw;
  for (int i = 0; i < 12; ++i) {
    raw += QStringLiteral("[Speaker %1]: Line %2 of a script long enough to scroll through the teleprompter.\n")
               .arg(i % 2 + 1)
               .arg(i + 1);
  }
  return raw;
}

// The overlay as the main column holds it: over the studio backdrop, 16 from the sides, in a window with an
// overlay host for the editor and dialogs.
struct OverlayFixture {
  explicit OverlayFixture(bool dark = true, QSize size = {720, 560}) {
    uitest::loadFonts();
    controller = std::make_unique<StudioController>(clock.factory());
    if (controller->isDarkMode() != dark) controller->toggleTheme();
    window = std::make_unique<QWidget>();
    applyTheme(window.get(), lvThemeData(dark));
    window->resize(size);
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addSpacing(10);
    overlay = new TeleprompterOverlay(controller.get(), column, countingFactory());
    layout->addWidget(overlay);
    layout->addStretch(1);
    auto* backdrop = new LvBackdrop(column, window.get());
    backdrop->setGeometry(window->rect());
    OverlayHost::install(window.get());
    window->show();
    QApplication::processEvents();
  }
  ~OverlayFixture() {
    window.reset();  // before the controller
  }
  TimerFactory countingFactory() {
    return [this](milliseconds interval, std::function<void()> tick) {
      ++timersMade;
      return clock.factory()(interval, std::move(tick));
    };
  }
  void show() {
    if (!controller->teleprompterVisible()) controller->toggleTeleprompterVisibility();
    QApplication::processEvents();
  }
  void showPlaying() {
    show();
    for (int i = 0; i < 3; ++i) clock.tick(seconds(1));
    QApplication::processEvents();
  }
  TeleprompterLineList* list() const { return overlay->lineList(); }
  OverlayHost* host() const { return OverlayHost::of(window.get()); }

  ManualClock clock;
  int timersMade = 0;
  std::unique_ptr<StudioController> controller;
  std::unique_ptr<QWidget> window;
  TeleprompterOverlay* overlay = nullptr;
};

void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QApplication::processEvents();
}

}  // namespace

TEST(TeleprompterOverlay, AutoScrollStepsAndKeepsItsRhythmAcrossStudioChanges) {
  OverlayFixture f;
  f.controller->updateTeleprompterSettings(std::nullopt, longScript());
  f.show();
  EXPECT_FALSE(f.overlay->autoScrolling());  // counting down
  f.showPlaying();
  ASSERT_TRUE(f.controller->teleprompterPlaying());
  ASSERT_TRUE(f.overlay->autoScrolling());
  ASSERT_GT(f.list()->maxScrollExtent(), 20.0);
  const int made = f.timersMade;

  for (int i = 0; i < 4; ++i) f.clock.tick(kTick);
  EXPECT_NEAR(f.list()->offset(), 4 * 1.9, 1e-9);
  // Things elsewhere in the studio change while it plays: the same timer keeps ticking from where it was.
  f.controller->toggleMic();
  f.controller->setPanelCount(3);
  f.controller->advanceToNextSpeakerCue();
  EXPECT_EQ(f.timersMade, made);
  EXPECT_EQ(f.clock.activeCount(), 1);
  f.clock.tick(kTick);
  EXPECT_NEAR(f.list()->offset(), 5 * 1.9, 1e-9);

  // Pausing cancels the timer; playing again starts one new timer and goes on from the same offset.
  click(f.overlay->playButton());
  EXPECT_FALSE(f.controller->teleprompterPlaying());
  EXPECT_EQ(f.clock.activeCount(), 0);
  EXPECT_EQ(f.overlay->playButton()->toolTip(), QStringLiteral("Start auto-scroll"));
  f.clock.tick(kTick);
  EXPECT_NEAR(f.list()->offset(), 5 * 1.9, 1e-9);
  click(f.overlay->playButton());
  EXPECT_EQ(f.overlay->playButton()->toolTip(), QStringLiteral("Pause auto-scroll"));
  EXPECT_EQ(f.timersMade, made + 1);
  f.clock.tick(kTick);
  EXPECT_NEAR(f.list()->offset(), 6 * 1.9, 1e-9);
}

TEST(TeleprompterOverlay, ReachingTheEndStopsPlayingWhereTheListIs) {
  OverlayFixture f;
  f.controller->updateTeleprompterSettings(std::nullopt, longScript());
  f.showPlaying();
  const double max = f.list()->maxScrollExtent();
  const double nearEnd = max - 1.0;  // the next step would pass the end
  f.list()->jumpTo(nearEnd);
  f.clock.tick(kTick);
  EXPECT_FALSE(f.controller->teleprompterPlaying());
  EXPECT_EQ(f.list()->offset(), nearEnd);
  EXPECT_EQ(f.clock.activeCount(), 0);
  // Starting again there stops again at the next tick.
  f.controller->toggleTeleprompterPlay();
  f.clock.tick(kTick);
  EXPECT_FALSE(f.controller->teleprompterPlaying());
  EXPECT_EQ(f.list()->offset(), nearEnd);
}

TEST(TeleprompterOverlay, AShortListStopsAtTheFirstTickAndAnUnlaidListWaits) {
  {
    OverlayFixture f;
    f.controller->updateTeleprompterSettings(std::nullopt, QStringLiteral("[All]: short"));
    f.showPlaying();
    EXPECT_EQ(f.list()->maxScrollExtent(), 0.0);
    f.clock.tick(kTick);
    EXPECT_FALSE(f.controller->teleprompterPlaying());
    EXPECT_EQ(f.list()->offset(), 0.0);
  }
  {
    // Made while already playing but not yet laid out (its window not shown): scrolling starts at once and
    // its ticks wait for a scroll position.
    uitest::loadFonts();
    ManualClock clock;
    StudioController controller(clock.factory());
    controller.updateTeleprompterSettings(std::nullopt, longScript());
    controller.toggleTeleprompterVisibility();
    controller.toggleTeleprompterPlay();
    auto overlay = std::make_unique<TeleprompterOverlay>(&controller, nullptr, clock.factory());
    EXPECT_TRUE(overlay->autoScrolling());
    clock.tick(kTick);
    EXPECT_TRUE(controller.teleprompterPlaying());
    EXPECT_EQ(overlay->lineList()->offset(), 0.0);
    overlay->resize(600, TeleprompterOverlay::kHeight);
    overlay->show();
    QApplication::processEvents();
    clock.tick(kTick);
    EXPECT_NEAR(overlay->lineList()->offset(), 1.9, 1e-9);
    overlay.reset();  // cancels its timer and stops listening
    EXPECT_EQ(clock.activeCount(), 0);
    controller.toggleMic();
  }
}

TEST(TeleprompterOverlay, ControlsCallTheController) {
  OverlayFixture f;
  f.show();
  EXPECT_EQ(f.overlay->height(), TeleprompterOverlay::kHeight);
  std::vector<double> sizes;
  for (int i = 0; i < 3; ++i) {
    click(f.overlay->smallerButton());
    sizes.push_back(f.controller->teleprompterScript().fontSize);
  }
  EXPECT_EQ(sizes, (std::vector<double>{20, 18, 16}));
  for (int i = 0; i < 3; ++i) click(f.overlay->smallerButton());
  EXPECT_EQ(f.controller->teleprompterScript().fontSize, 14);
  f.controller->updateTeleprompterSettings(40.0);
  click(f.overlay->biggerButton());
  EXPECT_EQ(f.controller->teleprompterScript().fontSize, 40);

  click(f.overlay->nextSpeakerButton());
  EXPECT_EQ(f.controller->cueIndex(), 1);
  f.clock.tick(seconds(1));  // the countdown's numbers cover the rows only while it runs
  click(f.overlay->playButton());
  EXPECT_EQ(f.list()->countdown(), 0);
  QApplication::processEvents();
  f.list()->jumpTo(std::min(f.list()->maxScrollExtent(), f.list()->offset() + f.list()->rowRect(3).top()));
  const QRectF row3 = f.list()->rowRect(3);
  ASSERT_TRUE(f.list()->rect().contains(row3.center().toPoint()));
  QTest::mouseClick(f.list(), Qt::LeftButton, {}, row3.center().toPoint());
  EXPECT_EQ(f.controller->cueIndex(), 3);

  click(f.overlay->closeButton());
  EXPECT_FALSE(f.controller->teleprompterVisible());
  EXPECT_EQ(f.overlay->height(), 0);
}

TEST(TeleprompterOverlay, RowsMarkTheCurrentCueAndTheCountdownCoversThem) {
  OverlayFixture f;
  f.controller->selectCueIndex(2);
  f.show();
  const auto& lines = f.controller->teleprompterScript().lines;
  ASSERT_EQ(f.list()->rowCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.list()->rowOpacity(i), i < 2 ? 0.45 : 1.0) << i;
    EXPECT_EQ(f.list()->rowIsCurrent(i), i == 2) << i;
  }
  EXPECT_EQ(f.list()->chipText(2), QStringLiteral("\U0001F399\uFE0F GUEST 2 \u2022 SPEAKING NOW"));
  EXPECT_EQ(f.list()->chipText(3), lines[3].speakerLabel.toUpper());
  EXPECT_EQ(f.list()->chipText(0), QStringLiteral("YOU"));

  std::vector<int> counts;
  for (int i = 0; i < 3; ++i) {
    counts.push_back(f.list()->countdown());
    f.clock.tick(seconds(1));
  }
  counts.push_back(f.list()->countdown());
  EXPECT_EQ(counts, (std::vector<int>{3, 2, 1, 0}));

  // Typing in the editor re-parses at once: new rows, chips and colours.
  f.controller->updateTeleprompterSettings(std::nullopt, QStringLiteral("[Speaker 3]: new\n[All]: lines"));
  ASSERT_EQ(f.list()->rowCount(), 2);
  EXPECT_EQ(f.list()->chipText(0), QStringLiteral("\U0001F399\uFE0F SPEAKER 3 \u2022 SPEAKING NOW"));
}

TEST(TeleprompterOverlay, ProposedNamesNeverReplaceASavedScript) {
  auto list = [](std::initializer_list<const char*> names) {
    SavedScriptList out;
    for (const char* n : names) out.push_back({{QStringLiteral("name"), QString::fromUtf8(n)}, {QStringLiteral("text"), {}}});
    return out;
  };
  const struct {
    SavedScriptList saved;
    const char* proposal;
  } cases[] = {
      {list({}), "Script 1"},
      {list({"Script 1", "Script 2"}), "Script 3"},
      {list({"Script 2"}), "Script 3"},  // "Script 1" deleted: "Script 2" is taken
      {list({"Script 1"}), "Script 2"},
      {list({"Intro", "Script 3", "Script 4"}), "Script 5"},
      {list({"script 4", "Outro", "Script 5"}), "Script 4"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(TeleprompterOverlay::proposedScriptName(tc.saved), QString::fromUtf8(tc.proposal)) << tc.proposal;
  }
}

TEST(TeleprompterOverlay, EditorSavesLoadsAndDeletesScripts) {
  OverlayFixture f;
  f.show();
  click(f.overlay->editButton());
  OverlayEntry* sheetEntry = f.host()->topEntry();
  ASSERT_NE(sheetEntry, nullptr);
  auto* sheet = qobject_cast<ScriptEditorSheet*>(sheetEntry->content());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->field()->toPlainText(), f.controller->teleprompterRawText());
  EXPECT_TRUE(sheet->savedLabel()->isVisible());  // also with nothing saved
  EXPECT_TRUE(sheet->savedChips().isEmpty());

  // Every keystroke re-parses.
  sheet->field()->selectAll();
  QTest::keyClicks(sheet->field(), "[All]: hello");
  EXPECT_EQ(f.controller->teleprompterRawText(), QStringLiteral("[All]: hello"));
  EXPECT_EQ(f.list()->rowCount(), 1);

  auto saveAs = [&](std::optional<QString> typed, bool cancel = false) {
    click(sheet->saveChip());
    auto* dialog = qobject_cast<NameScriptDialog*>(f.host()->topEntry()->content());
    if (!dialog) return QString();
    const QString proposal = dialog->field()->text();
    EXPECT_TRUE(dialog->field()->edit()->hasFocus());
    if (typed) dialog->field()->setText(*typed);
    click(cancel ? dialog->cancelButton() : dialog->saveButton());
    QApplication::processEvents();
    return proposal;
  };
  EXPECT_EQ(saveAs(std::nullopt), QStringLiteral("Script 1"));
  f.controller->updateTeleprompterSettings(std::nullopt, QStringLiteral("[Guest 1]: second"));
  EXPECT_EQ(saveAs(std::nullopt), QStringLiteral("Script 2"));
  ASSERT_EQ(sheet->savedChips().size(), 2);
  EXPECT_EQ(sheet->savedChips()[1]->text(), QStringLiteral("Script 2"));

  // Cancel, a tap outside and Escape save nothing and leave the editor open.
  EXPECT_EQ(saveAs(QStringLiteral("ignored"), /*cancel=*/true), QStringLiteral("Script 3"));
  click(sheet->saveChip());
  QTest::keyClick(f.host()->topEntry(), Qt::Key_Escape);
  QApplication::processEvents();
  click(sheet->saveChip());
  QTest::mouseClick(f.host()->topEntry(), Qt::LeftButton, {}, QPoint(2, 2));
  QApplication::processEvents();
  EXPECT_EQ(f.controller->savedScripts().size(), 2u);
  EXPECT_EQ(f.host()->topEntry(), sheetEntry);

  // A chosen existing name replaces that entry.
  f.controller->updateTeleprompterSettings(std::nullopt, QStringLiteral("[Speaker 4]: replaced"));
  saveAs(QStringLiteral("Script 1"));
  ASSERT_EQ(f.controller->savedScripts().size(), 2u);
  EXPECT_EQ(f.controller->savedScripts()[0].at(QStringLiteral("text")), QStringLiteral("[Speaker 4]: replaced"));

  // Deleting the first leaves "Script 2"; the proposal skips it.
  click(sheet->deleteMark(0));
  QApplication::processEvents();
  ASSERT_EQ(sheet->savedChips().size(), 1);
  EXPECT_EQ(saveAs(std::nullopt), QStringLiteral("Script 3"));
  EXPECT_EQ(sheet->savedChips().size(), 2);

  // Tapping a chip loads it from its first line and the field follows.
  f.controller->selectCueIndex(0);
  click(sheet->savedChips()[0]);
  EXPECT_EQ(f.controller->teleprompterRawText(), QStringLiteral("[Guest 1]: second"));
  EXPECT_EQ(sheet->field()->toPlainText(), QStringLiteral("[Guest 1]: second"));
  EXPECT_EQ(f.controller->cueIndex(), 0);

  click(sheet->doneButton());
  QApplication::processEvents();
  EXPECT_EQ(f.host()->topEntry(), nullptr);
}

TEST(TeleprompterOverlay, Screenshots) {
  const QString dir = testenv::artefactDir("teleprompter");
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    OverlayFixture f(dark);
    f.controller->selectCueIndex(1);
    f.show();  // counting down
    f.window->grab().save(QStringLiteral("%1/countdown_%2.png").arg(dir, theme));
    for (int i = 0; i < 3; ++i) f.clock.tick(seconds(1));
    for (int i = 0; i < 20; ++i) f.clock.tick(kTick);
    testenv::spin(milliseconds(300));  // the row box's animation
    EXPECT_TRUE(f.window->grab().save(QStringLiteral("%1/playing_%2.png").arg(dir, theme)));
    click(f.overlay->playButton());
    f.controller->advanceToNextSpeakerCue();
    testenv::spin(milliseconds(300));
    EXPECT_TRUE(f.window->grab().save(QStringLiteral("%1/paused_%2.png").arg(dir, theme)));
    f.controller->saveCurrentScript(QStringLiteral("Morning show"));
    f.controller->saveCurrentScript(QStringLiteral("Interview"));
    click(f.overlay->editButton());
    EXPECT_TRUE(f.window->grab().save(QStringLiteral("%1/editor_%2.png").arg(dir, theme)));
    auto* sheet = qobject_cast<ScriptEditorSheet*>(f.host()->topEntry()->content());
    ASSERT_NE(sheet, nullptr);
    click(sheet->saveChip());
    auto* dialog = qobject_cast<NameScriptDialog*>(f.host()->topEntry()->content());
    ASSERT_NE(dialog, nullptr);
    // The dialog over the list is whole in grabs of the window, also while the list scrolls on beneath it.
    const QPoint probe = dialog->mapTo(f.window.get(), QPoint(dialog->width() / 2, 8));
    const QRgb surface = dark ? 0xFF23263A : 0xFFFFFFFF;
    EXPECT_EQ(f.window->grab().toImage().pixel(probe), surface);
    f.controller->toggleTeleprompterPlay();
    for (int i = 0; i < 3; ++i) f.clock.tick(kTick);
    QApplication::processEvents();
    EXPECT_EQ(f.window->screen()->grabWindow(f.window->winId()).toImage().pixel(probe), surface);
    const QImage shot = f.window->grab().toImage();
    EXPECT_EQ(shot.pixel(probe), surface);
    EXPECT_TRUE(shot.save(QStringLiteral("%1/name_dialog_%2.png").arg(dir, theme)));
  }
}

// Contrast measured on the painted card, over the studio backdrop: on the light theme's card the lines' white
// text against the lightest background of their row (the current row's box included), and in both themes every
// speaker chip's text against its fill. Rows before the current cue are dimmed on purpose and are left out.
TEST(TeleprompterOverlay, LinesAndChipsReadAtFourAndAHalfToOne) {
  const auto luminance = [](QRgb px) { return relativeLuminance(QColor::fromRgb(px)); };
  const auto ratio = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
  for (bool dark : {false, true}) {
    OverlayFixture f(dark);
    f.controller->updateTeleprompterSettings(16.0);  // more rows in view
    f.controller->selectCueIndex(1);
    f.show();
    for (int i = 0; i < 3; ++i) f.clock.tick(seconds(1));  // the countdown is over
    testenv::spin(milliseconds(300));                     // the row box's animation
    const QImage shot = f.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TeleprompterLineList* list = f.list();
    const QRect listArea(list->mapTo(f.window.get(), QPoint(0, 0)), list->size());
    int measuredRows = 0;
    for (int i = 1; i < list->rowCount(); ++i) {
      const QRectF row = list->rowRect(i).translated(listArea.topLeft());
      if (!QRectF(listArea).contains(row)) continue;
      ++measuredRows;
      const QRectF chip = list->chipRect(i).translated(listArea.topLeft());
      const std::string where = (dark ? "dark, row " : "light, row ") + std::to_string(i);
      // The line: its brightest pixel (white text) against the lightest pixel of the row's own background, a
      // band inside its box above the text.
      double text = 0, background = 0;
      for (int y = int(row.top()) + 10; y < int(row.bottom()) - 4; ++y) {
        for (int x = int(row.left()) + 14; x < int(row.right()) - 14; ++x) {
          if (chip.adjusted(-1, -1, 9, 1).contains(QPointF(x + 0.5, y + 0.5))) continue;
          text = std::max(text, luminance(shot.pixel(x, y)));
        }
      }
      for (int y = int(row.top()) + 3; y < int(row.top()) + 6; ++y) {
        for (int x = int(row.left()) + 12; x < int(row.right()) - 12; ++x) {
          background = std::max(background, luminance(shot.pixel(x, y)));
        }
      }
      // The dark card keeps its look; its lines are measured on the light one.
      if (!dark) EXPECT_GE(ratio(text, background), 4.5) << where;
      // The chip: its fill (beside its left edge, inside the border) against the pixel of its text that
      // stands out most from it (past the current chip's microphone).
      const double fill = luminance(shot.pixel(int(chip.left()) + 3, int(chip.center().y())));
      double far = fill;
      for (int y = int(chip.top()) + 3; y < int(chip.bottom()) - 3; ++y) {
        for (int x = int(chip.left() + chip.width() * 0.4); x < int(chip.right()) - 8; ++x) {
          const double l = luminance(shot.pixel(x, y));
          if (std::abs(l - fill) > std::abs(far - fill)) far = l;
        }
      }
      EXPECT_GE(ratio(far, fill), 4.5) << where << " chip " << list->chipText(i).toStdString();
    }
    EXPECT_GE(measuredRows, 2) << dark;
  }
}

TEST(TeleprompterInTheStudio, ThePillOpensTheOverlayAndTheRecordedStageNeverShowsIt) {
  uitest::StudioFixture f({1280, 720});
  MainColumn* column = f.screen->mainColumn();
  const QImage before = captureStage(f.screen->stageKey(), 1.0);
  ASSERT_FALSE(before.isNull());

  click(column->teleprompterPill());
  auto* overlay = qobject_cast<TeleprompterOverlay*>(column->teleprompterOverlay());
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isVisibleTo(f.screen));
  EXPECT_EQ(overlay->height(), TeleprompterOverlay::kHeight);
  f.controller->toggleTeleprompterPlay();  // playing at once, without waiting for the countdown
  QApplication::processEvents();
  EXPECT_TRUE(overlay->autoScrolling());

  // The overlay lies outside the stage's boundary, and a recorded frame is the same with it open.
  EXPECT_FALSE(f.screen->stage()->boundary()->isAncestorOf(overlay));
  EXPECT_EQ(uitest::differingPixels(captureStage(f.screen->stageKey(), 1.0), before), 0);

  click(overlay->closeButton());
  EXPECT_FALSE(overlay->autoScrolling());
  EXPECT_TRUE(column->teleprompterPill()->isVisibleTo(f.screen));
}

TEST(TeleprompterInTheStudio, Screenshots) {
  const QString dir = testenv::artefactDir("teleprompter");
  for (bool dark : {false, true}) {
    uitest::StudioFixture f({1280, 720}, dark);
    click(f.screen->mainColumn()->teleprompterPill());
    f.controller->toggleTeleprompterPlay();
    testenv::spin(std::chrono::milliseconds(600));  // scrolled into view, a few scroll steps
    EXPECT_TRUE(f.window->grab().save(QStringLiteral("%1/studio_%2.png").arg(dir, dark ? "dark" : "light")));
  }
}

// ---- keys and screen readers ----------------------------------------------------------------------------

// The rows are painted: a screen reader reads the line being spoken now, with its speaker, and hears it move.
TEST(TeleprompterReaders, TheCurrentLineIsReadAndFollowsTheCue) {
  OverlayFixture f;
  f.show();
  const auto& lines = f.controller->teleprompterScript().lines;
  ASSERT_GE(lines.size(), 3u);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.list());
  ASSERT_NE(list, nullptr);
  for (int cue : {0, 2, 1}) {
    f.controller->selectCueIndex(cue);
    QApplication::processEvents();
    EXPECT_EQ(list->text(QAccessible::Name), lines[size_t(cue)].speakerLabel + ": " + lines[size_t(cue)].text);
  }
  f.controller->updateTeleprompterSettings(std::nullopt, QStringLiteral("[Speaker 3]: the only line"));
  QApplication::processEvents();
  EXPECT_EQ(list->text(QAccessible::Name), "Speaker 3: the only line");
}

// In the script editor Tab and Shift+Tab move focus on and back, as in every other field; no tab is typed.
TEST(TeleprompterKeys, TabLeavesTheScriptField) {
  OverlayFixture f;
  f.show();
  click(f.overlay->editButton());
  auto* sheet = qobject_cast<ScriptEditorSheet*>(f.host()->topEntry()->content());
  ASSERT_NE(sheet, nullptr);
  const QString before = sheet->field()->toPlainText();
  sheet->field()->setFocus(Qt::TabFocusReason);
  sheet->field()->moveCursor(QTextCursor::Start);
  QTest::keyClick(sheet->field(), Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_FALSE(sheet->field()->hasFocus());
  EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(sheet->field()->toPlainText(), before);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_TRUE(sheet->field()->hasFocus());
  QTest::keyClick(sheet->field(), Qt::Key_Backtab, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_FALSE(sheet->field()->hasFocus());
  EXPECT_EQ(sheet->field()->toPlainText(), before);
}
