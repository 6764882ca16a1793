/*
 * Drives the design panel with clicks, typing, keys, wheel turns, drags and accessible actions,
 * and reads the effect both from the StudioController and from the panel's widgets. Input travels
 * from a widget to the controller and comes back as the widgets' new state; some tests change the
 * controller first to check the way back alone. PanelFixture puts a bare panel on a host window,
 * while StudioFixture brings up a whole studio, where the sheet or side column decides the panel's
 * size. Pending events have to be processed before geometry is read, or the old layout is
 * measured.
 */
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/sideways_scroll.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/glass.h"
#include "support/test_env.h"
#include "studio_fixture.h"
#include "ui_test_support.h"

using namespace app;
using M = VirtualBackgroundMode;

namespace {

// Member order matters: controller is declared before host, so host and the panel it owns as a Qt
// child are destroyed first, while the controller the panel points to still exists. The panel
// pointer itself owns nothing.
struct PanelFixture {
  PanelFixture(DesignTab tab, bool inSheet, bool dark = true) {
    host.reset(uitest::themedHost(dark, {inSheet ? 440 : 380, 1400}));
    panel = new DesignPanel(&controller, tab, inSheet, host.get());
    layout();
    host->show();
  }
  void layout() {
    // The margin of 14 on both sides leaves the panel 440 - 28 = 412 wide in the sheet and 380 -
    // 28 = 352 in the column.
    const int w = host->width() - 28;
    // heightForWidth gives -1 for a widget whose height does not depend on its width; the size
    // hint is used then. The events processed afterwards let child layouts settle before a test
    // reads positions.
    panel->setGeometry(14, 14, w, panel->heightForWidth(w) > 0 ? panel->heightForWidth(w) : panel->sizeHint().height());
    QApplication::processEvents();
  }
  void tapTab(DesignTab tab) {
    QWidget* bar = panel->tabBar();
    // Clicks the middle of one of three equal segments: on a bar 300 wide, tab 1 is hit at 300 *
    // 1.5 / 3 = 150. This needs the enum values to run from 0 to 2 in the order the tabs stand on
    // the bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * (int(tab) + 0.5) / 3), bar->height() / 2));
  }
  StudioController controller;
  std::unique_ptr<QWidget> host;
  DesignPanel* panel = nullptr;
};

}  // namespace

TEST(DesignTab, TextFormAndLabels) {
  // The screenshot test cuts the ten characters of "DesignTab." off this text to name its files,
  // so a new prefix has to be changed there too.
  EXPECT_EQ(toString(DesignTab::lowerThirds), "DesignTab.lowerThirds");
  EXPECT_EQ(toString(DesignTab::lighting), "DesignTab.lighting");
  EXPECT_EQ(toString(DesignTab::backgrounds), "DesignTab.backgrounds");
  EXPECT_EQ(DesignPanel::tabLabel(DesignTab::lowerThirds), "Lower Thirds");
  EXPECT_EQ(DesignPanel::tabLabel(DesignTab::lighting), "Beauty & Light");
  EXPECT_EQ(DesignPanel::tabLabel(DesignTab::backgrounds), "Bg & Blur");
}

TEST(DesignPanel, OpensOnTheFirstTabAndOnlyTapsMoveIt) {
  PanelFixture f(DesignTab::backgrounds, true);
  // Collects the visibility of all three pages in tab order. Comparing the whole list proves that
  // the other two pages are hidden, not just that the wanted one is shown.
  const auto shown = [&] {
    std::vector<bool> v;
    for (DesignTab t : {DesignTab::lowerThirds, DesignTab::lighting, DesignTab::backgrounds})
      v.push_back(f.panel->page(t)->isVisible());
    return v;
  };
  EXPECT_EQ(f.panel->tab(), DesignTab::backgrounds);
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, true}));
  f.controller.setVirtualBackground(M::meadow);  // a change of the studio leaves the tab alone
  EXPECT_EQ(f.panel->tab(), DesignTab::backgrounds);
  f.tapTab(DesignTab::lowerThirds);
  EXPECT_EQ(f.panel->tab(), DesignTab::lowerThirds);
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false}));
  f.tapTab(DesignTab::lighting);
  EXPECT_EQ(shown(), (std::vector<bool>{false, true, false}));
}

