/*
 * Builds the studio's light and dark themes from constant colours and attaches them to widget
 * trees. A theme made by lvThemeData reaches a widget through applyTheme, which stores a lasting
 * copy, puts its address in a dynamic property and fills the QPalette for stock Qt widgets.
 * Painting code goes the other way: LvPalette::of calls themeOf, which climbs the parents to the
 * nearest such property. Widgets keep no colours from this lookup, so a repaint after applyTheme
 * is enough to show a new theme.
 */
#include "app/ui/theme/lv_theme.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace app {

namespace {

constexpr const char* kThemeProperty = "lvTheme";

// Themes attached to widgets live as long as the process: there are only a handful (light, dark and the odd
// plain dialog theme), and a widget keeps a plain pointer in a property.
const ThemeData* keep(const ThemeData& theme) {
  static std::vector<std::unique_ptr<ThemeData>> kept;
  for (const auto& t : kept) {
    // Compares every field of ThemeData. A field added there must be added here too, or two themes
    // differing only in it would share the first one's copy. Switching back and forth between
    // light and dark finds the earlier copies and adds none.
    if (t->dark == theme.dark && t->palette == theme.palette && t->colorScheme == theme.colorScheme &&
        t->textTheme == theme.textTheme && t->scaffoldBackgroundColor == theme.scaffoldBackgroundColor &&
        t->useMaterial3 == theme.useMaterial3) {
      return t.get();
    }
  }
  // Each theme has its own heap allocation, so when the vector grows only the owning pointers move
  // and the addresses already stored in widgets stay valid.
  kept.push_back(std::make_unique<ThemeData>(theme));
  return kept.back().get();
}

// The Material 3 tonal-spot scheme for seed 0xFF6366F1. The values were computed once with the reference
// implementation of the tonal-palette algorithm (HCT colour space; primary palette at the seed's hue with
// chroma 36, secondary chroma 16, tertiary hue +60 chroma 24, neutral chroma 6 and 8, contrast level 0), and
// are kept here as constants because the seed never changes.
ColorScheme seedScheme(bool dark) {
  ColorScheme s;
  s.dark = dark;
  if (!dark) {
    s.primary = argb(0xFF575992); s.onPrimary = argb(0xFFFFFFFF);
    s.primaryContainer = argb(0xFFE1E0FF); s.onPrimaryContainer = argb(0xFF13144B);
    s.secondary = argb(0xFF5D5C72); s.onSecondary = argb(0xFFFFFFFF);
    s.secondaryContainer = argb(0xFFE2E0F9); s.onSecondaryContainer = argb(0xFF191A2C);
    s.tertiary = argb(0xFF795369); s.onTertiary = argb(0xFFFFFFFF);
    s.tertiaryContainer = argb(0xFFFFD8EC); s.onTertiaryContainer = argb(0xFF2E1125);
    s.error = argb(0xFFBA1A1A); s.onError = argb(0xFFFFFFFF);
    s.errorContainer = argb(0xFFFFDAD6); s.onErrorContainer = argb(0xFF410002);
    s.surface = argb(0xFFFCF8FF); s.onSurface = argb(0xFF1B1B21);
    s.surfaceVariant = argb(0xFFE4E1EC); s.onSurfaceVariant = argb(0xFF46464F);
    s.outline = argb(0xFF777680); s.outlineVariant = argb(0xFFC8C5D0);
    s.inverseSurface = argb(0xFF303036); s.onInverseSurface = argb(0xFFF3EFF7);
    // The inverse primary is the other variant's primary, and the surface tint repeats this
    // variant's own, so changing a primary colour means changing three entries across the two
    // branches.
    s.inversePrimary = argb(0xFFC0C1FF); s.surfaceTint = argb(0xFF575992);
  } else {
    s.primary = argb(0xFFC0C1FF); s.onPrimary = argb(0xFF292A60);
    s.primaryContainer = argb(0xFF3F4178); s.onPrimaryContainer = argb(0xFFE1E0FF);
    s.secondary = argb(0xFFC6C4DD); s.onSecondary = argb(0xFF2E2F42);
    s.secondaryContainer = argb(0xFF454559); s.onSecondaryContainer = argb(0xFFE2E0F9);
    s.tertiary = argb(0xFFE9B9D3); s.onTertiary = argb(0xFF46263A);
    s.tertiaryContainer = argb(0xFF5F3C51); s.onTertiaryContainer = argb(0xFFFFD8EC);
    s.error = argb(0xFFFFB4AB); s.onError = argb(0xFF690005);
    s.errorContainer = argb(0xFF93000A); s.onErrorContainer = argb(0xFFFFDAD6);
    s.surface = argb(0xFF131318); s.onSurface = argb(0xFFE4E1E9);
    s.surfaceVariant = argb(0xFF46464F); s.onSurfaceVariant = argb(0xFFC8C5D0);
    s.outline = argb(0xFF918F9A); s.outlineVariant = argb(0xFF46464F);
    s.inverseSurface = argb(0xFFE4E1E9); s.onInverseSurface = argb(0xFF303036);
    s.inversePrimary = argb(0xFF575992); s.surfaceTint = argb(0xFFC0C1FF);
  }
  s.shadow = argb(0xFF000000);
  s.scrim = argb(0xFF000000);
  return s;
}

// The 2021 type scale, every style in one colour (the studio recolours body and display styles alike).
TextTheme typeScale(const QColor& color) {
  // Takes the line height in pixels and stores it as a factor of the size: bodyLarge's 24 over 16
  // becomes 1.5.
  auto st = [&](double size, int weight, double spacing, double lineHeight) {
    return TextStyle{size, weight, spacing, lineHeight / size, color};
  };
  TextTheme t;
  t.displayLarge = st(57, 400, -0.25, 64);
  t.displayMedium = st(45, 400, 0, 52);
  t.displaySmall = st(36, 400, 0, 44);
  t.headlineLarge = st(32, 400, 0, 40);
  t.headlineMedium = st(28, 400, 0, 36);
  t.headlineSmall = st(24, 400, 0, 32);
  t.titleLarge = st(22, 400, 0, 28);
  t.titleMedium = st(16, 500, 0.15, 24);
  t.titleSmall = st(14, 500, 0.1, 20);
  t.labelLarge = st(14, 500, 0.1, 20);
  t.labelMedium = st(12, 500, 0.5, 16);
  t.labelSmall = st(11, 500, 0.5, 16);
  t.bodyLarge = st(16, 400, 0.5, 24);
  t.bodyMedium = st(14, 400, 0.25, 20);
  t.bodySmall = st(12, 400, 0.4, 16);
  return t;
}

}  // namespace

