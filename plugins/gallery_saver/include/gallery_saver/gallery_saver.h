// The gallery saver facility: puts a video into the user's gallery, optionally into a named album.
// On the desktop the gallery is the Videos folder; an album is a subfolder of it. Main thread; copies the
// file before it returns.
#pragma once

#include <QString>

namespace gallery_saver {

class GallerySaverFacility {
 public:
  static constexpr const char* kFacilityName = "gallery_saver";

  virtual ~GallerySaverFacility() = default;

  // Copies the video into the gallery; the saved file's path, or an empty string with error set.
  virtual QString saveVideo(const QString& path, const QString& albumName, QString* error) = 0;
};

}  // namespace gallery_saver
