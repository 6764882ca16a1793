/*
 * Drives a feature carousel in a real widget host and checks what its cards show, what they open
 * and how they move. Changes go in through the controller and are read back from the cards with no
 * refresh call between, while taps, clicks and key presses come out as strings in one ordered
 * list. Page slides and glow changes run over time, so those checks poll the event loop up to a
 * limit instead of reading the value at once. Two further tests save screenshots in both themes,
 * the last of them from a whole studio screen with its design panel.
 */
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/feature_carousel.h"
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

// Member order matters: the controller is declared before the host, so it is destroyed after the
// host and the carousel parented to it, which holds a pointer to the controller. The carousel
// pointer itself owns nothing.
struct CarouselFixture {
  explicit CarouselFixture(bool dark = true, int width = 420) {
    host.reset(uitest::themedHost(dark, {width, 120}));
    // All three callbacks write to the same list, so a test can check both which place opened and
    // in what order. A design tab is recorded by its toString form, such as "DesignTab.lighting".
    carousel = new FeatureCarousel(
        &controller, [this] { opened.push_back("panels"); }, [this] { opened.push_back("aspect"); },
        [this](DesignTab tab) { opened.push_back(toString(tab)); }, host.get());
    carousel->setGeometry(0, 10, width, FeatureCarousel::kHeight);
    host->show();
  }
  QStringList subtitles() const {
    QStringList out;
    for (const FeatureCard* card : carousel->cards()) out << card->spec().subtitle;
    return out;
  }
  StudioController controller;
  std::unique_ptr<QWidget> host;
  FeatureCarousel* carousel = nullptr;
  QStringList opened;
};

// The card rectangle is in the card's own coordinates and pos() is relative to its parent, so the
// sum is a point in the carousel only while cards are its direct children. The clicks are sent to
// the carousel, not to the card.
QPoint centreOf(const FeatureCard* card) { return card->pos() + card->cardRect().center().toPoint(); }

}  // namespace

TEST(FeatureCarousel, CardsShowTheStudioStateAndFollowItsChanges) {
  CarouselFixture f;
  QStringList titles;
  for (const CardSpec& spec : f.carousel->_cards()) titles << spec.title;
  EXPECT_EQ(titles, (QStringList{"Panels", "Aspect", "Lower thirds", "Beauty & light", "Background"}));
  EXPECT_EQ(f.subtitles(), (QStringList{"2 people", "16:9 wide", "Clean Minimal", "Natural", "Studio (default)"}));

  // The count starts at 2, so every value here is a real change, and 1 covers the singular
  // wording. The loop leaves the count at 4, which the full subtitle check below relies on.
  for (int n : {1, 3, 4}) {
    f.controller.setPanelCount(n);
    EXPECT_EQ(f.carousel->cards()[0]->spec().subtitle, QString::number(n) + (n == 1 ? " person" : " people"));
  }
  f.controller.setAspectRatio(StudioAspectRatio::vertical9x16);
  f.controller.toggleBeautyEffect();
  f.controller.setVirtualBackground(VirtualBackgroundMode::photoCafeCorner);
  // The preset is picked by position, so reordering the list changes both the name and the accent
  // expected below.
  f.controller.selectLowerThirdTemplate(lowerThirdPresets()[12]);
  EXPECT_EQ(f.subtitles(), (QStringList{"4 people", "9:16 tall", "Sports Slant", "Beauty on", "Cafe corner"}));

  // The lower-thirds card takes the accent in effect: the preset's, or the brand colour (made opaque in the
  // gradient, as given in the painter); the subtitle stays the preset's name.
  const auto lowerThirds = [&] { return f.carousel->cards()[2]->spec(); };
  EXPECT_EQ(lowerThirds().colors[1].rgba(), 0xFFFACC15u);
  f.controller.setBrandColor(0x80EF4444);
  EXPECT_EQ(lowerThirds().colors[0].rgba(), 0xFF3B82F6u);
  EXPECT_EQ(lowerThirds().colors[1].rgba(), 0xFFEF4444u);
  // A cast to a reference throws std::bad_cast if the card has another kind of painter, so a wrong
  // type fails the test rather than reading bad memory.
  EXPECT_EQ(dynamic_cast<const LowerThirdArt&>(*lowerThirds().painter).accent.rgba(), 0x80EF4444u);
  EXPECT_EQ(lowerThirds().subtitle, "Sports Slant");
}