TEST(DesignPanel, SlidersReachTheLightingOneValueEach) {
  PanelFixture f(DesignTab::lighting, false);
  const auto& sliders = f.panel->sliders();
  ASSERT_EQ(sliders.size(), 5u);
  using Field = double LightingSettings::*;
  // The pointer to member names the one lighting value each slider may move, so a single loop can
  // check it and then the rest of the struct.
  const struct {
    QString label;
    double min, max;
    Field field;
  } expected[5] = {{"Soft look", 0, 1, &LightingSettings::beautySmoothing},
                   {"Brightness", -0.5, 0.5, &LightingSettings::brightness},
                   {"Contrast", 0.5, 1.5, &LightingSettings::contrast},
                   {"Warmth", -0.5, 0.5, &LightingSettings::warmth},
                   {"Exposure", -0.5, 0.5, &LightingSettings::exposure}};
  for (size_t i = 0; i < 5; ++i) {
    const LightingSlider& s = sliders[i];
    EXPECT_EQ(s.label, expected[i].label);
    const LightingSettings before = f.controller.lighting();
    // Presses at four fifths of the width, towards the upper end of the range, so the value moves
    // well away from where it started.
    const int x = int(s.slider->width() * 0.8);
    QTest::mousePress(s.slider, Qt::LeftButton, {}, QPoint(x, s.slider->height() / 2));
    QTest::mouseRelease(s.slider, Qt::LeftButton, {}, QPoint(x, s.slider->height() / 2));
    const double want = s.slider->valueAt(x);
    // The expected value comes from the slider's own mapping, so this bound checks that mapping
    // separately. For brightness the value must be above -0.5 + 0.6 * 1 = 0.1.
    EXPECT_GT(want, expected[i].min + 0.6 * (expected[i].max - expected[i].min)) << i;
    LightingSettings after = f.controller.lighting();
    EXPECT_DOUBLE_EQ(after.*expected[i].field, want) << i;
    // With the moved value put back, comparing the whole structs covers every other field,
    // including the beauty switch and the background.
    after.*expected[i].field = before.*expected[i].field;  // nothing else moved
    EXPECT_EQ(after, before) << i;
    EXPECT_EQ(s.valueLabel->text(), DesignPanel::valueText(want)) << i;
  }
  EXPECT_EQ(DesignPanel::valueText(1), "1.00");
  EXPECT_EQ(DesignPanel::valueText(-0.5), "-0.50");
  // A value set elsewhere outside the range shows as it is, with the knob clamped to the end.
  f.controller.updateLighting(std::nullopt, std::nullopt, 2.0, std::nullopt, std::nullopt);
  EXPECT_EQ(sliders[2].valueLabel->text(), "2.00");
  EXPECT_EQ(sliders[2].slider->value(), 1.5);

  // Reset keeps the beauty switch and the background, and puts the five values back.
  QTest::mouseClick(f.panel->beautySwitch(), Qt::LeftButton);
  f.controller.setVirtualBackground(M::newsDesk);
  QTest::mouseClick(f.panel->resetButton(), Qt::LeftButton);
  const LightingSettings reset = f.controller.lighting();
  EXPECT_TRUE(reset.beautyEnabled);
  EXPECT_EQ(reset.backgroundMode, M::newsDesk);
  // The neutral contrast is 1 while brightness, warmth and exposure rest at 0, and the soft look
  // goes back to 0.65 rather than to zero.
  EXPECT_EQ(reset, (LightingSettings{true, 0.65, 0, 1, 0, 0, M::newsDesk}));
  EXPECT_EQ(sliders[2].valueLabel->text(), "1.00");
}

TEST(DesignPanel, TemplateCardsInBothLayoutsSelectTheTemplate) {
  for (bool inSheet : {false, true}) {
    PanelFixture f(DesignTab::lowerThirds, inSheet);
    const auto& cards = f.panel->templateCards();
    // Seventeen cards, two to a row, fill eight rows and half of a ninth; this is where the nine
    // rows of the column layout come from.
    ASSERT_EQ(cards.size(), 17u);
    EXPECT_EQ(cards.front()->preset().id, LowerThirdTemplateId::cleanMinimal);
    EXPECT_EQ(cards.back()->preset().id, LowerThirdTemplateId::goldSeal);
    if (inSheet) {
      EXPECT_TRUE(qobject_cast<QScrollArea*>(f.panel->templateStrip()));
      EXPECT_EQ(f.panel->templateStrip()->height(), 128);
      // Cards in the strip are 112 wide with a gap of 10, so the second starts at 122 and is as
      // tall as the strip.
      EXPECT_EQ(cards[1]->geometry(), QRect(122, 0, 112, 128));
    } else {
      EXPECT_TRUE(dynamic_cast<RatioGrid*>(f.panel->templateStrip()));
      EXPECT_EQ(cards[1]->x() - cards[0]->x(), cards[0]->width() + 10);
      EXPECT_NEAR(double(cards[0]->width()) / cards[0]->height(), 1.35, 0.02);
      const double cell = (f.panel->templateStrip()->width() - 10) / 2.0;  // nine rows, all shown
      // Nine rows of cards and eight gaps of 10. A grid 352 wide would have cells of 171, rows of
      // about 126.7 and a total height of 1220.
      EXPECT_NEAR(f.panel->templateStrip()->height(), 9 * cell / 1.35 + 8 * 10, 1.5);
    }
    EXPECT_TRUE(cards[0]->selected());
    // QTest delivers the click straight to the card, so it also works in the sheet, where the
    // sixth card starts at 5 * 122 = 610, beyond the visible part of the strip.
    QTest::mouseClick(cards[5], Qt::LeftButton);
    EXPECT_EQ(f.controller.lowerThirdTemplate(), LowerThirdTemplateId::podcastPill);
    EXPECT_TRUE(cards[5]->selected());
    EXPECT_FALSE(cards[0]->selected());
    QTest::mouseClick(f.panel->showAllSwitch(), Qt::LeftButton);
    EXPECT_FALSE(f.controller.showLowerThirds());
  }
}