// fromRgba keeps the top byte as opacity, which QColor's plain QRgb constructor would drop:
// 0x94FFFFFF is white at 148/255, about 58%.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

// Replaces the colour's opacity, not scales it: a half-transparent colour given 0.5 stays at 0.5.
// Values outside 0-1 are clamped, so 1.4 gives full opacity.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return color;
}

const LvPalette& LvPalette::light() {
  // Filled by position in the order the fields are declared; a colour inserted or swapped in the
  // struct would still compile but shift the roles here and in dark().
  static const LvPalette p{
      false,
      {argb(0xFFA2ACFF), argb(0xFFBCB9FF), argb(0xFFDFE7FF), argb(0xFFF4F6FF), argb(0xFFC3C1FF)},
      argb(0x94FFFFFF), argb(0xE6FFFFFF), argb(0x80FFFFFF), argb(0x70FFFFFF), argb(0xFF232645),
      argb(0xFF575D82), argb(0xFF4338CA), argb(0x2A7880D6), argb(0xE6FFFFFF)};
  return p;
}

const LvPalette& LvPalette::dark() {
  // The backdrop has three stops here and five in the light palette, so its length must be read,
  // not assumed.
  static const LvPalette p{true,
                           {argb(0xFF2A2E40), argb(0xFF171A25), argb(0xFF0C0E14)},
                           argb(0x0FFFFFFF), argb(0x1FFFFFFF), argb(0xB3090B10), argb(0x00000000),
                           argb(0xFFF5F6FA), argb(0xFF9AA0B8), argb(0xFF7DE8FF), argb(0x80000000),
                           argb(0x33000000)};
  return p;
}

const LvPalette& LvPalette::of(const QWidget* widget) {
  const ThemeData* theme = themeOf(widget);
  // Only isDark is read from the attached palette. The result is one of the two static constants,
  // so the reference outlives any change of theme.
  if (theme && theme->palette) return theme->palette->isDark ? dark() : light();
  return light();
}

ThemeData lvThemeData(bool dark) {
  ThemeData t;
  t.useMaterial3 = true;
  t.dark = dark;
  t.colorScheme = seedScheme(dark);
  t.scaffoldBackgroundColor = argb(0x00000000);
  const LvPalette& palette = dark ? LvPalette::dark() : LvPalette::light();
  // Text takes the studio palette's colour, not the scheme's onSurface.
  t.textTheme = typeScale(palette.text);
  t.palette = palette;
  return t;
}

void applyTheme(QWidget* widget, const ThemeData& theme) {
  if (!widget) return;
  // Stored as const void*, the very type themeOf reads back; another type here would make that
  // read yield null.
  widget->setProperty(kThemeProperty, QVariant::fromValue(static_cast<const void*>(keep(theme))));
  const ColorScheme& s = theme.colorScheme;
  const QColor text = theme.palette ? theme.palette->text : s.onSurface;
  // Starts from the widget's present palette, so roles not set below keep their values. Each
  // setColor call covers the active, inactive and disabled groups alike.
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Window, theme.scaffoldBackgroundColor);
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Button, s.surface);
  pal.setColor(QPalette::Highlight, s.primary);
  pal.setColor(QPalette::HighlightedText, s.onPrimary);
  pal.setColor(QPalette::PlaceholderText, theme.palette ? theme.palette->muted : s.onSurfaceVariant);
  pal.setColor(QPalette::ToolTipBase, s.inverseSurface);
  pal.setColor(QPalette::ToolTipText, s.onInverseSurface);
  widget->setPalette(pal);
  widget->update();
  // findChildren goes through all depths. A descendant with a theme of its own is repainted too,
  // but still finds its own theme first.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

const ThemeData* themeOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kThemeProperty);
    // An unset property gives an invalid QVariant, and the search moves on to the parent.
    if (v.isValid()) return static_cast<const ThemeData*>(v.value<const void*>());
  }
  return nullptr;
}

}  // namespace app
