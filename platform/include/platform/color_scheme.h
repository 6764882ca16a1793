// The desktop's light or dark preference, read from the appearance setting of the desktop portal
// (org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 no preference).
#pragma once

#include <functional>
#include <optional>

namespace platform {

class ColorScheme {
 public:
  virtual ~ColorScheme() = default;
  // Like a "use light theme" value: 0 for dark, 1 for light; none when the setting cannot be read.
  virtual std::optional<unsigned> appsUseLightTheme() = 0;
  // Calls back on the main thread when the setting changes.
  virtual void watch(std::function<void()> onChange) = 0;

  static ColorScheme& instance();
  static void setInstance(ColorScheme* scheme);  // null restores the real one
};

}  // namespace platform
