#include <algorithm>
#include <map>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/rounded_window.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/stage_view.h"
#include "support/test_env.h"
#include "ui_test_support.h"
#include "studio_fixture.h"
#include "app/ui/screens/studio_dock.h"
#include "app/ui/widgets/feature_carousel.h"

using namespace app;

namespace {

struct ScreenFixture {
  explicit ScreenFixture(QSize size, bool dark = true) {
    uitest::loadFonts();
    controller = std::make_unique<StudioController>();
    if (controller->isDarkMode() != dark) controller->toggleTheme();
    window = std::make_unique<QWidget>();
    window->resize(size);
    screen = new StudioScreen(inputs(), window.get());
    screen->setGeometry(window->rect());
    window->show();
    QApplication::processEvents();
  }
  StudioScreenInputs inputs() {
    StudioScreenInputs in;
    in.controller = controller.get();
    in.isOccupied = [](int i) { return i == 0; };
    in.onJoinRoom = [this](QString code) -> QCoro::Task<void> {
      joined.push_back(code);
      co_return;
    };
    return in;
  }
  void resize(QSize size) {
    window->resize(size);
    screen->setGeometry(window->rect());
    QApplication::processEvents();
  }
  std::unique_ptr<StudioController> controller;
  std::unique_ptr<QWidget> window;  // destroyed before the controller
  StudioScreen* screen = nullptr;
  std::vector<QString> joined;
};

}  // namespace

TEST(StudioScreen, JoinBoxTrimsIgnoresShortCodesAndDropsFocus) {
  ScreenFixture f({1280, 720});
  JoinBox* box = f.screen->header()->joinBox();
  QLineEdit* edit = box->field()->edit();
  struct Case {
    QString typed;
    std::optional<QString> joined;
  };
  const Case cases[] = {{"  ab1 ", std::nullopt}, {"ab12", QString("ab12")}, {" LV92 ", QString("LV92")}};
  for (const Case& c : cases) {
    f.joined.clear();
    edit->setText(c.typed);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);  // Enter does nothing
    EXPECT_TRUE(f.joined.empty());
    QTest::mouseClick(box->joinButton(), Qt::LeftButton);
    if (c.joined) {
      ASSERT_EQ(f.joined.size(), 1u) << c.typed.toStdString();
      EXPECT_EQ(f.joined[0], *c.joined);
      EXPECT_EQ(QApplication::focusWidget(), nullptr);
    } else {
      EXPECT_TRUE(f.joined.empty()) << c.typed.toStdString();
    }
    EXPECT_EQ(edit->text(), c.typed);  // left as typed
  }
  edit->clear();
  edit->setFocus();
  QTest::keyClicks(edit, "ABCDEFG");
  EXPECT_EQ(edit->text(), "ABCDEF");

  // A pasted code with blanks around it is taken whole (the limit counts what is left after trimming), and
  // one that is too long even then is refused rather than cut.
  edit->clear();
  edit->insert(" ABC123 ");
  EXPECT_EQ(edit->text(), " ABC123 ");
  f.joined.clear();
  QTest::mouseClick(box->joinButton(), Qt::LeftButton);
  ASSERT_EQ(f.joined.size(), 1u);
  EXPECT_EQ(f.joined[0], "ABC123");
  edit->clear();
  edit->insert("ABC1234");
  EXPECT_EQ(edit->text(), "");
}

