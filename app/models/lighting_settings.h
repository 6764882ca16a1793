// The studio's look values: stage shape, background modes and the lighting colour filter.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QRgb>
#include <QString>

namespace app {

enum class StudioAspectRatio { landscape16x9, vertical9x16 };

enum class BackgroundCategory { basic, nature, studio, photo };

// The 34 background modes, in their fixed order (the index is stable: 0-2 basic, 3-7 nature, 8-13 studio,
// 14-33 photo).
enum class VirtualBackgroundMode {
  none,
  blurSoft,
  blurStrong,
  natureForest,
  mistyForest,
  sunsetMountains,
  oceanBeach,
  meadow,
  podcastInterior,
  neonStudio,
  modernLoft,
  newsDesk,
  luxuryBlackGold,
  studioDark,
  photoWarmMinimalist,
  photoTealLivingRoom,
  photoLitBookshelf,
  photoNeutralPanels,
  photoNeutralLounge,
  photoCottageDoor,
  photoFlowerGarden,
  photoGardenPergola,
  photoFrontPorch,
  photoNewsSet,
  photoBusStop,
  photoSoftGallery,
  photoModernLounge,
  photoClassroom,
  photoLibrary,
  photoCafeCorner,
  photoExecutiveOffice,
  photoMountainLake,
  photoNavyStage,
  photoAmberPodcast,
};

inline constexpr int kVirtualBackgroundModeCount = 34;

// Every mode, in order.
const std::array<VirtualBackgroundMode, kVirtualBackgroundModeCount>& allVirtualBackgroundModes();

namespace VirtualBackgroundModeExt {
BackgroundCategory category(VirtualBackgroundMode mode);
// Two or three colours, first to last, for drawing the mode as a gradient or tile.
std::vector<QRgb> gradientColors(VirtualBackgroundMode mode);
// The display label, as the carousel and the design panel's tiles show it.
QString label(VirtualBackgroundMode mode);
}  // namespace VirtualBackgroundModeExt

// A 4x5 colour matrix over R, G, B, A on the 0-255 scale, row-major: out = row[0..3]·(R,G,B,A) + row[4],
// clamped to 0-255.
struct ColorMatrix {
  std::array<double, 20> m{};

  double at(int row, int column) const { return m[static_cast<size_t>(row * 5 + column)]; }
  // Applies the matrix to one non-premultiplied ARGB colour.
  QRgb apply(QRgb color) const;
  bool isIdentity(double tolerance = 1e-9) const;
};

class LightingSettings {
 public:
  bool beautyEnabled = false;
  double beautySmoothing = 0.65;
  double brightness = 0.0;
  double contrast = 1.0;
  double warmth = 0.0;
  double exposure = 0.0;
  VirtualBackgroundMode backgroundMode = VirtualBackgroundMode::none;

  struct Changes {
    std::optional<bool> beautyEnabled = std::nullopt;
    std::optional<double> beautySmoothing = std::nullopt;
    std::optional<double> brightness = std::nullopt;
    std::optional<double> contrast = std::nullopt;
    std::optional<double> warmth = std::nullopt;
    std::optional<double> exposure = std::nullopt;
    std::optional<VirtualBackgroundMode> backgroundMode = std::nullopt;
  };
  LightingSettings copyWith(const Changes& changes) const;

  ColorMatrix toColorFilter() const;

  bool operator==(const LightingSettings&) const = default;
};

}  // namespace app
