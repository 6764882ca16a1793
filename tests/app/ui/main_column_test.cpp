#include <cmath>
#include <optional>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app/ui/kit/global_key.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/studio_sheets.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/feature_carousel.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/teleprompter_overlay.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using namespace std::chrono_literals;

TEST(MainColumn, ClockText) {
  struct Case {
    std::chrono::seconds elapsed;
    const char* text;
  };
  for (const Case& c : {Case{0s, "00:00"}, Case{9min + 59s, "09:59"}, Case{1h, "00:00"}, Case{1h + 2min + 5s, "02:05"},
                        Case{59min + 59s, "59:59"}}) {
    EXPECT_EQ(MainColumn::_fmt(c.elapsed), c.text) << c.elapsed.count();
  }
}

TEST(MainColumn, StageWidthRule) {
  struct Case {
    double height;
    StudioAspectRatio ratio;
    double width;
  };
  const auto landscape = StudioAspectRatio::landscape16x9, vertical = StudioAspectRatio::vertical9x16;
  for (const Case& c : {Case{640, landscape, 500 * 16.0 / 9.0}, Case{640, vertical, 281.25},
                        Case{300, landscape, 220 * 16.0 / 9.0}, Case{100, vertical, 220 * 0.5625},
                        Case{5000, landscape, 4000 * 16.0 / 9.0}, Case{9000, vertical, 4000 * 0.5625}}) {
    EXPECT_DOUBLE_EQ(MainColumn::maxStageWidth(c.height, true, c.ratio), c.width) << c.height;
  }
  EXPECT_NEAR(MainColumn::maxStageWidth(640, true, landscape), 888.9, 0.05);
  EXPECT_TRUE(std::isinf(MainColumn::maxStageWidth(640, false, landscape)));
}

// The whole stage card and room for its shadow below it lie inside the column's visible area, in both layouts
// (the narrow one with the carousel above the stage), both shapes, with and without the offline banner; where nothing else limits it, the wide stage has exactly the
// rule's width. (The stage used to sit in a box of a fixed height worked out for 640 of width, so wider stages
// were cut off and pushed down.)
TEST(MainColumn, WholeStageAndItsShadowStayInView) {
  uitest::StudioFixture f({1280, 720});
  const QSize sizes[] = {{1280, 720}, {1600, 1000}, {1920, 1080}, {2560, 1440}, {1024, 600},
                         {980, 560},  {800, 600},   {600, 900},   {700, 1400},  {1200, 560}};
  for (StudioAspectRatio ratio : {StudioAspectRatio::landscape16x9, StudioAspectRatio::vertical9x16}) {
    f.controller->setAspectRatio(ratio);
    for (bool offline : {false, true}) {
      f.offline = offline;
      f.apply();
      for (const QSize& size : sizes) {
        f.resize(size);
        MainColumn* column = f.screen->mainColumn();
        StageView* stage = f.screen->stage();
        const QRect viewport = column->viewport()->rect();
        const QRect card(stage->mapTo(column->viewport(), QPoint(0, 0)), stage->size());
        SCOPED_TRACE(QString("%1x%2 %3 offline=%4")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(ratio == StudioAspectRatio::landscape16x9 ? "16:9" : "9:16")
                         .arg(offline)
                         .toStdString());
        EXPECT_EQ(column->verticalScrollBar()->value(), 0);
        EXPECT_TRUE(viewport.contains(card)) << card.x() << "," << card.y() << " " << card.width() << "x"
                                             << card.height() << " in " << viewport.height();
        EXPECT_LE(card.bottom() + MainColumn::kShadowRoom, viewport.height());
        // Not degenerate: the tightest size here, 800x600 narrow with the carousel and the banner, leaves 148.
        EXPECT_GE(std::max(card.width(), card.height()), 140);
        // The card keeps its shape: its box of the stage's aspect within 8 of padding on every side.
        const double aspect = ratio == StudioAspectRatio::landscape16x9 ? 16.0 / 9.0 : 9.0 / 16.0;
        EXPECT_NEAR((card.width() - 16) / aspect + 16, card.height(), 1.0);
        if (f.screen->isWide()) {
          // Never wider than the rule; exactly as wide where the rule's own lower clamp and the banner leave
          // the stage room (in a very short window the clamped stage would not fit, and it stays smaller).
          const double rule = std::min(MainColumn::maxStageWidth(viewport.height(), true, ratio), viewport.width() - 32.0);
          EXPECT_LE(card.width(), rule + 1);
          if (!offline && viewport.height() - 140 >= 220) {
            EXPECT_NEAR(card.width(), rule, 1.0);
          }
        }
      }
    }
  }
}