TEST(StudioScreen, HeaderTexts) {
  struct Pill {
    int live;
    QString text;
  };
  for (const Pill& p : {Pill{0, "Code: K7QH2M"}, Pill{1, "Code: K7QH2M  (1 Live)"}, Pill{3, "Code: K7QH2M  (3 Live)"}}) {
    EXPECT_EQ(CodePill::textFor("K7QH2M", p.live), p.text);
  }
  const QString labels[] = {"1 panel", "2 panels", "3 panels", "4 panels"};
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(StudioHeader::panelLabel(n), labels[n - 1]);

  ScreenFixture f({1280, 720});
  f.controller->setPanelCount(3);
  f.controller->setAspectRatio(StudioAspectRatio::vertical9x16);
  f.controller->setLiveCount(2);
  StudioHeader* header = f.screen->header();
  EXPECT_EQ(header->panelsMenu()->label(), "3 panels");
  EXPECT_EQ(header->aspectMenu()->label(), "9:16 vertical");
  EXPECT_EQ(header->aspectMenu()->options(), (QStringList{"16:9 Landscape", "9:16 Vertical"}));
  EXPECT_EQ(header->codePill()->text(), CodePill::textFor(f.controller->roomCode(), 2));
  EXPECT_EQ(header->themeButton()->icon(), Icons::sun);  // dark palette
  EXPECT_EQ(header->themeButton()->toolTip(), "Theme");
  EXPECT_EQ(header->settingsButton()->toolTip(), "Settings");

  header->panelsMenu()->open();
  ASSERT_NE(openDropdownMenu(), nullptr);
  openDropdownMenu()->choose(0);
  EXPECT_EQ(f.controller->panelCount(), 1);
  EXPECT_EQ(header->panelsMenu()->label(), "1 panel");

  QTest::mouseClick(header->themeButton(), Qt::LeftButton);
  EXPECT_FALSE(f.controller->isDarkMode());
  EXPECT_EQ(header->themeButton()->icon(), Icons::moon);
  EXPECT_FALSE(LvPalette::of(f.screen->stage()).isDark);
}

