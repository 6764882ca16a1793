/*
 * Checks the glass card, the pill button and the round avatar against fixed colours, sizes and
 * fonts. Most checks build a widget under a themed host and read its getters; the shadow can't be
 * read that way, so that test renders the host into an image and compares pixels. Glass cards are
 * made with new and belong to their host, while pills live on the stack and must be destroyed
 * before it.
 */
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

#include "app/ui/widgets/glass.h"
#include "ui_test_support.h"

using namespace app;

TEST(Glass, FillAndPadding) {
  for (bool dark : {false, true}) {
    std::unique_ptr<QWidget> host(uitest::themedHost(dark, {300, 200}));
    auto* bare = new Glass(Glass::Params{18, std::nullopt, std::nullopt, false}, new QLabel("x"), host.get());
    bare->setGeometry(0, 0, 200, 100);
    // Applies the layout at once, so the child's geometry can be read without waiting for the
    // event loop.
    bare->layout()->activate();
    EXPECT_EQ(bare->fillColor(), dark ? LvPalette::dark().card : LvPalette::light().card);
    EXPECT_EQ(bare->child()->geometry(), QRect(0, 0, 200, 100));  // the child touches the border

    auto* padded = new Glass(Glass::Params{24, QMargins(14, 14, 14, 14), QColor(0x22, 0x33, 0x44), true},
                             new QLabel("y"), host.get());
    padded->setGeometry(0, 0, 200, 100);
    padded->layout()->activate();
    EXPECT_EQ(padded->fillColor(), QColor(0x22, 0x33, 0x44));
    // 14 px go on each side: 200 - 28 = 172 wide and 100 - 28 = 72 high.
    EXPECT_EQ(padded->child()->geometry(), QRect(14, 14, 172, 72));
  }
}

TEST(Glass, ShadowFallsOutsideTheTranslucentCardOnly) {
  std::unique_ptr<QWidget> host(uitest::themedHost(true, {300, 200}));  // dark: shadow 0x80000000
  // The two cards differ only in the last flag and lie 150 px apart, so x = 70 on one matches x =
  // 220 on the other.
  auto* withShadow = new Glass(Glass::Params{18, std::nullopt, QColor(255, 255, 255, 60), true}, nullptr, host.get());
  auto* without = new Glass(Glass::Params{18, std::nullopt, QColor(255, 255, 255, 60), false}, nullptr, host.get());
  withShadow->setGeometry(20, 20, 100, 100);
  without->setGeometry(170, 20, 100, 100);
  QImage shot(host->size(), QImage::Format_ARGB32_Premultiplied);
  for (double scale : {1.0, 2.0}) {  // the cache is keyed on the device scale
    shot = QImage(host->size() * scale, QImage::Format_ARGB32_Premultiplied);
    // At scale 2 the image has 600x400 pixels but still measures 300x200 in widget coordinates, so
    // the cards keep their places.
    shot.setDevicePixelRatio(scale);
    shot.fill(QColor(200, 200, 200));
    host->render(&shot);
    // pixelColor() counts device pixels: at scale 2, (70, 128) reads pixel (140, 256).
    auto at = [&](int x, int y) { return shot.pixelColor(int(x * scale), int(y * scale)); };
    EXPECT_EQ(at(70, 70), at(220, 70)) << scale;               // inside: the same fill, no shadow through it
    // The cards end at y = 120, so this samples 8 px below the edge and the next check 55 px
    // below.
    EXPECT_LT(at(70, 128).red(), at(220, 128).red() - 20) << scale;  // below: darker where the shadow falls
    EXPECT_EQ(at(70, 175), QColor(200, 200, 200)) << scale;          // and it fades out
  }
}