TEST(DesignPanel, BrandDotsSetAndClearTheBrandColour) {
  PanelFixture f(DesignTab::lowerThirds, false);
  const auto& dots = f.panel->brandDots();
  ASSERT_EQ(dots.size(), 10u);
  // The first dot stands for no brand colour, an empty optional, which is different from any
  // colour value. Choosing it is how a colour is cleared.
  EXPECT_EQ(dots[0]->choice(), std::nullopt);
  // The alpha byte belongs to the value compared, so the controller must store the opaque colour
  // and not just its red, green and blue.
  EXPECT_EQ(dots[5]->choice(), std::optional<QRgb>(0xFFEF4444));
  EXPECT_TRUE(dots[0]->selected());
  QTest::mouseClick(dots[5], Qt::LeftButton);
  EXPECT_EQ(f.controller.brandColor(), std::optional<QRgb>(0xFFEF4444));
  EXPECT_TRUE(dots[5]->selected());
  EXPECT_FALSE(dots[0]->selected());
  QTest::mouseClick(dots[0], Qt::LeftButton);
  EXPECT_EQ(f.controller.brandColor(), std::nullopt);
  EXPECT_TRUE(dots[0]->selected());
}

TEST(DesignPanel, OneEditorPerPanelOnStageKeepingWhatIsTyped) {
  PanelFixture f(DesignTab::lowerThirds, false);
  const auto names = [&] {
    QStringList out;
    for (QWidget* e : f.panel->participantEditors()) out << e->objectName();
    return out;
  };
  EXPECT_EQ(names(), (QStringList{"pe0", "pe1"}));
  f.controller.setPanelCount(3);
  EXPECT_EQ(names(), (QStringList{"pe0", "pe1", "pe2"}));
  f.controller.setPanelCount(4);
  // Going up to four and back leaves the extra participants in the controller. The editors
  // therefore have to follow the panel count and not the length of the participant list.
  f.controller.setPanelCount(2);  // four participants, two on stage
  ASSERT_EQ(f.controller.participants().size(), 4u);
  EXPECT_EQ(names(), (QStringList{"pe0", "pe1"}));

  // The pointer is kept to compare after typing. Each key changes the participant in the
  // controller; if the panel answered by building new editors, the field would vanish under the
  // user in the middle of a word.
  QWidget* editor = f.panel->participantEditors()[1];
  // Fields are found by their order in the editor, name first and title second, so a line edit
  // placed before them would shift both lookups.
  QLineEdit* name = editor->findChildren<QLineEdit*>()[0];
  name->selectAll();
  QTest::keyClicks(name, "Ada L");
  EXPECT_EQ(f.controller.participants()[1].name(), "Ada L");
  EXPECT_EQ(f.panel->participantEditors()[1], editor);
  EXPECT_EQ(name->text(), "Ada L");
  QLineEdit* title = editor->findChildren<QLineEdit*>()[1];
  title->selectAll();
  QTest::keyClicks(title, "Producer");
  EXPECT_EQ(f.controller.participants()[1].title(), "Producer");
  Switch* show = editor->findChildren<Switch*>()[0];
  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_FALSE(f.controller.participants()[1].showLowerThird());
}

