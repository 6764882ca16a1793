/*
 * Copies a video into the user's Videos folder, or an album folder below it, and publishes the
 * object that does so. saveVideo checks the source, creates the folder, finds a free file name and
 * copies, stopping at the first step that fails.
 */
#include "gallery_saver/gallery_saver_plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "gallery_saver/gallery_saver.h"

namespace gallery_saver {
namespace {

class GallerySaver : public GallerySaverFacility {
 public:
  QString saveVideo(const QString& path, const QString& albumName, QString* error) override {
    const QFileInfo source(path);
    // A folder fails this test just as a missing path does.
    if (!source.isFile()) {
      if (error) *error = QStringLiteral("The video file does not exist.");
      return {};
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // An album name is one folder name: separators and dot names cannot leave the Videos folder.
    QString album = albumName;
    // "../a/b" becomes ".._a_b", which is one plain folder name.
    album.replace('/', '_').replace('\\', '_');
    if (!album.isEmpty() && album != "." && album != "..") folder += "/" + album;
    if (!QDir().mkpath(folder)) {
      if (error) *error = QStringLiteral("The gallery folder cannot be created.");
      return {};
    }
    QString target = folder + "/" + source.fileName();
    // Existing files are kept: if "a.b.mp4" is taken, "a.b (1).mp4" is tried next, then "a.b
    // (2).mp4".
    for (int n = 1; QFileInfo::exists(target); ++n) {
      target = folder + "/" + source.completeBaseName() + QString(" (%1).").arg(n) + source.suffix();
    }
    if (!QFile::copy(path, target)) {
      if (error) *error = QStringLiteral("The video could not be copied into the gallery.");
      return {};
    }
    return target;
  }
};

}  // namespace
}  // namespace gallery_saver

void GallerySaverPluginRegister(engine::PluginRegistrar* registrar) {
  registrar->publish(gallery_saver::GallerySaverFacility::kFacilityName,
                     std::make_shared<gallery_saver::GallerySaver>());
}
