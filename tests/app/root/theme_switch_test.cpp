// A theme switch while the studio shows. Every view that stays (header, main column with the teleprompter and
// the last recording, dock, the design panel on each tab, and a sheet left open) takes the new colours in
// place, so the switched window is pixel for pixel the one a studio built in the new theme shows; the widgets
// holding typed text are the same objects afterwards and keep their text.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/lumenvale_app.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/glass.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The pixels of `view` and its children over a plain ground (the views are translucent).
QImage picture(QWidget* view) {
  QImage image(view->size(), QImage::Format_RGB32);
  image.fill(QColor(0x80, 0x80, 0x90));
  QPainter p(&image);
  view->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Pixels whose channels differ by more than 2, and a picture marking them in red.
int differingPixels(const QImage& a, const QImage& b, QImage& marks) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  marks = QImage(a.size(), QImage::Format_RGB32);
  marks.fill(Qt::black);
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2) {
        ++n;
        marks.setPixel(x, y, qRgb(255, 0, 0));
      }
    }
  }
  return n;
}

class ThemeSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadBundledFonts();
    Facilities::set<Preferences>(std::make_shared<Preferences>(dir_.filePath(QStringLiteral("prefs.json"))));
  }
  void TearDown() override { Facilities::clear(); }

  // A root view as the module's entry makes it, without a live session or sign-in, with a last recording to
  // show, at `size`, its settings loaded. Later roots of the same test read the settings the earlier saved.
  std::unique_ptr<LumenvaleApp> open(QSize size) {
    RootViewFactories f;
    f.platformBrightness = [this] { return device_; };
    f.watchBrightness = [this](std::function<void()> onChange) { onDevice_ = std::move(onChange); };
    f.studioInputs = [](_LumenvaleAppState& state) {
      StudioScreenInputs in;
      in.controller = &state.controller;
      in.isOccupied = [&state](int panel) { return panel == state.controller.ownSlot; };
      in.lastRecordingSummary = QStringLiteral("Saved: lumenvale_1.mp4 (00:12)");
      in.canAddCaptions = true;
      return in;
    };
    auto root = std::make_unique<LumenvaleApp>(false, f);
    OverlayHost::install(root.get());
    root->state().initState();
    root->resize(size);
    root->show();
    settle(*root);
    return root;
  }
  // Past the cross-fade: its picture of the old look is the root's one direct QLabel child while it runs.
  static void settle(LumenvaleApp& root) {
    testenv::waitUntil([&] { return root.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).isEmpty(); },
                       5s);
    testenv::spin(30ms);
  }
  static StudioScreen* studio(LumenvaleApp& root) { return qobject_cast<StudioScreen*>(root.state().homeWidget()); }
  static DesignPanel* sidePanel(LumenvaleApp& root) {
    return qobject_cast<DesignPanel*>(studio(root)->slot(QStringLiteral("designPanel")));
  }
  // The teleprompter on show, its countdown over and not scrolling, so that both windows show the same moment.
  static void showTeleprompter(LumenvaleApp& root) {
    StudioController& c = root.state().controller;
    c.toggleTeleprompterVisibility();
    c.toggleTeleprompterPlay();  // ends the countdown and plays
    c.toggleTeleprompterPlay();  // pauses
  }
  // The same typing in both windows: a join code, and a name in the second panel's editor.
  static void type(LumenvaleApp& root) {
    QLineEdit* join = studio(root)->header()->joinBox()->field()->edit();
    QTest::keyClicks(join, QStringLiteral("AB12"));
    QLineEdit* name = sidePanel(root)->participantEditors()[1]->findChildren<QLineEdit*>()[0];
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Ada"));
    name->clearFocus();
    join->clearFocus();
  }
  // `switched` must look exactly like `fresh`; both pictures and the marks go to the artefacts as `name`.
  void expectSame(QWidget* switched, QWidget* fresh, const QString& name) {
    const QImage a = picture(switched), b = picture(fresh);
    QImage marks;
    const int n = differingPixels(a, b, marks);
    a.save(dir() + "/" + name + "_switched.png");
    b.save(dir() + "/" + name + "_fresh.png");
    if (n > 0) marks.save(dir() + "/" + name + "_differences.png");
    EXPECT_EQ(n, 0) << name.toStdString() << ": pixels that kept the old theme";
  }
  static QString dir() { return testenv::artefactDir(QStringLiteral("theme")); }

  QTemporaryDir dir_;
  Brightness device_ = Brightness::dark;
  std::function<void()> onDevice_;
};