// Only in a truly tiny window does the stage stop shrinking: it keeps its smallest card and the column scrolls
// past the carousel to it, where the whole card and its shadow room come into view.
TEST(MainColumn, ATinyWindowScrollsToTheStageRatherThanShrinkingIt) {
  uitest::StudioFixture f({800, 480});
  MainColumn* column = f.screen->mainColumn();
  ASSERT_FALSE(f.screen->isWide());
  for (StudioAspectRatio ratio : {StudioAspectRatio::landscape16x9, StudioAspectRatio::vertical9x16}) {
    f.controller->setAspectRatio(ratio);
    QApplication::processEvents();
    StageView* stage = f.screen->stage();
    EXPECT_NEAR(stage->height(), MainColumn::kMinFittedCardHeight, 1.0);
    QScrollBar* bar = column->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const QRect card(stage->mapTo(column->viewport(), QPoint(0, 0)), stage->size());
    EXPECT_TRUE(column->viewport()->rect().contains(card));
    EXPECT_LE(card.bottom() + MainColumn::kShadowRoom, column->viewport()->height());
    bar->setValue(0);
  }
}

// In the real narrow studio the carousel stands 6 above the stage, and each card, clicked where it is drawn,
// opens its own sheet: the panels and shape sheets showing the current choice, the design sheet on its tab.
TEST(MainColumn, CarouselCardsOpenTheirSheetsInTheNarrowStudio) {
  uitest::StudioFixture f({700, 1000});
  f.controller->setPanelCount(3);
  auto* carousel = qobject_cast<FeatureCarousel*>(f.screen->slot("carousel"));
  ASSERT_NE(carousel, nullptr);
  ASSERT_TRUE(carousel->isVisible());
  EXPECT_EQ(carousel->height(), 100);
  EXPECT_EQ(f.screen->stage()->y(), carousel->geometry().bottom() + 1 + 6);

  struct Case {
    int card;
    const char* title;  // of the option sheet; none for the design sheet
    int selectedTile;
    std::optional<DesignTab> tab;
  };
  for (const Case& c : {Case{0, "How many people?", 2, {}}, Case{1, "Video shape", 0, {}},
                        Case{4, nullptr, -1, DesignTab::backgrounds}, Case{2, nullptr, -1, DesignTab::lowerThirds},
                        Case{3, nullptr, -1, DesignTab::lighting}}) {
    SCOPED_TRACE(c.card);
    const FeatureCard* card = carousel->cards()[size_t(c.card)];
    QTest::mouseClick(carousel, Qt::LeftButton, {}, card->pos() + card->cardRect().center().toPoint());
    OverlayEntry* entry = f.overlay->topEntry();
    ASSERT_NE(entry, nullptr);
    if (c.title) {
      auto* sheet = qobject_cast<OptionSheet*>(entry->content());
      ASSERT_NE(sheet, nullptr);
      EXPECT_EQ(sheet->title(), c.title);
      for (int i = 0; i < sheet->tiles().size(); ++i) EXPECT_EQ(sheet->tiles()[i]->spec().selected, i == c.selectedTile);
    } else {
      EXPECT_EQ(entry->content()->objectName(), "designSheet");
      auto* panel = entry->content()->findChild<DesignPanel*>();
      ASSERT_NE(panel, nullptr);
      EXPECT_TRUE(panel->inSheet());
      EXPECT_EQ(panel->tab(), *c.tab);
      // Built before the sheet joins the dark window, the names and titles still show in the dark look's text
      // colour (they were dark on dark).
      if (*c.tab == DesignTab::lowerThirds) {
        auto* field = panel->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(testenv::waitUntil([&] { return field->isVisible(); }, 2s));
        EXPECT_EQ(field->palette().color(QPalette::Text), LvPalette::dark().text);
      }
    }
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(f.overlay->topEntry(), nullptr);
    // The tapped card slides to the centre.
    EXPECT_TRUE(testenv::waitUntil([&] { return carousel->page() == double(c.card); }, 1s));
  }
}