TEST(DesignPanel, BackgroundTilesByCategoryWithoutPhotos) {
  PanelFixture f(DesignTab::backgrounds, false);
  const auto& tiles = f.panel->backgroundTiles();
  ASSERT_EQ(tiles.size(), 14u);
  // A tile's index is its mode's number, so tile 7 below is the meadow. A new mode outside the
  // photo category has to continue this numbering or the test needs another mapping.
  for (size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(tiles[i]->mode(), M(i)) << i;  // modes 0-13, in order
  EXPECT_NEAR(double(tiles[0]->width()) / tiles[0]->height(), 0.95, 0.02);
  EXPECT_TRUE(tiles[0]->selected());
  QTest::mouseClick(tiles[7], Qt::LeftButton);
  EXPECT_EQ(f.controller.lighting().backgroundMode, M::meadow);
  EXPECT_TRUE(tiles[7]->selected());
  EXPECT_FALSE(tiles[0]->selected());
  // The picture tiles ask for their pictures 360 physical pixels wide.
  BackgroundArt::clearPictureCache();
  const int before = BackgroundArt::decodeCount();
  f.panel->grab();
  BackgroundArt::decodedPicture("assets/bg-nature.jpg", 360);
  BackgroundArt::decodedPicture("assets/bg-podcast-studio.jpg", 360);
  // Two decodes for the two picture tiles, and none for the two explicit calls, which must find
  // the same width in the cache. Tiles asking for another width would bring the count to four.
  EXPECT_EQ(BackgroundArt::decodeCount(), before + 2);
}

// Every tab is exactly as tall as its content at every width the panel takes (the side column's 352 and the
// sheet's widths up to 608): what the panel's height for a width promises is where its last item ends, the
// tiles keep their shape, and each slider sits right under its label.
TEST(DesignPanel, EachTabIsAsTallAsItsContentAtEveryWidth) {
  for (bool inSheet : {false, true}) {
    PanelFixture f(DesignTab::lowerThirds, inSheet);
    f.controller.setPanelCount(3);
    for (int width : {352, 420, 520, 608}) {
      for (DesignTab tab : {DesignTab::lowerThirds, DesignTab::lighting, DesignTab::backgrounds}) {
        // The tab goes first, because the height asked for on the next line is that of the tab on
        // show.
        f.panel->setTab(tab);
        const int height = f.panel->heightForWidth(width);
        f.panel->setGeometry(0, 0, width, height);
        QApplication::processEvents();
        const std::string where = toString(tab).toStdString() + " at " + std::to_string(width) +
                                  (inSheet ? " in the sheet" : " in the column");
        QWidget* page = f.panel->page(tab);
        int bottom = 0;
        for (QWidget* child : page->findChildren<QWidget*>()) {
          // isVisibleTo leaves out children hidden inside the page. Mapping each bottom edge to
          // the panel puts it in the same coordinates as the promised height.
          if (child->isVisibleTo(page)) bottom = std::max(bottom, child->mapTo(f.panel, QPoint(0, child->height())).y());
        }
        // The two checks work as a pair: the first fails when content is cut off at the bottom,
        // the second when more than 2 pixels are left empty below it.
        EXPECT_LE(bottom, height) << where;
        EXPECT_GE(bottom, height - 2) << where;
        if (tab == DesignTab::backgrounds) {
          for (BackgroundTile* tile : f.panel->backgroundTiles()) {
            // A tile 171 wide should be 171 / 0.95 = 180 tall; the 1.5 absorbs rounding to whole
            // pixels.
            EXPECT_NEAR(tile->width() / 0.95, tile->height(), 1.5) << where << " tile " << int(tile->mode());
          }
        }
        if (tab == DesignTab::lighting) {
          for (const LightingSlider& s : f.panel->sliders()) {
            // Label and slider are both mapped to the page, so the gap comes out right whatever
            // their direct parents are.
            const int labelBottom = s.valueLabel->mapTo(page, QPoint(0, s.valueLabel->height())).y();
            EXPECT_LE(s.slider->mapTo(page, QPoint(0, 0)).y() - labelBottom, 4) << where << " " << s.label.toStdString();
          }
        }
      }
    }
  }
}

// The design sheet of the narrow studio, about 600 wide, opened on one tab and switched to the others by their
// tabs: each tab is laid out for the sheet's width and only as tall as its content, tiles keep their shape and
// labels, sliders sit under their labels, and scrolling to the end brings the last item of the tab ("Dark
// studio", Reset, the last name editor) into view.
TEST(DesignPanel, InTheNarrowStudiosSheetEveryTabReachesItsLastItem) {
  uitest::StudioFixture f({620, 700}, false);
  f.controller->setPanelCount(4);
  OverlayEntry* entry = f.screen->_openDesign(DesignTab::lighting);
  ASSERT_NE(entry, nullptr);
  testenv::spin(std::chrono::milliseconds(50));
  auto* panel = entry->findChild<DesignPanel*>();
  ASSERT_NE(panel, nullptr);
  QScrollArea* scroll = nullptr;
  // Climbs from the panel to the nearest scroll area around it, which is the one that scrolls the
  // sheet's content.
  for (QWidget* w = panel->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(scroll, nullptr);
  // Tabs come up more than once and after different neighbours, so a height left over from a
  // taller or shorter tab would show.
  for (DesignTab tab : {DesignTab::lighting, DesignTab::backgrounds, DesignTab::lighting, DesignTab::lowerThirds,
                        DesignTab::lighting, DesignTab::backgrounds}) {
    const std::string where = toString(tab).toStdString();
    QWidget* bar = panel->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * (int(tab) + 0.5) / 3), bar->height() / 2));
    testenv::spin(std::chrono::milliseconds(20));
    ASSERT_EQ(panel->tab(), tab);
    // Laid out for the viewport: no scroll bar over its right edge.
    EXPECT_EQ(panel->width(), scroll->viewport()->width()) << where;
    ASSERT_GT(panel->width(), 540) << where;
    EXPECT_EQ(panel->height(), panel->heightForWidth(panel->width())) << where;
    // The maximum is read only after the new tab has been laid out; before that it would still
    // belong to the previous tab's height.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    // The cast gives the branches of the conditional a common type, since a tile pointer does not
    // match the other pointer types by itself.
    QWidget* last = tab == DesignTab::backgrounds ? static_cast<QWidget*>(panel->backgroundTiles().back())
                    : tab == DesignTab::lighting  ? panel->resetButton()
                                                  : panel->participantEditors().back();
    // The rectangle is taken in viewport coordinates and must lie inside completely, so an item
    // cut off by a single row of pixels fails.
    const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << where << ": the last item at " << shown.y() << "+"
                                                            << shown.height() << " in " << scroll->viewport()->height();
    if (tab == DesignTab::backgrounds) {
      for (BackgroundTile* tile : panel->backgroundTiles()) {
        const QRect inGrid = tile->geometry();
        EXPECT_NEAR(tile->width() / 0.95, tile->height(), 1.5) << int(tile->mode());
        // geometry() is relative to the parent, so it can be held directly against the grid's own
        // rectangle.
        EXPECT_TRUE(tile->parentWidget()->rect().contains(inGrid)) << "tile " << int(tile->mode()) << " cut by its grid";
      }
    }
    if (tab == DesignTab::lighting) {
      for (const LightingSlider& s : panel->sliders()) {
        EXPECT_LE(s.slider->y() - (s.valueLabel->y() + s.valueLabel->height()), 4) << s.label.toStdString();
      }
    }
    // Back to the top, so that the next tab does not begin with the scroll position this one ended
    // on.
    scroll->verticalScrollBar()->setValue(0);
  }
}