TEST_F(ThemeSwitchTest, WideStudioFollowsTheHeadersThemeButtonInPlace) {
  auto root = open({1400, 900});
  StudioScreen* screen = studio(*root);
  ASSERT_TRUE(screen && screen->isWide());
  ASSERT_TRUE(root->state().controller.isDarkMode());
  showTeleprompter(*root);
  type(*root);
  const QList<QLineEdit*> fields = root->findChildren<QLineEdit*>();
  picture(root.get()).save(dir() + "/wide_dark_before.png");

  ASSERT_TRUE(pressAccessibly(screen->header()->themeButton()));
  settle(*root);
  ASSERT_FALSE(root->state().controller.isDarkMode());
  picture(root.get()).save(dir() + "/wide_light_after.png");

  // Kept, not rebuilt: the same fields, with what was typed.
  EXPECT_EQ(root->findChildren<QLineEdit*>(), fields);
  EXPECT_EQ(screen->header()->joinBox()->field()->text(), QStringLiteral("AB12"));
  EXPECT_EQ(sidePanel(*root)->participantEditors()[1]->findChildren<QLineEdit*>()[0]->text(), QStringLiteral("Ada"));

  // Representative colours against the light palette.
  const LvPalette& pal = LvPalette::light();
  DesignPanel* panel = sidePanel(*root);
  const auto label = [&](const QString& text) -> QWidget* {
    for (QLabel* l : panel->findChildren<QLabel*>()) {
      if (l->text() == text) return l;
    }
    return nullptr;
  };
  QLineEdit* name = panel->participantEditors()[0]->findChildren<QLineEdit*>()[0];
  QLineEdit* join = screen->header()->joinBox()->field()->edit();
  const struct {
    const char* what;
    QWidget* widget;
    QPalette::ColorRole role;
    QColor want;
  } colours[] = {
      {"Show all", label("Show all"), QPalette::WindowText, pal.text},
      {"Brand color", label("Brand color"), QPalette::WindowText, pal.text},
      {"brand hint", label("Make every lower third match your brand."), QPalette::WindowText, pal.muted},
      {"name field", name, QPalette::Text, pal.text},
      {"name field hint", name, QPalette::PlaceholderText, pal.muted},
      {"join field", join, QPalette::Text, pal.text},
      {"join field hint", join, QPalette::PlaceholderText, pal.muted},
      {"last recording", screen->findChild<QLabel*>(QStringLiteral("lastRecordingSummary")), QPalette::WindowText,
       pal.text},
  };
  for (const auto& c : colours) {
    ASSERT_NE(c.widget, nullptr) << c.what;
    EXPECT_EQ(c.widget->palette().color(c.role).name(QColor::HexArgb), c.want.name(QColor::HexArgb)) << c.what;
  }

  // Pixel for pixel as built in light: the window, then the whole design panel on each of its tabs.
  auto fresh = open({1400, 900});
  ASSERT_FALSE(fresh->state().controller.isDarkMode());
  showTeleprompter(*fresh);
  type(*fresh);
  expectSame(root.get(), fresh.get(), QStringLiteral("wide_window"));
  expectSame(studio(*root)->mainColumn()->widget(), studio(*fresh)->mainColumn()->widget(),
             QStringLiteral("main_column"));
  for (DesignTab tab : {DesignTab::lowerThirds, DesignTab::lighting, DesignTab::backgrounds}) {
    sidePanel(*root)->setTab(tab);
    sidePanel(*fresh)->setTab(tab);
    QApplication::processEvents();
    expectSame(sidePanel(*root), sidePanel(*fresh), "design_" + toString(tab).mid(10));
  }
}

TEST_F(ThemeSwitchTest, OpenSheetsFollowTheDeviceTheme) {
  // The settings sheet over the wide studio, and the design sheet over the narrow one, stay open while the
  // device turns light.
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "settings sheet" : "design sheet");
    device_ = Brightness::dark;
    const QSize size = wide ? QSize(1400, 900) : QSize(760, 1000);
    const auto openSheet = [&](LumenvaleApp& root) -> QWidget* {
      if (wide) {
        pressAccessibly(studio(root)->header()->settingsButton());
        QApplication::processEvents();
        return root.findChild<SettingsSheet*>();
      }
      OverlayEntry* entry = studio(root)->_openDesign(DesignTab::lowerThirds);
      QApplication::processEvents();
      return entry ? entry->content() : nullptr;
    };
    auto root = open(size);
    root->state().controller.setFollowSystemTheme(true, Brightness::dark);
    settle(*root);
    QWidget* sheet = openSheet(*root);
    ASSERT_NE(sheet, nullptr);
    const QList<QLineEdit*> fields = sheet->findChildren<QLineEdit*>();
    ASSERT_FALSE(fields.isEmpty());
    const QString name = wide ? QStringLiteral("settings_sheet") : QStringLiteral("design_sheet");
    picture(root.get()).save(dir() + "/" + name + "_dark_before.png");

    device_ = Brightness::light;
    onDevice_();
    settle(*root);
    ASSERT_FALSE(root->state().controller.isDarkMode());
    EXPECT_EQ(sheet->findChildren<QLineEdit*>(), fields);
    for (QLineEdit* field : fields) {
      EXPECT_EQ(field->palette().color(QPalette::Text).name(QColor::HexArgb), LvPalette::light().text.name(QColor::HexArgb));
    }

    auto fresh = open(size);
    ASSERT_FALSE(fresh->state().controller.isDarkMode());
    ASSERT_NE(openSheet(*fresh), nullptr);
    expectSame(root.get(), fresh.get(), name + "_window");
    root.reset();
    fresh.reset();
  }
}

}  // namespace
}  // namespace app