TEST(FeatureCarousel, CardsOpenTheirPlacesAndSideCardsSlideToTheCentre) {
  CarouselFixture f;
  QTest::qWait(50);
  // The centred card only opens its place.
  QTest::mouseClick(f.carousel, Qt::LeftButton, {}, centreOf(f.carousel->cards()[2]));
  EXPECT_EQ(f.opened, QStringList{"DesignTab.lowerThirds"});
  EXPECT_EQ(f.carousel->page(), 2.0);
  // A side card opens its place at once and slides to the centre in 280 ms.
  QTest::mouseClick(f.carousel, Qt::LeftButton, {}, centreOf(f.carousel->cards()[3]));
  EXPECT_EQ(f.opened.last(), "DesignTab.lighting");
  // Read straight after the click, the page must still be in the first half of its way from 2 to
  // 3, which tells a slide from a jump.
  EXPECT_LT(f.carousel->page(), 2.5);
  EXPECT_TRUE(testenv::waitUntil([&] { return f.carousel->page() == 3.0; }, 1s));
  // The carousel rests on page 3 here, so this order (4, 3, 2, 1, 0) makes each tap land on a
  // direct neighbour of the centred card. Waiting for each slide to end keeps that true for the
  // next tap.
  const std::pair<int, QString> taps[] = {
      {4, "DesignTab.backgrounds"}, {3, "DesignTab.lighting"}, {2, "DesignTab.lowerThirds"}, {1, "aspect"}, {0, "panels"}};
  for (const auto& [index, place] : taps) {
    f.carousel->tapCard(index);
    EXPECT_EQ(f.opened.last(), place);
    EXPECT_TRUE(testenv::waitUntil([&] { return f.carousel->page() == double(index); }, 1s)) << index;
  }
}

// Keyboard and assistive technology reach the cards: each is a named button with a press action; Tab brings
// a card to the centre and Enter opens its place.
TEST(FeatureCarousel, CardsAreButtonsForTheKeyboardAndAssistiveTechnology) {
  CarouselFixture f;
  const FeatureCard* panels = f.carousel->cards()[0];
  // Qt takes a non-const object here, hence the cast. The interface belongs to Qt's accessibility
  // cache and must not be deleted.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(const_cast<FeatureCard*>(panels));
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Button);
  EXPECT_EQ(iface->text(QAccessible::Name), "Panels: 2 people");
  ASSERT_NE(iface->actionInterface(), nullptr);
  iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(f.opened, QStringList{"panels"});

  // Qt reports a focus widget only within the active window, so without this the focus check after
  // Tab could not succeed.
  QApplication::setActiveWindow(f.host.get());
  f.carousel->cards()[0]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.carousel->cards()[0], Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), f.carousel->cards()[1]);
  EXPECT_TRUE(testenv::waitUntil([&] { return f.carousel->page() == 1.0; }, 1s)) << f.carousel->page();
  QTest::keyClick(f.carousel->cards()[1], Qt::Key_Return);
  EXPECT_EQ(f.opened.last(), "aspect");
}

TEST(FeatureCarousel, CentreCardLargeAndBrightNeighboursSmallerAndTheGlow) {
  CarouselFixture f;
  struct Look {
    double scale, opacity;
    bool selected;
  };
  // Values depend on the distance from page 2, and the second step is half the first: scale drops
  // by 0.14 and then 0.07, opacity by 0.32 and then 0.16.
  const Look expected[5] = {{0.79, 0.52, false}, {0.86, 0.68, false}, {1, 1, true}, {0.86, 0.68, false},
                            {0.79, 0.52, false}};
  for (int i = 0; i < 5; ++i) {
    const FeatureCard* card = f.carousel->cards()[size_t(i)];
    EXPECT_NEAR(card->scale(), expected[i].scale, 1e-9) << i;
    EXPECT_NEAR(card->opacity(), expected[i].opacity, 1e-9) << i;
    EXPECT_EQ(card->selected(), expected[i].selected) << i;
  }
  EXPECT_EQ(f.carousel->current(), 2);
  EXPECT_EQ(f.carousel->glowColor().rgba(), 0xFF3B82F6u);
  // Half-way between two pages neither card is selected; past the middle the next card is current.
  f.carousel->jumpToPage(2.5);
  EXPECT_FALSE(f.carousel->cards()[2]->selected());
  EXPECT_FALSE(f.carousel->cards()[3]->selected());
  f.carousel->jumpToPage(3.6);
  EXPECT_EQ(f.carousel->current(), 4);
  // Page 3.6 is 0.4 away from card 4, near enough to be selected, while the 0.5 of the case above
  // is not.
  EXPECT_TRUE(f.carousel->cards()[4]->selected());
  EXPECT_TRUE(testenv::waitUntil([&] { return f.carousel->glowColor().rgba() == 0xFF22C55Eu; }, 1s));
  // A drag to the left moves on a page and settles there.
  f.carousel->jumpToPage(1);
  // The pointer travels 70 pixels left in two moves of 35, and the release is at the last move's
  // position. From page 1 that must settle on exactly 2.0, not somewhere between pages.
  QTest::mousePress(f.carousel, Qt::LeftButton, {}, QPoint(300, 50));
  QTest::mouseMove(f.carousel, QPoint(265, 50), 5);
  QTest::mouseMove(f.carousel, QPoint(230, 50), 5);
  QTest::mouseRelease(f.carousel, Qt::LeftButton, {}, QPoint(230, 50), 5);
  EXPECT_TRUE(testenv::waitUntil([&] { return f.carousel->page() == 2.0; }, 1s)) << f.carousel->page();
  EXPECT_TRUE(f.opened.isEmpty());  // a drag is not a tap
}