// The side column of the wide studio: after each tab switch the panel takes the height its tab needs.
TEST(DesignPanel, InTheWideStudiosSideColumnEveryTabTakesItsHeight) {
  uitest::StudioFixture f({1280, 720}, false);
  // At this size the panel is part of the studio screen from the start, so it is looked up and no
  // sheet is opened.
  auto* panel = f.screen->findChild<DesignPanel*>();
  ASSERT_NE(panel, nullptr);
  for (DesignTab tab : {DesignTab::lighting, DesignTab::backgrounds, DesignTab::lowerThirds, DesignTab::lighting}) {
    QWidget* bar = panel->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * (int(tab) + 0.5) / 3), bar->height() / 2));
    testenv::spin(std::chrono::milliseconds(20));
    // The floor of 300 keeps the equality below from passing on a panel that has collapsed along
    // with its computed height.
    EXPECT_GT(panel->height(), 300) << toString(tab).toStdString();
    EXPECT_EQ(panel->height(), panel->heightForWidth(panel->width())) << toString(tab).toStdString();
  }
}

// Tabs, template cards, brand dots, background tiles and Reset as a keyboard or screen-reader user meets
// them: a role, a name and a selected or checked state, and a press by the accessible action, Space or Enter.
TEST(DesignPanel, ChoicesAreNamedStatefulAndPressableWithoutAPointer) {
  PanelFixture f(DesignTab::lowerThirds, false);
  // Keyboard focus is only given inside the active window; without this, setFocus and
  // focusWidget() further down would have nothing to work with.
  QApplication::setActiveWindow(f.host.get());
  // Moves the soft look away from its default, so that the Reset row has something to restore to
  // 0.65.
  f.controller.updateLighting(0.2, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  DesignPanel* panel = f.panel;
  enum class Press { action, space, enter };
  // Tabs report themselves as selectable and selected, radio buttons as checked; this reads
  // whichever one applies to the widget.
  const auto state = [](QWidget* w) {
    const QAccessible::State s = QAccessible::queryAccessibleInterface(w)->state();
    return s.selectable ? bool(s.selected) : bool(s.checked);
  };
  // The order of the rows matters, since each starts from what the previous ones left. "first
  // card" is unselected only because the row before it chose another card, and "reset" and
  // "background tile" can take focus only once an earlier row has shown their tab.
  const struct {
    const char* what;
    // A callback, so the widget is looked up when its row runs and not when the table is built.
    std::function<QWidget*()> widget;
    QAccessible::Role role;
    QString name;
    std::optional<bool> before;  // selected (tabs) or checked; none for a plain button
    Press press;
    std::function<bool()> done;  // the press's effect
    std::optional<bool> after;
  } rows[] = {
      {"shown tab", [&] { return panel->tabItem(DesignTab::lowerThirds); }, QAccessible::PageTab, "Lower Thirds",
       true, Press::enter, [&] { return panel->tab() == DesignTab::lowerThirds; }, true},
      {"template card", [&] { return panel->templateCards()[5]; }, QAccessible::RadioButton, "Podcast Pill", false,
       Press::action, [&] { return f.controller.lowerThirdTemplate() == LowerThirdTemplateId::podcastPill; }, true},
      {"first card", [&] { return panel->templateCards()[0]; }, QAccessible::RadioButton, "Clean Minimal", false,
       Press::space, [&] { return f.controller.lowerThirdTemplate() == LowerThirdTemplateId::cleanMinimal; }, true},
      {"brand dot", [&] { return panel->brandDots()[5]; }, QAccessible::RadioButton, "Red", false, Press::enter,
       [&] { return f.controller.brandColor() == std::optional<QRgb>(0xFFEF4444); }, true},
      {"automatic dot", [&] { return panel->brandDots()[0]; }, QAccessible::RadioButton, "Automatic", false,
       Press::action, [&] { return !f.controller.brandColor(); }, true},
      {"hidden tab", [&] { return panel->tabItem(DesignTab::lighting); }, QAccessible::PageTab, "Beauty & Light",
       false, Press::space, [&] { return panel->tab() == DesignTab::lighting && panel->page(DesignTab::lighting)->isVisible(); },
       true},
      {"reset", [&] { return panel->resetButton(); }, QAccessible::Button, "Reset", std::nullopt, Press::enter,
       [&] { return f.controller.lighting().beautySmoothing == 0.65; }, std::nullopt},
      {"other tab", [&] { return panel->tabItem(DesignTab::backgrounds); }, QAccessible::PageTab, "Bg & Blur", false,
       Press::action, [&] { return panel->tab() == DesignTab::backgrounds; }, true},
      {"background tile", [&] { return panel->backgroundTiles()[7]; }, QAccessible::RadioButton, "Sunny meadow",
       false, Press::space, [&] { return f.controller.lighting().backgroundMode == M::meadow; }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QWidget* w = row.widget();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), row.role);
    EXPECT_EQ(iface->text(QAccessible::Name), row.name);
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
    if (row.before) EXPECT_EQ(state(w), *row.before);
    switch (row.press) {
      case Press::action:
        ASSERT_TRUE(iface->actionInterface());
        // Press must be among the offered actions before it is run; otherwise a missing action
        // would only show as a press without effect.
        ASSERT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
      case Press::space:
      case Press::enter:
        // Only a widget that is on show can take the focus, which is why the row's tab must
        // already be open here.
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, row.press == Press::space ? Qt::Key_Space : Qt::Key_Return);
        break;
    }
    EXPECT_TRUE(row.done());
    if (row.after) EXPECT_EQ(state(w), *row.after);
  }
  // The other choices gave up their state: one template, one brand colour, one tab.
  EXPECT_FALSE(state(panel->templateCards()[5]));
  EXPECT_FALSE(state(panel->brandDots()[5]));
  EXPECT_FALSE(state(panel->tabItem(DesignTab::lowerThirds)));

  // Tab walks the tabs, then into the tab on show, past the hidden ones.
  panel->setTab(DesignTab::lowerThirds);
  panel->tabItem(DesignTab::lowerThirds)->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> reached;
  for (int i = 0; i < 4; ++i) {
    // Each key goes to the widget that has the focus at that moment, so the loop follows the real
    // Tab order step by step.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(reached, (std::vector<QWidget*>{panel->tabItem(DesignTab::lighting), panel->tabItem(DesignTab::backgrounds),
                                            panel->showAllSwitch(), panel->templateCards()[0]}));
  // The focus has just arrived at the first template card, so this picture shows its focus mark;
  // the next one shows that of a tab.
  f.host->grab().save(testenv::artefactDir("ui") + "/design_keyboard_focus_card.png");
  panel->tabItem(DesignTab::backgrounds)->setFocus(Qt::TabFocusReason);
  f.host->grab(QRect(0, 0, f.host->width(), 120)).save(testenv::artefactDir("ui") + "/design_keyboard_focus_tab.png");
}

