// The studio's look: stage shape, lower thirds, lighting and backgrounds.
#include "app/controllers/studio_controller.h"

#include <algorithm>

namespace app {

void StudioController::setAspectRatio(StudioAspectRatio ratio) {
  aspectRatio_ = ratio;
  notifyListeners();
}

// Keeps just the style's id; other fields of the passed style are dropped, and
// currentLowerThirdStyle finds the preset again by that id.
bool StudioController::selectLowerThirdTemplate(const LowerThirdStyle& style) {
  lowerThirdTemplate_ = style.id;
  notifyListeners();
  return true;
}

void StudioController::toggleGlobalLowerThirds() {
  showLowerThirds_ = !showLowerThirds_;
  notifyListeners();
}

LowerThirdStyle StudioController::currentLowerThirdStyle() const {
  const auto& presets = lowerThirdPresets();
  auto it = std::find_if(presets.begin(), presets.end(),
                         [&](const LowerThirdStyle& style) { return style.id == lowerThirdTemplate_; });
  // An id without a preset falls back to the first one, so the preset list must not be empty.
  const LowerThirdStyle& preset = it == presets.end() ? presets.front() : *it;
  // A brand colour replaces the preset's accent in the returned value alone; clearing it brings
  // the preset's own accent back.
  return brandColor_ ? preset.withAccent(*brandColor_) : preset;
}

bool StudioController::setVirtualBackground(VirtualBackgroundMode mode) {
  lighting_ = lighting_.copyWith({.backgroundMode = mode});
  notifyListeners();
  return true;
}

void StudioController::updateLighting(std::optional<double> beautySmoothing, std::optional<double> brightness,
                                      std::optional<double> contrast, std::optional<double> exposure,
                                      std::optional<double> warmth) {
  // An argument left empty keeps its current value. Designated initializers must follow the member
  // order of the struct, which is why warmth stands before exposure here.
  lighting_ = lighting_.copyWith({.beautySmoothing = beautySmoothing,
                                  .brightness = brightness,
                                  .contrast = contrast,
                                  .warmth = warmth,
                                  .exposure = exposure});
  notifyListeners();
}

void StudioController::resetLighting() {
  // Starts from the defaults and carries over the beauty switch and the background, so just the
  // remaining adjustments are reset.
  LightingSettings fresh;
  fresh.beautyEnabled = lighting_.beautyEnabled;
  fresh.backgroundMode = lighting_.backgroundMode;
  lighting_ = fresh;
  notifyListeners();
}

void StudioController::toggleBeautyEffect() {
  lighting_ = lighting_.copyWith({.beautyEnabled = !lighting_.beautyEnabled});
  notifyListeners();
}

}  // namespace app