// A plain wheel step over the carousel is left to the column (a short window needs it to scroll to the stage);
// a sideways step, or Shift with the wheel, pages the strip.
TEST(MainColumn, WheelOverTheCarouselScrollsTheColumnSidewaysPagesIt) {
  uitest::StudioFixture f({600, 560});
  auto* carousel = qobject_cast<FeatureCarousel*>(f.screen->slot("carousel"));
  ASSERT_NE(carousel, nullptr);
  const QPointF at(carousel->width() / 2.0, 50);
  auto wheel = [&](QPoint delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(at, carousel->mapToGlobal(at), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(carousel, &event);
    return event.isAccepted();
  };
  // Left unaccepted, a wheel event from the window system goes on to the parents: the column scrolls.
  EXPECT_FALSE(wheel({0, -120}));
  EXPECT_EQ(carousel->page(), 2.0);
  EXPECT_TRUE(wheel({-120, 0}));
  EXPECT_TRUE(testenv::waitUntil([&] { return carousel->page() == 3.0; }, 1s));
  EXPECT_TRUE(wheel({0, 120}, Qt::ShiftModifier));
  EXPECT_TRUE(testenv::waitUntil([&] { return carousel->page() == 2.0; }, 1s));
}

TEST(MainColumn, LastRecordingCaptionsAndClockFollowTheState) {
  uitest::StudioFixture f({1280, 720});
  MainColumn* column = f.screen->mainColumn();
  auto shown = [&](QWidget* w) { return w->isVisibleTo(f.screen); };
  EXPECT_FALSE(shown(column->lastRecordingCard()));
  f.canAddCaptions = true;  // no summary: no captions offer either
  f.apply();
  EXPECT_FALSE(shown(column->captionsPill()));

  f.summary = QStringLiteral("Last recording · 3s · saved to /videos/Lumenvale/lumenvale_1.mp4");
  f.apply();
  EXPECT_TRUE(shown(column->lastRecordingCard()));
  EXPECT_EQ(column->lastRecordingText()->text(), *f.summary);
  EXPECT_TRUE(shown(column->captionsPill()));
  EXPECT_EQ(column->captionsPill()->params().label, "Add captions to this recording");
  EXPECT_FALSE(shown(column->recordingClock()));
  // The pill sits 8 below the card, the card 10 below what precedes it.
  EXPECT_EQ(column->captionsPill()->y(), column->lastRecordingCard()->geometry().bottom() + 1 + 8);

  QTest::mouseClick(column->shareButton(), Qt::LeftButton);
  EXPECT_EQ(f.shares, 1);
  QTest::mouseClick(column->captionsPill(), Qt::LeftButton);
  ASSERT_EQ(f.captionContexts.size(), 1u);
  EXPECT_NE(f.captionContexts[0], nullptr);

  f.controller->startRecording();
  EXPECT_FALSE(shown(column->lastRecordingCard()));
  EXPECT_FALSE(shown(column->captionsPill()));
  EXPECT_TRUE(shown(column->recordingClock()));
  EXPECT_EQ(column->recordingClock()->text(), QStringLiteral("● Recording  00:00"));

  f.controller->markRecordingStopped();
  EXPECT_TRUE(shown(column->lastRecordingCard()));
  EXPECT_FALSE(shown(column->recordingClock()));

  f.canAddCaptions = false;
  f.apply();
  EXPECT_FALSE(shown(column->captionsPill()));
}

TEST(MainColumn, CarouselOnlyNarrowAndTheTeleprompterPlace) {
  uitest::StudioFixture f({1280, 720});
  for (int width : {1280, 700}) {
    f.resize({width, 800});
    EXPECT_EQ(f.screen->slot("carousel")->isVisibleTo(f.screen), !f.screen->isWide()) << width;
  }
  MainColumn* column = f.screen->mainColumn();
  EXPECT_TRUE(column->teleprompterPill()->isVisibleTo(f.screen));
  EXPECT_EQ(column->teleprompterPill()->params().label, "Teleprompter");
  EXPECT_EQ(column->teleprompterPill()->height(), 54);
  EXPECT_FALSE(column->teleprompterHolder()->isVisibleTo(f.screen));
  // The key stays on the overlay's place, so scrolling to it finds it once it is shown.
  EXPECT_EQ(f.screen->teleprompterKey()->currentWidget(), column->teleprompterHolder());
  // The pill sits 10 below the stage.
  EXPECT_EQ(column->teleprompterPill()->y(), f.screen->stage()->geometry().bottom() + 1 + 10);
}

// A target below the view comes up until its bottom (and the column's padding) is at the bottom of the view;
// one above it comes down until its top is at the top; one in view stays where it is.
TEST(MainColumn, ScrollIntoViewMovesTheLeastThatShowsTheTarget) {
  uitest::StudioFixture f({600, 700});
  f.summary = QStringLiteral("Last recording · 3s · saved to /videos/Lumenvale/lumenvale_1.mp4");
  f.canAddCaptions = true;
  f.apply();
  MainColumn* column = f.screen->mainColumn();
  QScrollBar* bar = column->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);  // the column is taller than its space
  auto shown = [&](QWidget* w) { return QRect(w->mapTo(column->viewport(), QPoint(0, 0)), w->size()); };
  column->scrollIntoView(column->captionsPill());
  ASSERT_TRUE(testenv::waitUntil([&] { return bar->value() == bar->maximum(); }, 2s));
  EXPECT_TRUE(column->viewport()->rect().contains(shown(column->captionsPill())));
  EXPECT_EQ(shown(column->captionsPill()).bottom() + 1 + MainColumn::kBottomPadding, column->viewport()->height());

  column->scrollIntoView(column->lastRecordingCard());  // already in view
  QTest::qWait(50);
  EXPECT_EQ(bar->value(), bar->maximum());

  QWidget* stage = f.screen->stage();
  column->scrollIntoView(stage);
  ASSERT_TRUE(testenv::waitUntil([&] { return shown(stage).top() == 0; }, 2s)) << shown(stage).top();
}