// The lighting sliders to assistive technology (name, value, range, step, set) and to the arrow keys.
TEST(DesignPanel, LightingSlidersHaveAnAccessibleValueAndKeySteps) {
  PanelFixture f(DesignTab::lighting, false);
  QApplication::setActiveWindow(f.host.get());
  const auto& sliders = f.panel->sliders();
  const struct {
    size_t index;
    double LightingSettings::*field;
    double min, max;
  } rows[] = {{0, &LightingSettings::beautySmoothing, 0, 1},
              {1, &LightingSettings::brightness, -0.5, 0.5},
              {2, &LightingSettings::contrast, 0.5, 1.5},
              {3, &LightingSettings::warmth, -0.5, 0.5},
              {4, &LightingSettings::exposure, -0.5, 0.5}};
  for (const auto& row : rows) {
    const LightingSlider& s = sliders[row.index];
    SCOPED_TRACE(s.label.toStdString());
    // Reads the controller anew at each call, so every check below sees the value after the latest
    // change and not a copy from the start of the row.
    const auto value = [&] { return f.controller.lighting().*row.field; };
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(s.slider);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Slider);
    EXPECT_EQ(iface->text(QAccessible::Name), s.label);
    QAccessibleValueInterface* v = iface->valueInterface();
    ASSERT_NE(v, nullptr);
    EXPECT_DOUBLE_EQ(v->minimumValue().toDouble(), row.min);
    EXPECT_DOUBLE_EQ(v->maximumValue().toDouble(), row.max);
    // A twentieth of the range. Each of the five ranges spans 1, so the step is 0.05 throughout.
    EXPECT_DOUBLE_EQ(v->minimumStepSize().toDouble(), (row.max - row.min) / 20);
    EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), value());
    // Set by assistive technology: reaches the lighting, clamped to the range.
    v->setCurrentValue(row.min + 0.25 * (row.max - row.min));
    EXPECT_DOUBLE_EQ(value(), row.min + 0.25 * (row.max - row.min));
    // The accessible path clamps, unlike updateLighting, which takes a contrast of 2.0 as it is.
    v->setCurrentValue(row.max + 5);
    EXPECT_DOUBLE_EQ(value(), row.max);
    EXPECT_EQ(s.valueLabel->text(), DesignPanel::valueText(row.max));
    // Keys: a step down, Home, a step up, End.
    s.slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(s.slider, Qt::Key_Left);
    // The slider stands at its maximum here, so for contrast one step down gives 1.45. The small
    // tolerance allows for rounding in the subtraction.
    EXPECT_NEAR(value(), row.max - (row.max - row.min) / 20, 1e-9);
    QTest::keyClick(s.slider, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(value(), row.min);
    QTest::keyClick(s.slider, Qt::Key_Up);
    EXPECT_NEAR(value(), row.min + (row.max - row.min) / 20, 1e-9);
    QTest::keyClick(s.slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(value(), row.max);
    // The same interface object is asked again after the key presses, so it has to report the
    // slider's present value and not one remembered from the start.
    EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), row.max);
  }
  sliders[1].slider->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sliders[1].slider, Qt::Key_PageDown);
  f.host->grab(QRect(0, 0, f.host->width(), 400)).save(testenv::artefactDir("ui") + "/design_keyboard_focus_slider.png");
}

