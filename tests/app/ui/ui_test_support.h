// Shared set-up for view tests: the bundled fonts, a themed host widget and pixel comparison.
#pragma once

#include <QImage>
#include <QWidget>

#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace uitest {

inline void loadFonts() {
  static bool done = false;
  if (!done) {
    app::loadBundledFonts();
    done = true;
  }
}

// A top-level widget carrying the studio theme, `size` large, shown on the offscreen platform.
inline QWidget* themedHost(bool dark, QSize size) {
  loadFonts();
  auto* host = new QWidget();
  host->setAttribute(Qt::WA_DontShowOnScreen, false);
  app::applyTheme(host, app::lvThemeData(dark));
  host->resize(size);
  return host;
}

// Number of pixels whose channels differ by more than `tolerance`.
inline int differingPixels(const QImage& a, const QImage& b, int tolerance = 0) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
  int count = 0;
  for (int r = 0; r < x.height(); ++r) {
    const uchar* p = x.constScanLine(r);
    const uchar* q = y.constScanLine(r);
    for (int c = 0; c < x.width(); ++c) {
      for (int ch = 0; ch < 4; ++ch) {
        if (std::abs(int(p[c * 4 + ch]) - int(q[c * 4 + ch])) > tolerance) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

}  // namespace uitest
