/*
 * Ties a marker file's lock to an object's lifetime. create and takeAbandoned both hand back an
 * object whose open descriptor holds an exclusive flock, and closing that descriptor lets the lock
 * go. follow and remove then reach the file by its path for a created marker, or by name through
 * folderFd_ for one taken over.
 */
#include "app/live/recording_marker.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

#include "app/facilities/own_folder.h"

namespace app {
namespace {

// O_CLOEXEC matters for the lock: a program started from here that inherited the descriptor could
// keep the flock held after this process ends. O_NOFOLLOW makes the open fail when the last part
// of the path is a symbolic link.
int openMarker(const QString& path, int flags) {
  return ::open(QFile::encodeName(path).constData(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

RecordingMarker::~RecordingMarker() {
  if (fd_ >= 0) ::close(fd_);
  if (folderFd_ >= 0) ::close(folderFd_);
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

std::unique_ptr<RecordingMarker> RecordingMarker::takeAbandoned(const OwnFolder& folder, const QString& markerName,
                                                               QString* why) {
  auto refuse = [&](const QString& reason) {
    if (why) *why = reason;
    return std::unique_ptr<RecordingMarker>();
  };
  if (!markerName.endsWith(QLatin1String(kSuffix))) return refuse(QStringLiteral("it is not a marker"));
  // ".recording" and "...recording" would stand for the folder itself and the one above it.
  const QString videoName = markerName.left(markerName.size() - int(std::strlen(kSuffix)));
  if (!isPlainName(videoName)) return refuse(QStringLiteral("it names no file inside the folder"));
  QString problem;
  const int fd = folder.openOwnFile(markerName, O_RDWR, &problem);
  if (fd < 0) return refuse(problem);
  // A null result with `why` empty means the lock was not obtained; a refusal leaves its reason
  // there.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a running studio records it
    ::close(fd);
    if (why) why->clear();
    return nullptr;
  }
  // The marker gets its own duplicate, so it does not depend on how long `folder` keeps its
  // descriptor open.
  const int folderFd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (folderFd < 0) {
    ::close(fd);
    return refuse(QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (why) why->clear();
  return std::unique_ptr<RecordingMarker>(new RecordingMarker(folder.filePath(videoName), fd, folderFd));
}

QString RecordingMarker::videoName() const { return video_.mid(video_.lastIndexOf(QLatin1Char('/')) + 1); }

void RecordingMarker::follow(const QString& newVideoPath) {
  // Both old names are taken before video_ changes, because markerPath and videoName are derived
  // from it.
  const QString from = markerPath();
  const QString fromName = videoName() + QLatin1String(kSuffix);
  video_ = newVideoPath;
  if (fd_ < 0) return;
  if (folderFd_ >= 0) {
    ::renameat(folderFd_, QFile::encodeName(fromName).constData(), folderFd_,
               QFile::encodeName(videoName() + QLatin1String(kSuffix)).constData());
  } else {
    QFile::rename(from, markerPath());
  }
}

void RecordingMarker::remove() {
  if (fd_ < 0) return;
  // The name goes while the lock is still held, so nobody can find this marker unlocked in
  // between.
  if (folderFd_ >= 0) ::unlinkat(folderFd_, QFile::encodeName(videoName() + QLatin1String(kSuffix)).constData(), 0);
  else QFile::remove(markerPath());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace app