TEST(DesignPanelScreenshots, EachTabLightAndDarkInTheColumnAndTheSheet) {
  const QString dir = testenv::artefactDir("ui");
  for (bool dark : {true, false}) {
    for (bool inSheet : {false, true}) {
      for (DesignTab tab : {DesignTab::lowerThirds, DesignTab::lighting, DesignTab::backgrounds}) {
        uitest::loadFonts();
        StudioController controller;
        controller.setPanelCount(3);
        controller.setVirtualBackground(M::sunsetMountains);
        // Declared after the controller so that it goes first: the panel inside it must not
        // outlive the controller it points to.
        std::unique_ptr<QWidget> host(uitest::themedHost(dark, {inSheet ? 440 : 380, 1200}));
        QWidget* frame;
        // Created without a parent. The sheet's layout or the Glass below takes it in, and both
        // hang under host, which deletes the lot.
        DesignPanel* panel = new DesignPanel(&controller, tab, inSheet);
        if (inSheet) {
          // The design sheet's panel: its colour, padding 16, a drag handle, 10 of space.
          frame = new QWidget(host.get());
          frame->setAutoFillBackground(true);
          QPalette p = frame->palette();
          p.setColor(QPalette::Window, dark ? QColor(0x35, 0x39, 0x49) : QColor(0xF1, 0xF3, 0xFF));
          frame->setPalette(p);
          auto* col = new QVBoxLayout(frame);
          // The 28 at the top only keeps the room of the handle and the space below it; no handle
          // is drawn here.
          col->setContentsMargins(16, 14 + 4 + 10, 16, 16);
          col->addWidget(panel);
        } else {
          frame = new Glass(Glass::Params{24, QMargins(14, 14, 14, 14), std::nullopt, true}, panel, host.get());
        }
        const int w = host->width() - (inSheet ? 0 : 16);
        frame->setGeometry(inSheet ? 0 : 0, inSheet ? 0 : 12, w, frame->heightForWidth(w) > 0 ? frame->heightForWidth(w) : frame->sizeHint().height());
        // The frame's height is known only now, so the host is fitted to it and the picture ends
        // shortly below the frame instead of at a fixed 1200.
        host->resize(host->width(), frame->height() + 24);
        host->show();
        QApplication::processEvents();
        QImage shot(host->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(dark ? QColor(0x17, 0x1A, 0x25) : QColor(0xDF, 0xE7, 0xFF));
        // With DrawChildren alone the host's own background is not painted, so the fill colour
        // stays visible around the frame.
        host->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // mid(10) drops "DesignTab.", which gives names such as design_sheet_dark_lighting.png,
        // one for each of the twelve combinations.
        const QString name = QString("%1/design_%2_%3_%4.png")
                                 .arg(dir, inSheet ? "sheet" : "column", dark ? "dark" : "light",
                                      toString(tab).mid(10));
        EXPECT_TRUE(shot.save(name)) << name.toStdString();
      }
    }
  }
}

namespace {

// A wheel turn of `notches` (negative: down) over the list; true when the list took it, false when it is
// left to the page around the list. (Sent to the viewport, as Qt hands on a wheel that an item ignores.)
bool wheel(QAbstractScrollArea* list, int notches) {
  QWidget* target = list->viewport();
  const QPoint at = target->rect().center();
  // Qt counts 120 units of angle to a notch, so -1 becomes -120. The pixel delta stays empty and
  // the movement is purely vertical, as from an ordinary mouse wheel.
  QWheelEvent e(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent returns after the event has been handled, so the accepted flag can be read from this
  // local object afterwards.
  QApplication::sendEvent(target, &e);
  QApplication::processEvents();
  return e.isAccepted();
}

// A mouse event at a fixed place on the screen, delivered to `target` (which may have moved under it).
void mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
  // The local position is worked out anew for every event. When the row scrolls, the item moves
  // with it, and the same place on the screen becomes another point inside the item.
  QMouseEvent e(type, QPointF(target->mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
  QApplication::processEvents();
}

}  // namespace

// The sideways lists of the design panel (the template strip in the narrow studio's sheet, the brand colours
// in the wide studio's side column) move with the ordinary wheel and with a drag, show an arrow while more
// lies past an edge, and leave the wheel to the page at their ends.
TEST(DesignPanel, SidewaysListsScrollWithTheWheelAndADragAndShowTheyGoOn) {
  struct Case {
    const char* name;
    QSize size;
    bool sheet;
  };
  for (const Case& c : {Case{"template strip, 620x700", {620, 700}, true}, Case{"template strip, 900x650", {900, 650}, true},
                        Case{"brand colours, 1280x720", {1280, 720}, false}}) {
    SCOPED_TRACE(c.name);
    uitest::StudioFixture f(c.size, false);
    DesignPanel* panel = nullptr;
    if (c.sheet) {
      ASSERT_NE(f.screen->_openDesign(DesignTab::lowerThirds), nullptr);
      testenv::spin(std::chrono::milliseconds(50));
      // The narrow studio shows the panel in the sheet just opened, so it is searched for in the
      // topmost overlay entry and not in the screen.
      panel = f.overlay->topEntry()->findChild<DesignPanel*>();
    } else {
      panel = f.screen->findChild<DesignPanel*>();
    }
    ASSERT_NE(panel, nullptr);
    auto* list = qobject_cast<SidewaysScroll*>(c.sheet ? panel->templateStrip() : panel->brandRow());
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = list->horizontalScrollBar();
    // Everything below needs a row wider than its viewport; if it fitted, there would be no arrows
    // and the wheel would rightly be left to the page.
    ASSERT_GT(bar->maximum(), 0) << "everything fits: nothing to show";
    // The comma with its space goes first, or it would leave a comma behind: "template strip,
    // 620x700" becomes "template_strip_620x700".
    const QString shotName = QString::fromUtf8(c.name).replace(", ", "_").replace(' ', '_');
    panel->grab().save(testenv::artefactDir("design") + "/sideways_" + shotName + "_start.png");
    EXPECT_FALSE(list->startArrow()->isVisible());
    EXPECT_TRUE(list->endArrow()->isVisible());

    // The ordinary wheel: the row moves on, and the start arrow shows.
    EXPECT_TRUE(wheel(list, -1));
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(list->startArrow()->isVisible());
    EXPECT_TRUE(wheel(list, 1));
    // One notch back has to return to exactly 0, because the next check needs a list that has
    // nowhere left to go.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(wheel(list, 1)) << "at the start the wheel up is the page's";

    // A drag to the left moves the row as far, and releasing it selects nothing.
    const auto templateBefore = f.controller->lowerThirdTemplate();
    const auto brandBefore = f.controller->brandColor();
    QWidget* viewport = list->viewport();
    // childAt expects a point in the coordinates of the scrolled content, so the viewport point is
    // mapped there first. The place is 20 pixels in from the right edge, which leaves room for a
    // drag to the left.
    QWidget* under = list->widget()->childAt(list->widget()->mapFrom(viewport, QPoint(viewport->width() - 20, list->height() / 2)));
    ASSERT_NE(under, nullptr);
    const QPoint start = viewport->mapToGlobal(QPoint(viewport->width() - 20, list->height() / 2));
    // Press, moves and release all go to the item first pressed, as Qt does while a button is
    // held. The drag therefore has to work although it begins on something that can be clicked.
    mouse(under, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int dx = 10; dx <= 60; dx += 10) mouse(under, QEvent::MouseMove, start - QPoint(dx, 0), Qt::LeftButton);
    mouse(under, QEvent::MouseButtonRelease, start - QPoint(60, 0), Qt::NoButton);
    // Six moves of 10 make 60, and all of it must arrive: nothing may be lost to the distance it
    // takes to recognise a drag. A row with less than 60 to scroll stops at its end.
    EXPECT_EQ(bar->value(), std::min(60, bar->maximum()));
    EXPECT_EQ(f.controller->lowerThirdTemplate(), templateBefore);
    EXPECT_EQ(f.controller->brandColor(), brandBefore);

    // To the end: the end arrow goes, and the wheel down is the page's again.
    for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) wheel(list, -1);
    // The loop above gives up after 100 notches, so a list that stops moving fails here instead of
    // hanging the test.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(list->endArrow()->isVisible());
    EXPECT_FALSE(wheel(list, -1));
    panel->grab().save(testenv::artefactDir("design") + "/sideways_" + shotName + "_end.png");

    // The end arrow's click moves back by most of the width.
    QTest::mouseClick(list->startArrow(), Qt::LeftButton);
    // The click came while the row stood at its maximum, so any way back at all makes the value
    // smaller.
    EXPECT_LT(bar->value(), bar->maximum());
  }
}
