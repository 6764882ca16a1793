/*
 * Supplies the lookup data for virtual backgrounds and turns lighting settings into a colour
 * matrix. The background functions work from a mode's enum number, so the order of the enum, the
 * category limits and the label table have to agree. On the lighting side, copyWith derives
 * changed settings, toColorFilter folds them into one 4x5 matrix, and ColorMatrix applies that
 * matrix to a pixel or tests whether it would change nothing.
 */
#include "app/models/lighting_settings.h"

#include <algorithm>
#include <cmath>

namespace app {

// Built once, on the first call, by casting 0 to count - 1, which relies on the modes being
// numbered without gaps from 0.
const std::array<VirtualBackgroundMode, kVirtualBackgroundModeCount>& allVirtualBackgroundModes() {
  static const auto modes = [] {
    std::array<VirtualBackgroundMode, kVirtualBackgroundModeCount> out{};
    for (int i = 0; i < kVirtualBackgroundModeCount; ++i) out[static_cast<size_t>(i)] = VirtualBackgroundMode(i);
    return out;
  }();
  return modes;
}

namespace VirtualBackgroundModeExt {

// The limits are positions in the enum: 0-2 basic, 3-7 nature, 8-13 studio, the rest photo. A mode
// inserted in the middle shifts the later ones, so the limits must move with it.
BackgroundCategory category(VirtualBackgroundMode mode) {
  const int index = static_cast<int>(mode);
  if (index <= 2) return BackgroundCategory::basic;
  if (index <= 7) return BackgroundCategory::nature;
  if (index <= 13) return BackgroundCategory::studio;
  return BackgroundCategory::photo;
}

// Most modes give two opaque colours, but none and luxuryBlackGold give three, so callers should
// go by the vector's size.
std::vector<QRgb> gradientColors(VirtualBackgroundMode mode) {
  using M = VirtualBackgroundMode;
  switch (mode) {
    case M::none: return {0xFFB8C0FF, 0xFFD8B4FE, 0xFFBDE0FE};
    case M::blurSoft: return {0xFF818CF8, 0xFFC084FC};
    case M::blurStrong: return {0xFF6366F1, 0xFFA855F7};
    case M::natureForest: return {0xFF14532D, 0xFFCA8A04};
    case M::mistyForest: return {0xFF1F4D3A, 0xFF9FB8AD};
    case M::sunsetMountains: return {0xFFFB923C, 0xFF7C3AED};
    case M::oceanBeach: return {0xFF38BDF8, 0xFFFDE68A};
    case M::meadow: return {0xFF86EFAC, 0xFF38BDF8};
    case M::podcastInterior: return {0xFF451A03, 0xFFB45309};
    case M::neonStudio: return {0xFF0F172A, 0xFFD946EF};
    case M::modernLoft: return {0xFFE7E5E4, 0xFF78716C};
    case M::newsDesk: return {0xFF1E3A8A, 0xFFDC2626};
    case M::luxuryBlackGold: return {0xFF08080C, 0xFF1F1707, 0xFFD4AF37};
    case M::studioDark: return {0xFF16171D, 0xFF212121};
    default: return {0xFF3A3F55, 0xFF8A7B6C};  // every photo mode
  }
}

QString label(VirtualBackgroundMode mode) {
  // Indexed by the mode's number. Surplus entries do not compile, but a missing one leaves a null
  // pointer at the end, which shows as an empty label.
  static const char* const labels[kVirtualBackgroundModeCount] = {
      "Studio (default)",
      "Soft blur",
      "Deep blur",
      "Forest valley",
      "Misty forest",
      "Sunset mountains",
      "Ocean beach",
      "Sunny meadow",
      "Podcast studio",
      "Neon studio",
      "Modern loft",
      "News desk",
      "Black & gold",
      "Dark studio",
      "Warm minimalist",
      "Teal living room",
      "Lit bookshelf",
      "Neutral panels",
      "Neutral lounge",
      "Cottage door",
      "Flower garden",
      "Garden pergola",
      "Front porch",
      "News set",
      "Bus stop",
      "Soft gallery",
      "Modern lounge",
      "Classroom",
      "Library",
      "Cafe corner",
      "Executive office",
      "Mountain lake",
      "Navy stage",
      "Amber podcast",
  };
  const int index = static_cast<int>(mode);
  return index >= 0 && index < kVirtualBackgroundModeCount ? QString::fromUtf8(labels[index]) : QString();
}

}  // namespace VirtualBackgroundModeExt

QRgb ColorMatrix::apply(QRgb color) const {
  const double in[4] = {double(qRed(color)), double(qGreen(color)), double(qBlue(color)), double(qAlpha(color))};
  int out[4];
  for (int row = 0; row < 4; ++row) {
    // Column 4 is the constant term, in 0-255 channel levels rather than 0-1.
    double v = at(row, 4);
    for (int col = 0; col < 4; ++col) v += at(row, col) * in[col];
    // Clamping before rounding keeps each channel in a byte: 270.4 becomes 255 and -12 becomes 0.
    out[row] = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
  }
  return qRgba(out[0], out[1], out[2], out[3]);
}

bool ColorMatrix::isIdentity(double tolerance) const {
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 5; ++col) {
      // The offset column never meets row == col, so it must be near 0, under the same tolerance
      // as the factors.
      const double want = row == col ? 1.0 : 0.0;
      if (std::abs(at(row, col) - want) > tolerance) return false;
    }
  }
  return true;
}

// An unset optional keeps the current value. Values are taken as given, with no range check.
LightingSettings LightingSettings::copyWith(const Changes& c) const {
  LightingSettings out = *this;
  out.beautyEnabled = c.beautyEnabled.value_or(beautyEnabled);
  out.beautySmoothing = c.beautySmoothing.value_or(beautySmoothing);
  out.brightness = c.brightness.value_or(brightness);
  out.contrast = c.contrast.value_or(contrast);
  out.warmth = c.warmth.value_or(warmth);
  out.exposure = c.exposure.value_or(exposure);
  out.backgroundMode = c.backgroundMode.value_or(backgroundMode);
  return out;
}

ColorMatrix LightingSettings::toColorFilter() const {
  const double s = beautySmoothing;
  const double lift = beautyEnabled ? 0.06 * s : 0.0;
  const double redBoost = beautyEnabled ? 0.04 * s : 0.0;
  // Smoothing softens contrast slightly: at s = 0.5 the factor is 0.96, with a lift of 0.03 and a
  // red boost of 0.02.
  const double c = beautyEnabled ? contrast * (1 - 0.08 * s) : contrast;
  const double g = 0.22 * warmth;
  // The first term pivots contrast around mid-grey: at c = 1.2 it is -25.6, so 128 maps to 153.6 -
  // 25.6 = 128. The rest shifts all three colours alike; a brightness of 0.1 adds 25.5 levels, an
  // exposure of 0.1 adds 17.85.
  const double offset = (1 - c) * 128 + (brightness + 0.7 * exposure + lift) * 255;
  // Warmth raises red, nudges green and lowers blue: at 1 the factors are 1.22, 1.05 and 0.78
  // before contrast and red boost. Alpha passes through unchanged.
  return ColorMatrix{{
      c * (1 + g + redBoost), 0, 0, 0, offset,  //
      0, c * (1 + 0.05 * warmth), 0, 0, offset,  //
      0, 0, c * (1 - g), 0, offset,              //
      0, 0, 0, 1, 0,                             //
  }};
}

}  // namespace app
