#include "app/ui/theme/fonts.h"

#include <set>

#include <QDir>
#include <QFontDatabase>
#include <QDebug>

#include "app/core/engine_access.h"
#include "engine/engine.h"

namespace app {

namespace {
// Qt keeps point sizes; our sizes are logical pixels at 96 dpi, which is what both widgets (logical DPI) and
// capture images (QImage default) use.
constexpr double kPointsPerPixel = 72.0 / 96.0;
}  // namespace

QString bundledFontsFolder() {
  const QString env = qEnvironmentVariable("LUMENVALE_FONTS_DIR");
  if (!env.isEmpty()) return env;
  if (engine::Engine* e = hostEngine()) return QString::fromStdString(e->project().assetsPath()) + "/fonts";
  const QString build = qEnvironmentVariable("LV_BUILD_DIR");
  if (!build.isEmpty()) return build + "/bundle/data/assets/fonts";
  return {};
}

int loadBundledFonts(const QString& folder) {
  static std::set<QString> loaded;
  const QString dir = folder.isEmpty() ? bundledFontsFolder() : folder;
  int added = 0;
  const QStringList files = QDir(dir).entryList({"*.ttf", "*.otf"}, QDir::Files);
  for (const QString& name : files) {
    const QString path = QDir(dir).filePath(name);
    if (loaded.count(path)) continue;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      qWarning() << "[ui.fonts] could not load" << path;
      continue;
    }
    loaded.insert(path);
    ++added;
  }
  if (files.isEmpty()) qWarning() << "[ui.fonts] no bundled fonts in" << dir;
  if (added > 0 && QFontDatabase::hasFamily(QString::fromLatin1(kSerifFamily))) {
    QFont::insertSubstitution(QStringLiteral("serif"), QString::fromLatin1(kSerifFamily));
  }
  return added;
}

QFont uiFont(double size, int weight, double letterSpacing) {
  QFont f(QString::fromLatin1(kTextFamily));
  f.setPointSizeF(size * kPointsPerPixel);
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QFont asWritten(QFont font) {
  // Qt 6.4 has no per-feature switch; leaving shaping out where the script does not need it drops every
  // substitution (contextual alternates, ligatures) for Latin text, and only that.
  font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
  return font;
}

QFont iconFont(double size) {
  QFont f(QString::fromLatin1(kIconFamily));
  f.setPointSizeF(size * kPointsPerPixel);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

double fontPixelSize(const QFont& font) { return font.pointSizeF() / kPointsPerPixel; }

}  // namespace app
