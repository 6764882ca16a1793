// A temporary recording that has not been seen through yet: a marker file beside the video ("<video>.recording")
// whose lock the studio that records holds while it runs.
//
// A recording is seen through when its stop has been answered (saved, kept under the unsaved name, or found
// empty); then the marker goes. A studio that crashes, is killed or loses power leaves the marker behind,
// and the operating system drops its lock with the process, so the next start can tell a recording that was
// left behind (lock free) from one that another running studio is making (lock held).
//
// Used on the UI thread. The lock is an advisory whole-file lock (flock), which every process of the user
// honours through this class.
#pragma once

#include <memory>

#include <QString>

namespace app {

class OwnFolder;

class RecordingMarker {
 public:
  // The ending that makes a file a marker.
  static constexpr const char* kSuffix = ".recording";

  ~RecordingMarker();  // releases the lock; the marker file stays
  RecordingMarker(const RecordingMarker&) = delete;
  RecordingMarker& operator=(const RecordingMarker&) = delete;

  // Makes the marker of a video about to be recorded and holds its lock; null when it cannot be made.
  static std::unique_ptr<RecordingMarker> create(const QString& videoPath);
  // Takes over the marker `markerName` in `folder` that no running studio holds. Null when one does, or when
  // the marker is not to be trusted (`why` says so then): it is not a file of the studio's own (see
  // own_folder.h), or the video it stands for would not be in the folder.
  static std::unique_ptr<RecordingMarker> takeAbandoned(const OwnFolder& folder, const QString& markerName,
                                                        QString* why = nullptr);

  // The video this marker stands for.
  const QString& videoPath() const { return video_; }
  // Its name in its folder.
  QString videoName() const;
  // The video was moved: the marker moves beside it (the lock stays held).
  void follow(const QString& newVideoPath);
  // The recording was seen through: the marker file goes (and with it the lock).
  void remove();

 private:
  RecordingMarker(QString videoPath, int fd, int folderFd = -1)
      : video_(std::move(videoPath)), fd_(fd), folderFd_(folderFd) {}
  QString markerPath() const { return video_ + QLatin1String(kSuffix); }

  QString video_;
  int fd_ = -1;
  // The folder it was found in (a descriptor of its own), for a marker taken over: it is renamed and removed
  // there, by name.
  int folderFd_ = -1;
};

}  // namespace app