TEST(FeatureCarousel, PaintersRepaintOnlyWhenTheirValueChanges) {
  using M = VirtualBackgroundMode;
  EXPECT_FALSE(PanelsArt(2).shouldRepaint(PanelsArt(2)));
  EXPECT_TRUE(PanelsArt(3).shouldRepaint(PanelsArt(2)));
  EXPECT_TRUE(AspectArt(true).shouldRepaint(AspectArt(false)));
  EXPECT_FALSE(LowerThirdArt(QColor(0xFF112233)).shouldRepaint(LowerThirdArt(QColor(0xFF112233))));
  // The QColor constructor that takes an RGB value ignores its alpha and gives an opaque colour,
  // so fromRgba is needed for the 0x80. The two accents then differ in alpha alone, and that must
  // count as a change.
  EXPECT_TRUE(LowerThirdArt(QColor::fromRgba(0x80112233)).shouldRepaint(LowerThirdArt(QColor(0xFF112233))));
  EXPECT_TRUE(BeautyArt(true).shouldRepaint(BeautyArt(false)));
  EXPECT_TRUE(BackgroundCardArt(M::meadow).shouldRepaint(BackgroundCardArt(M::none)));
  EXPECT_FALSE(BackgroundCardArt(M::meadow).shouldRepaint(BackgroundCardArt(M::meadow)));
  // A painter of another kind must always cause a repaint, whatever the values held.
  EXPECT_TRUE(PanelsArt(1).shouldRepaint(BeautyArt(true)));

  CarouselFixture f;
  // The first grab paints the cards once, so the counts taken next are a settled baseline and the
  // second grab shows only what the controller change caused.
  f.carousel->grab();
  std::vector<int> before;
  for (const FeatureCard* card : f.carousel->cards()) before.push_back(card->artPaints());
  f.controller.setPanelCount(3);  // only the panels card's value changes
  f.carousel->grab();
  // The comparison adds 1 for the panels card and 0 for the others: a baseline of 1 for each card
  // would have to become 2, 1, 1, 1, 1.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(f.carousel->cards()[i]->artPaints(), before[i] + (i == 0)) << i;
}

TEST(FeatureCarouselScreenshots, EveryCardInTheCentre) {
  const QString dir = testenv::artefactDir("ui");
  for (bool dark : {true, false}) {
    CarouselFixture f(dark, 620);
    f.controller.setVirtualBackground(VirtualBackgroundMode::photoLibrary);
    for (int page = 0; page < 5; ++page) {
      f.carousel->jumpToPage(page);
      QTest::qWait(470);  // the glow's move to the card's colour
      QImage shot(f.host->size(), QImage::Format_ARGB32_Premultiplied);
      // A new QImage has undefined pixels, and DrawChildren alone leaves out the host's own
      // background, so the backdrop has to be filled in here.
      shot.fill(dark ? QColor(0x17, 0x1A, 0x25) : QColor(0xDF, 0xE7, 0xFF));
      f.host->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
      EXPECT_TRUE(shot.save(QString("%1/carousel_%2_card%3.png").arg(dir, dark ? "dark" : "light").arg(page)));
    }
  }
}

TEST(DesignPanelPlace, BesideTheMainColumnInTheWideStudio) {
  const QString dir = testenv::artefactDir("ui");
  for (bool dark : {true, false}) {
    uitest::loadFonts();
    StudioController controller;
    // The theme is changed by a toggle, so the current mode is compared first; toggling without
    // the check could end in the wrong theme.
    if (controller.isDarkMode() != dark) controller.toggleTheme();
    controller.setVirtualBackground(VirtualBackgroundMode::photoLibrary);
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    StudioScreenInputs in;
    in.controller = &controller;
    in.isOccupied = [](int i) { return i == 0; };
    auto* screen = new StudioScreen(in, window.get());
    screen->setGeometry(window->rect());
    window->show();
    // Handles the pending show and layout events, so that the width test and the panel's
    // visibility are read from a screen that has been laid out.
    QApplication::processEvents();
    ASSERT_TRUE(screen->isWide());
    // The search goes through all descendants and gives null if there is no panel, hence the
    // assertion before it is used.
    auto* panel = screen->findChild<DesignPanel*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->inSheet());
    EXPECT_EQ(panel->tab(), DesignTab::lowerThirds);
    EXPECT_TRUE(window->grab().save(QString("%1/studio_wide_%2_design_panel.png").arg(dir, dark ? "dark" : "light")));
  }
}