// Opening the teleprompter brings the whole overlay into view, its "Next Speaker" button included, with the
// least scroll: the stage above keeps as much of itself in view as fits. (It used to stop where the stage was
// still whole, so at 1280x720 only 38 of the current line's 252 pixels showed above the dock and "Next Speaker"
// was off screen.) A window tall enough for both does not scroll at all.
TEST(MainColumn, OpeningTheTeleprompterShowsTheWholeOverlayWithTheLeastScroll) {
  for (QSize size : {QSize(1280, 720), QSize(900, 650), QSize(620, 700), QSize(1280, 1200)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    uitest::StudioFixture f(size);
    MainColumn* column = f.screen->mainColumn();
    QScrollBar* bar = column->verticalScrollBar();
    bar->setValue(0);
    f.screen->_toggleTeleprompter();
    QApplication::processEvents();
    ASSERT_TRUE(column->teleprompterHolder()->isVisible());
    // Until the scroll has run its course (it animates for 400 ms).
    int last = -1;
    for (int settled = 0; settled < 3;) {
      QTest::qWait(200);
      settled = bar->value() == last ? settled + 1 : 0;
      last = bar->value();
    }
    QWidget* viewport = column->viewport();
    auto shown = [&](QWidget* w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };
    auto* overlay = qobject_cast<TeleprompterOverlay*>(column->teleprompterOverlay());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(viewport->rect().contains(shown(overlay))) << shown(overlay).bottom() << " in " << viewport->height();
    EXPECT_TRUE(viewport->rect().contains(shown(overlay->nextSpeakerButton())));
    TeleprompterLineList* lines = overlay->lineList();
    const QRect current = lines->rowRect(0).toAlignedRect().translated(lines->mapTo(viewport, QPoint(0, 0)));
    EXPECT_TRUE(viewport->rect().contains(current))
        << current.intersected(viewport->rect()).height() << " of the current line's " << current.height() << " shown";
    // The least scroll: the overlay's place ends at the bottom of the view with the column's bottom padding
    // under it, as much of that as fits.
    QWidget* holder = column->teleprompterHolder();
    const int holderTop = holder->mapTo(column->content(), QPoint(0, 0)).y();
    const int end = std::min(holderTop + holder->height() + MainColumn::kBottomPadding, holderTop + viewport->height());
    EXPECT_EQ(bar->value(), std::max(0, end - viewport->height()));
    // What fits of the stage is still shown above it (the stage ends 10 above the overlay's place).
    if (shown(holder).top() > 10) {
      EXPECT_EQ(shown(f.screen->stage()).intersected(viewport->rect()).bottom(), shown(f.screen->stage()).bottom());
    }
    if (size == QSize(1280, 720)) {
      EXPECT_GT(bar->value(), 0);
      f.screen->window()->grab().save(testenv::artefactDir("main_column") + "/teleprompter_open_1280x720.png");
    } else if (size == QSize(1280, 1200)) {
      EXPECT_EQ(bar->value(), 0);
    }
  }
}
