/*
 * Checks how a widget finds its palette, which colours the light and dark themes carry, and
 * whether the bundled fonts resolve. The palette lookup tests attach a theme with applyTheme and
 * read it back from a descendant through LvPalette::of. The colour tests need no widget, while the
 * font test must load the fonts first.
 */
#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>
#include <gtest/gtest.h>

#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "ui_test_support.h"

using namespace app;

TEST(Palette, FallsBackToLightWithoutAPaletteInTheTheme) {
  QWidget root;
  // Declared after root so that it is destroyed first and leaves its parent; otherwise root would
  // delete a stack object.
  QWidget child(&root);
  EXPECT_EQ(LvPalette::of(&child), LvPalette::light());  // no theme at all

  ThemeData plain = lvThemeData(true);
  plain.palette.reset();  // e.g. a dialog given a plain theme
  applyTheme(&root, plain);
  EXPECT_EQ(LvPalette::of(&child), LvPalette::light());

  applyTheme(&root, lvThemeData(true));
  EXPECT_TRUE(LvPalette::of(&child).isDark);
  QWidget inner(&child);
  // root still holds the dark palette, so a lookup that went on past child would report dark for
  // inner.
  applyTheme(&child, plain);  // the nearest theme wins, even without a palette
  EXPECT_FALSE(LvPalette::of(&inner).isDark);
}

TEST(Palette, ConstantsHoldTheirRoles) {
  const LvPalette& light = LvPalette::light();
  const LvPalette& dark = LvPalette::dark();
  EXPECT_EQ(light.backdrop.size(), 5u);
  EXPECT_EQ(dark.backdrop.size(), 3u);
  EXPECT_EQ(light.card.rgba(), 0x94FFFFFFu);
  EXPECT_EQ(dark.card.rgba(), 0x0FFFFFFFu);
  EXPECT_EQ(light.accent.rgba(), 0xFF4338CAu);
  EXPECT_EQ(dark.accent.rgba(), 0xFF7DE8FFu);
  EXPECT_EQ(dark.header.rgba(), 0x00000000u);
  EXPECT_EQ(light.shadow.rgba(), 0x2A7880D6u);
}

TEST(Theme, LightAndDarkDifferAndBothShowTheBackdrop) {
  const ThemeData light = lvThemeData(false), dark = lvThemeData(true);
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);
  EXPECT_TRUE(light.useMaterial3);
  EXPECT_NE(light.colorScheme, dark.colorScheme);
  EXPECT_NE(light.palette, dark.palette);
  // Zero alpha: whatever is painted behind the scaffold shows through.
  EXPECT_EQ(light.scaffoldBackgroundColor.rgba(), 0u);
  EXPECT_EQ(dark.scaffoldBackgroundColor.rgba(), 0u);
  // The seed's tonal scheme: primary is the seed's hue at tone 40 (light) and 80 (dark).
  EXPECT_EQ(light.colorScheme.primary.rgba(), 0xFF575992u);
  EXPECT_EQ(dark.colorScheme.primary.rgba(), 0xFFC0C1FFu);
  // Body and display styles take the palette's text colour in both variants.
  for (const ThemeData* t : {&light, &dark}) {
    EXPECT_EQ(t->textTheme.bodyMedium.color, t->palette->text);
    EXPECT_EQ(t->textTheme.displayLarge.color, t->palette->text);
    EXPECT_EQ(t->textTheme.labelSmall.color, t->palette->text);
  }
}

TEST(Fonts, BundledFamiliesResolveWithTheirGlyphs) {
  uitest::loadFonts();
  // QFontInfo reports the font actually matched, so a family that failed to load shows up here as
  // its substitute's name.
  EXPECT_EQ(QFontInfo(uiFont(14, 400)).family(), "Inter");
  EXPECT_EQ(QFontInfo(uiFont(14, 900)).family(), "Inter");
  EXPECT_EQ(QFontInfo(iconFont(20)).family(), "Material Icons");
  // A raw font is one physical font, so no fallback font can stand in for a missing glyph.
  const QRawFont raw = QRawFont::fromFont(iconFont(20));
  for (char16_t code : {Icons::sun, Icons::moon, Icons::gear, Icons::people, Icons::crop169, Icons::dropDown,
                        Icons::wifiOff, Icons::personAdd}) {
    EXPECT_TRUE(raw.supportsCharacter(QChar(code))) << std::hex << int(code);
  }
  // Rounding to 14 would be off by 0.2, far outside the tolerance.
  EXPECT_NEAR(fontPixelSize(uiFont(13.8)), 13.8, 1e-9);  // fractional sizes are kept
}