TEST(PillButton, CornersBadgeAndHighlight) {
  struct Case {
    bool stacked;
    double height;
    double radius;
    bool badgeShown;
  };
  // Stacked pills keep radius 20 at either height; row pills take half their height, 36 to 18 and
  // 48 to 24. Each case passes the badge text, but only row pills show it.
  const Case cases[] = {{true, 36, 20, false}, {true, 80, 20, false}, {false, 36, 18, true}, {false, 48, 24, true}};
  // Declared before the pills, so it outlives them; a host destroyed first would delete its stack
  // children.
  std::unique_ptr<QWidget> host(uitest::themedHost(false, {400, 200}));
  for (const Case& c : cases) {
    PillButton pill(PillButton::Params{"Label", Icons::mic, QString("NEW"), false, false, c.height, 13, c.stacked},
                    {}, host.get());
    EXPECT_DOUBLE_EQ(pill.cornerRadius(), c.radius) << c.stacked << " " << c.height;
    EXPECT_EQ(pill.showsBadge(), c.badgeShown);
  }
  for (bool dark : {false, true}) {
    std::unique_ptr<QWidget> themed(uitest::themedHost(dark, {400, 200}));
    PillButton plain(PillButton::Params{"A", Icons::mic, {}, false}, {}, themed.get());
    PillButton lit(PillButton::Params{"A", Icons::mic, {}, true}, {}, themed.get());
    const LvPalette& pal = LvPalette::of(themed.get());
    EXPECT_EQ(plain.fillColor(), pal.card);
    EXPECT_EQ(plain.borderColor(), pal.border);
    EXPECT_DOUBLE_EQ(plain.borderWidth(), 1.2);
    // The top byte is alpha: 0x33 is 20 % white, 0xE6 about 90 %.
    EXPECT_EQ(lit.fillColor().rgba(), dark ? 0x33FFFFFFu : 0xE6FFFFFFu);
    EXPECT_EQ(lit.borderColor(), withAlpha(pal.accent, 0.7));
    EXPECT_DOUBLE_EQ(lit.borderWidth(), 1.6);
  }
}

TEST(PillButton, LongLabelsShrinkInARowAndWrapWhenStacked) {
  std::unique_ptr<QWidget> host(uitest::themedHost(false, {400, 200}));
  const QString label = "Background and lighting studio";
  PillButton row(PillButton::Params{label, Icons::camera, {}, false, false, 44, 14, false}, {}, host.get());
  row.resize(150, 44);
  const QFont shrunk = row.labelFont();
  EXPECT_LT(fontPixelSize(shrunk), 14.0);
  // Leaves 86 px of the 150 for the label, plus half a pixel of tolerance.
  EXPECT_LE(QFontMetricsF(shrunk).horizontalAdvance(label), 150 - 28 - 28 - 8 + 0.5);
  EXPECT_EQ(row.labelLines().size(), 1);

  row.resize(600, 44);  // room enough: never scaled up
  EXPECT_DOUBLE_EQ(fontPixelSize(row.labelFont()), 14.0);

  PillButton stacked(PillButton::Params{label, Icons::camera, {}, false, false, 90, 14, true}, {}, host.get());
  stacked.resize(110, 90);
  const QStringList lines = stacked.labelLines();
  // Stacked labels keep their font size: the text wraps to two lines and the rest is cut with an
  // ellipsis. ASSERT, because lines[1] is read next.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
  EXPECT_DOUBLE_EQ(fontPixelSize(stacked.labelFont()), 14.0);
}

TEST(IridescentAvatar, MeasuresFromItsBaseSize) {
  uitest::loadFonts();
  IridescentAvatar avatar("AB", 46);
  // Both sizes scale with the 46 passed in: 46 * 1.7 = 78.2 and 46 * 0.3 = 13.8.
  EXPECT_DOUBLE_EQ(avatar.outerSize(), 78.2);
  EXPECT_NEAR(fontPixelSize(avatar.initialsFont()), 13.8, 1e-9);
  EXPECT_EQ(avatar.initialsFont().weight(), QFont::Black);
}
