#include "app/live/recording_marker.h"

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

namespace app {
namespace {

int openMarker(const QString& path, int flags) {
  return ::open(QFile::encodeName(path).constData(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

RecordingMarker::~RecordingMarker() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RecordingMarker> RecordingMarker::create(const QString& videoPath) {
  const int fd = openMarker(videoPath + QLatin1String(kSuffix), O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RecordingMarker>(new RecordingMarker(videoPath, fd));
}

std::unique_ptr<RecordingMarker> RecordingMarker::takeAbandoned(const QString& markerPath) {
  if (!markerPath.endsWith(QLatin1String(kSuffix))) return nullptr;
  const int fd = openMarker(markerPath, 0);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a running studio records it
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RecordingMarker>(
      new RecordingMarker(markerPath.left(markerPath.size() - int(std::strlen(kSuffix))), fd));
}

void RecordingMarker::follow(const QString& newVideoPath) {
  const QString from = markerPath();
  video_ = newVideoPath;
  if (fd_ >= 0) QFile::rename(from, markerPath());
}

void RecordingMarker::remove() {
  if (fd_ < 0) return;
  QFile::remove(markerPath());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace app
