// The studio's theme: the Material 3 colour scheme from the brand seed, the recoloured type scale, a transparent
// page background and the studio palette `LvPalette` carried as the theme's one extension.
//
// A theme is attached to a widget with `applyTheme`; every widget below it finds it with `themeOf`, and views
// read their colours with `LvPalette::of(this)` while painting, so a theme switch only needs a repaint.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QFont>

class QWidget;

namespace app {

// The studio palette: eleven roles, in this order. Only the two constants below exist.
struct LvPalette {
  bool isDark = false;
  std::vector<QColor> backdrop;  // LvBackdrop's vertical gradient, top to bottom
  QColor card;                   // glass cards and pills
  QColor border;                 // hairline borders
  QColor dock;
  QColor header;
  QColor text;
  QColor muted;
  QColor accent;
  QColor shadow;
  QColor field;

  static const LvPalette& light();
  static const LvPalette& dark();

  // The palette of the theme in force at `widget`, or the light palette when that theme carries none (or no
  // theme is attached anywhere above it).
  static const LvPalette& of(const QWidget* widget);

  bool operator==(const LvPalette& other) const = default;
};

// The Material 3 colour roles the studio uses.
struct ColorScheme {
  bool dark = false;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
  QColor outline, outlineVariant, shadow, scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

  bool operator==(const ColorScheme& other) const = default;
};

// One style of the type scale: size in logical pixels, weight on the 100-900 scale, line height as a factor.
struct TextStyle {
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  double height = 1.0;
  QColor color;

  bool operator==(const TextStyle& other) const = default;
};

// The 2021 Material type scale.
struct TextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;

  bool operator==(const TextTheme& other) const = default;
};

struct ThemeData {
  bool useMaterial3 = true;
  bool dark = false;  // brightness
  ColorScheme colorScheme;
  QColor scaffoldBackgroundColor;
  TextTheme textTheme;
  // The theme's one extension; a theme made elsewhere (a plain dialog theme) may carry none.
  std::optional<LvPalette> palette;
};

// The studio theme for the light (`dark` false) or dark variant.
ThemeData lvThemeData(bool dark);

// Attaches `theme` to `widget` (replacing any theme it had), sets the widget's QPalette from the colour scheme
// for the stock Qt widgets inside it, and repaints the subtree.
void applyTheme(QWidget* widget, const ThemeData& theme);
// The theme attached to `widget` or its nearest ancestor, or null.
const ThemeData* themeOf(const QWidget* widget);

// Colour helpers. `withAlpha` keeps red, green and blue and takes `alpha` (0-1) as the opacity.
QColor argb(quint32 value);
QColor withAlpha(QColor color, double alpha);

}  // namespace app