TEST(StudioScreen, WideAndNarrowBreakpoints) {
  ScreenFixture f({1280, 720});
  struct Case {
    int width;
    bool wide;
    bool menus;
  };
  // 668 leaves exactly 640 inside the header's padding.
  for (const Case& c : {Case{980, true, true}, Case{979, false, true}, Case{668, false, true},
                        Case{667, false, false}, Case{600, false, false}}) {
    f.resize({c.width, 900});
    EXPECT_EQ(f.screen->isWide(), c.wide) << c.width;
    EXPECT_EQ(f.screen->header()->showsMenus(), c.menus) << c.width;
    EXPECT_EQ(f.screen->slot("designPanel")->isVisibleTo(f.screen), c.wide) << c.width;
    EXPECT_EQ(f.screen->header()->codePill()->fill(), !c.menus);
  }
  // In the wide layout the stage is at most (available height - 140) * 16/9 wide.
  EXPECT_DOUBLE_EQ(StudioScreen::wideStageWidth(640, false), 640 * 0 + 500 * 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(StudioScreen::wideStageWidth(300, false), 220 * 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(StudioScreen::wideStageWidth(640, true), 281.25);
}

// Laid out by a parent's layout, as in the studio: the body's height settles after the screen's own resize,
// and the stage's width rule must follow it (it once stayed at the width for a 30-pixel body).
TEST(StudioScreen, WideStageFollowsTheSettledBodyHeight) {
  uitest::loadFonts();
  StudioController controller;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  StudioScreenInputs in;
  in.controller = &controller;
  in.isOccupied = [](int i) { return i == 0; };
  auto* screen = new StudioScreen(in, &window);
  layout->addWidget(screen);
  window.resize(1280, 720);
  window.show();
  testenv::spin(std::chrono::milliseconds(50));
  ASSERT_TRUE(screen->isWide());
  // About (720 - header - dock - 140) * 16/9 = 660; a stale rule gives well under 500.
  EXPECT_GT(screen->stage()->width(), 560);
}

TEST(StudioScreen, NewInputsKeepStateAndTypedCode) {
  ScreenFixture f({1280, 720});
  GlobalKey* stageKey = f.screen->stageKey();
  const std::vector<GlobalKey*> seats = f.screen->seatKeys();
  QWidget* boundary = stageKey->currentWidget();
  ASSERT_NE(boundary, nullptr);
  QLineEdit* edit = f.screen->header()->joinBox()->field()->edit();
  edit->setText("QX7");

  StudioScreenInputs next = f.inputs();
  next.offline = true;
  next.isOccupied = [](int) { return true; };
  f.screen->setInputs(next);
  f.resize({600, 900});  // narrow: the join box moves into the other row, the field stays
  f.screen->setInputs(f.inputs());

  EXPECT_EQ(f.screen->stageKey(), stageKey);
  EXPECT_EQ(f.screen->seatKeys(), seats);
  EXPECT_EQ(stageKey->currentWidget(), boundary);
  EXPECT_EQ(f.screen->header()->joinBox()->field()->edit(), edit);
  EXPECT_EQ(edit->text(), "QX7");
  EXPECT_FALSE(f.screen->offlineNotice()->isVisibleTo(f.screen));
  EXPECT_NE(f.screen->teleprompterKey()->currentWidget(), nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(seats[size_t(i)]->currentWidget(), f.screen->stage()->panels()[i]);
}

TEST(StudioScreen, Screenshots) {
  const QString dir = testenv::artefactDir("ui");
  struct Shot {
    QSize size;
    bool dark;
    const char* name;
  };
  for (const Shot& s : {Shot{{1280, 720}, false, "studio_wide_light"}, Shot{{1280, 720}, true, "studio_wide_dark"},
                        Shot{{600, 900}, false, "studio_narrow_light"}, Shot{{600, 900}, true, "studio_narrow_dark"}}) {
    ScreenFixture f(s.size, s.dark);
    f.controller->setLiveCount(1);
    StudioScreenInputs in = f.inputs();
    in.offline = !s.dark;
    f.screen->setInputs(in);
    QApplication::processEvents();
    const QImage shot = f.window->grab().toImage();
    EXPECT_TRUE(shot.save(QString("%1/%2.png").arg(dir, s.name)));
  }
}

// The studio with its dock, while recording, with a last recording and with the More sheet open, wide and
// narrow, light and dark: pictures to look at against the design.
TEST(StudioScreen, ScreenshotsOfTheControls) {
  const QString dir = testenv::artefactDir("ui");
  struct Layout {
    QSize size;
    const char* name;
  };
  for (const Layout& layout : {Layout{{1280, 720}, "wide"}, Layout{{600, 900}, "narrow"}}) {
    for (bool dark : {false, true}) {
      const QString suffix = QString("%1_%2").arg(layout.name, dark ? "dark" : "light");
      auto shoot = [&](uitest::StudioFixture& f, const char* what) {
        QApplication::processEvents();
        EXPECT_TRUE(f.window->grab().toImage().save(QString("%1/studio_%2_%3.png").arg(dir, what, suffix)));
      };
      {
        uitest::StudioFixture f(layout.size, dark);
        shoot(f, "dock");
      }
      {
        uitest::StudioFixture f(layout.size, dark);
        f.controller->setCameraOn(true);
        f.camera.inCall = true;
        f.apply();
        f.controller->startRecording();
        shoot(f, "recording");
      }
      {
        uitest::StudioFixture f(layout.size, dark);
        f.summary = QStringLiteral("Last recording · 42s · saved to /home/ada/Videos/Lumenvale/lumenvale_1712345678901.mp4");
        f.canAddCaptions = true;
        f.apply();
        shoot(f, "last_recording");
      }
      {
        uitest::StudioFixture f(layout.size, dark);
        f.camera.cameras = {{"front", "Integrated Webcam"}, {"usb", ""}};
        f.apply();
        f.screen->dock()->_more();
        shoot(f, "more_sheet");
      }
      if (QString(layout.name) == "narrow") {  // the option sheets open from the narrow layout's carousel
        uitest::StudioFixture f(layout.size, dark);
        f.controller->setPanelCount(3);
        f.screen->_openPanelsSheet();
        shoot(f, "panels_sheet");
      }
    }
  }
}

// The narrow studio with the carousel above the stage, on its first card and on the Background card, at a few
// window sizes in light and dark; and the tightest common case, 800x600 with the offline banner and a 9:16 stage.
TEST(StudioScreen, ScreenshotsOfTheNarrowStudioWithTheCarousel) {
  const QString dir = testenv::artefactDir("ui");
  for (bool dark : {false, true}) {
    const char* theme = dark ? "dark" : "light";
    for (QSize size : {QSize(600, 900), QSize(800, 600), QSize(700, 1000)}) {
      uitest::StudioFixture f(size, dark);
      f.controller->setPanelCount(2);
      f.controller->setVirtualBackground(VirtualBackgroundMode::sunsetMountains);
      auto* carousel = qobject_cast<FeatureCarousel*>(f.screen->slot("carousel"));
      ASSERT_NE(carousel, nullptr);
      const QString name = QString("%1/studio_narrow_%2x%3_%4_card").arg(dir).arg(size.width()).arg(size.height()).arg(theme);
      EXPECT_TRUE(f.window->grab().save(name + "2.png"));
      carousel->jumpToPage(4);
      QTest::qWait(470);  // the glow's move to the card's colour
      EXPECT_TRUE(f.window->grab().save(name + "4.png"));
    }
    uitest::StudioFixture f({800, 600}, dark);
    f.offline = true;
    f.controller->setAspectRatio(StudioAspectRatio::vertical9x16);
    f.apply();
    EXPECT_TRUE(f.window->grab().save(QString("%1/studio_narrow_800x600_offline_vertical_%2.png").arg(dir, theme)));
  }
}

// The header's drop-down menus (panels and shape) where nothing composites windows: each is masked to its
// rounded outline (no square corners), and what it paints inside the mask is opaque (no see-through rim that
// the X server would show as black). With a compositor they stay unmasked.
TEST(StudioScreen, HeaderMenusAreMaskedToTheirRoundedShape) {
  for (bool dark : {false, true}) {
    uitest::StudioFixture f({1280, 720}, dark);
    for (bool composited : {false, true}) {
      setCompositingOverrideForTesting(composited);
      for (MenuButton* button : {f.screen->header()->panelsMenu(), f.screen->header()->aspectMenu()}) {
        ASSERT_TRUE(button->isVisibleTo(f.window.get()));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QApplication::processEvents();
        DropdownMenu* menu = openDropdownMenu();
        ASSERT_NE(menu, nullptr);
        const QRegion mask = menu->mask();
        const int w = menu->width(), h = menu->height();
        if (composited) {
          EXPECT_TRUE(mask.isEmpty());
        } else {
          for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
          }
          for (QPoint edge : {QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)}) {
            EXPECT_TRUE(mask.contains(edge)) << edge.x() << "," << edge.y();
          }
          QImage painted(menu->size(), QImage::Format_ARGB32);
          painted.fill(Qt::transparent);
          menu->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
          int seeThrough = 0;
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              if (mask.contains(QPoint(x, y)) && qAlpha(painted.pixel(x, y)) < 255) ++seeThrough;
            }
          }
          EXPECT_EQ(seeThrough, 0) << button->accessibleName().toStdString();
        }
        menu->close();
        QApplication::processEvents();
      }
    }
    setCompositingOverrideForTesting(std::nullopt);
  }
}

// The narrow header's code pill, as painted over the header: its text reads at 4.5:1 or more against the
// pill's fill in both looks. Measured on the screen's pixels: the fill is the pill's commonest colour right
// of the dot, the text the pixel farthest from it in contrast.
TEST(StudioScreen, NarrowCodePillReadsInBothLooks) {
  for (bool dark : {false, true}) {
    ScreenFixture f({620, 700}, dark);
    CodePill* pill = f.screen->header()->codePill();
    ASSERT_TRUE(pill->fill());
    const QImage shot = f.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r(pill->mapTo(f.window.get(), QPoint(0, 0)), pill->size());
    std::map<QRgb, int> counts;
    // Right of the dot (side 12, dot 9, gap 7), inside the rim.
    const QRect inside = r.adjusted(30, 6, -12, -6);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) ++counts[shot.pixel(x, y)];
    }
    const QRgb fill = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    double best = 1;
    for (const auto& [rgb, n] : counts) best = std::max(best, contrastRatio(QColor(rgb), QColor(fill)));
    EXPECT_GE(best, 4.5) << (dark ? "dark" : "light");
    f.window->grab().save(testenv::artefactDir("header") + (dark ? "/code_pill_620_dark.png" : "/code_pill_620_light.png"));
  }
}
