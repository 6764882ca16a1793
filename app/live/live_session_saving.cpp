// LiveSession: finishing a recording. Stopping the frames, letting the grabs under way settle, the recorder's
// "stop", copying the file into the first recordings folder that can be written, keeping it under a new name
// when none can, the report, and at start-up the saving of recordings a crash left behind and the clean-up
// of old temporary recordings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include "app/controllers/studio_controller.h"
#include "app/core/engine_access.h"
#include "app/facilities/facilities.h"
#include "app/facilities/own_folder.h"
#include "app/facilities/platform_folders.h"
#include "app/live/live_session.h"
#include "app/live/recording_marker.h"
#include "app/live/recording_rules.h"
#include "app/ui/kit/overlay.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "gallery_saver/gallery_saver.h"
#include "platform/media/mp4_fragments.h"

namespace app {

namespace recording {

QString secondsText(qint64 lengthMs) {
  const qint64 seconds = lengthMs >= 0 ? (lengthMs + 500) / 1000 : -((-lengthMs + 499) / 1000);
  return QString::number(seconds);
}

QString savedSecondsText(qint64 lengthMs, std::optional<qint64> fileMs) {
  const QString byClock = secondsText(lengthMs);
  if (!fileMs || byClock.toLongLong() * 1000 <= *fileMs) return byClock;
  return QString::number(std::max<qint64>(0, *fileMs) / 1000);
}

QString unsavedPath(const QString& path) {
  static const QRegularExpression temporaryName(QStringLiteral("lumenvale_(\\d+\\.mp4)$"));
  const int slash = int(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')));
  const QString folder = path.left(slash + 1);
  QString name = path.mid(slash + 1);
  const QRegularExpressionMatch match = temporaryName.match(name);
  if (!match.hasMatch()) return path;
  name.replace(match.capturedStart(), match.capturedLength(), "unsaved_recording-" + match.captured(1));
  return folder + name;
}

bool isTemporaryRecordingName(const QString& fileName) { return fileName.contains(QLatin1String("lumenvale_")); }

QString savedName(const QString& fileName) {
  static const QString unsaved = QStringLiteral("unsaved_recording-");
  if (!fileName.startsWith(unsaved)) return fileName;
  return QStringLiteral("lumenvale_") + fileName.mid(unsaved.size());
}

}  // namespace recording

namespace {

constexpr qint64 kSettleLimitMs = 8000;
constexpr auto kSettlePoll = std::chrono::milliseconds(20);
constexpr qint64 kTemporaryLifetimeMs = 48LL * 60 * 60 * 1000;
const char* const kAlbum = "Lumenvale";
// A missing folder is made by the save, so it is never the reason.
const char* const kElsewhereHint =
    "\n\nThe system did not let Lumenvale write to your Videos folder, so the video was saved there instead. "
    "This usually means that you may not write to the Videos folder (or to the Lumenvale folder in it), or "
    "that its disk is full. To use the Videos folder, make sure you may write to it and that its disk has room.";
// The Videos folder could not hold the recordings folder because a file is where a folder should be.
QString fileInTheWayHint(const QString& blocker) {
  return "\n\nThe video was saved there instead of your Videos folder because " + blocker +
         " is a file, where Lumenvale needs a folder of that name. To save in the Videos folder again, rename or "
         "move that file.";
}

// The first existing part of `folder` (the folder itself or one of the folders above it) that is not a
// folder; empty when there is none.
QString fileInTheWay(const QString& folder) {
  QString path = QDir::cleanPath(folder);
  while (!path.isEmpty()) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) return info.isDir() ? QString() : path;
    const QString above = info.path();
    if (above == path) break;
    path = above;
  }
  return QString();
}

// How long a recording recovered at start waits for the window before the user can be told.
constexpr auto kNoticeWindowWait = std::chrono::seconds(30);

std::shared_ptr<PlatformFolders> folders() { return Facilities::get<PlatformFolders>(); }

// Both paths name one file (the same inode on the same device), however they are spelt.
bool sameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The open file `fd` is the one at `path`.
bool sameFile(int fd, const QString& path) {
  struct stat sa {}, sb {};
  if (fd < 0 || ::fstat(fd, &sa) != 0 || ::stat(QFile::encodeName(path).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies the open file `in` (from its start; the descriptor is this function's and is closed) into a hidden
// file beside the target (private to the user, like the recording), renamed to the target's name only once
// it is whole: a copy cut short never bears that name. Empty when done, else why not. Runs on a worker thread.
QString copyWhole(int in, const QString& target) {
  const auto closing = qScopeGuard([in] { ::close(in); });
  ::lseek(in, 0, SEEK_SET);  // from the start, after an attempt cut short (a pipe cannot, and need not)
  QTemporaryFile out(QFileInfo(target).dir().filePath(QStringLiteral(".lumenvale-copy-XXXXXX")));
  if (!out.open()) return out.errorString();
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (;;) {
    const ssize_t n = ::read(in, block.data(), size_t(block.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (n == 0) break;
    if (out.write(block.constData(), n) != n) return out.errorString();
  }
  if (!out.flush()) return out.errorString();
  if (!out.rename(target)) return out.errorString();
  out.setAutoRemove(false);  // it is the target now
  return QString();
}

// Copies on a worker thread, so that the window keeps painting through an hour of video (opening the file
// too: a recording still being written may keep it waiting). From the open file `source` when there is one
// (it stays the caller's; the worker reads through a descriptor of its own), else from `sourcePath`.
QCoro::Task<QString> copyOnWorker(QString sourcePath, int source, QString target) {
  const int in = source >= 0 ? ::fcntl(source, F_DUPFD_CLOEXEC, 0) : -1;
  if (source >= 0 && in < 0) co_return QString::fromLocal8Bit(std::strerror(errno));
  auto promise = std::make_shared<QPromise<QString>>();
  QFuture<QString> done = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, sourcePath, in, target] {
    const int from = in >= 0 ? in : ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    promise->addResult(from < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : copyWhole(from, target));
    promise->finish();
  });
  co_return co_await done;
}

// The folders a recording is saved into, in order (none without the platform folders).
QStringList recordingFolders() {
  auto f = folders();
  if (!f) return {};
  return {LiveSession::_windowsVideosDir(), QDir(f->homeDirectory()).filePath(QStringLiteral("Lumenvale Recordings")),
          QDir(f->applicationSupportDirectory()).filePath(QStringLiteral("Recordings"))};
}

// The overlay of a shown studio window, waiting for one to be shown; null when none is within the wait.
QCoro::Task<QPointer<OverlayHost>> shownOverlay(std::shared_ptr<bool> alive) {
  QElapsedTimer waited;
  waited.start();
  while (*alive && waited.elapsed() < std::chrono::milliseconds(kNoticeWindowWait).count()) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      if (auto* host = window->findChild<OverlayHost*>()) co_return QPointer<OverlayHost>(host);
    }
    auto waiting = QCoro::sleepFor(std::chrono::milliseconds(200));
    co_await std::move(waiting);
  }
  co_return QPointer<OverlayHost>();
}

// Shows a dialog with one "OK" in the studio window once it is shown (see shownOverlay).
QCoro::Task<void> tellOnceShown(std::shared_ptr<bool> alive, QString title, QString message) {
  auto finding = shownOverlay(alive);
  QPointer<OverlayHost> overlay = co_await std::move(finding);
  if (!*alive || !overlay) {
    qInfo().noquote() << "live:" << title << "-" << message;
    co_return;
  }
  DialogSpec spec;
  spec.title = std::move(title);
  spec.body = std::move(message);
  spec.actions.push_back(DialogAction{QStringLiteral("OK"), {}, {}});
  overlay->showDialog(std::move(spec));
}

// The recorder's "stop" reply as read here. A value of the wrong kind makes the whole reply unreadable
// (readStopReply throws), except for a per-person entry, which is skipped.
struct StopReply {
  struct Person {
    QString label;
    QString path;
    qint64 encoded = 0;
  };
  std::optional<QString> path;
  qint64 encoded = 0;
  QString error;
  std::vector<Person> persons;
  // Why the file could not be written to the end: "disk_full" or "write_failed"; empty when it could.
  QString failure;
};

[[noreturn]] void unreadable(const char* what) {
  throw std::runtime_error(std::string("the recorder's reply could not be read (") + what + ")");
}

// A number's integer part; absent or null is 0. False when the value is not a number.
bool readInteger(const engine::EncodableValue* value, qint64& out) {
  out = 0;
  if (!value || value->isNull()) return true;
  if (const auto* v = value->getIf<int32_t>()) out = *v;
  else if (const auto* v = value->getIf<int64_t>()) out = *v;
  else if (const auto* v = value->getIf<double>()) out = std::isfinite(*v) ? qint64(std::trunc(*v)) : 0;
  else return false;
  return true;
}

// A text, or none when absent or null. False when the value is something else.
bool readText(const engine::EncodableValue* value, std::optional<QString>& out) {
  out.reset();
  if (!value || value->isNull()) return true;
  const auto* s = value->getIf<std::string>();
  if (!s) return false;
  out = QString::fromStdString(*s);
  return true;
}

StopReply readStopReply(const engine::EncodableValue& value) {
  StopReply reply;
  if (value.isNull()) return reply;
  if (!value.is<engine::EncodableMap>()) unreadable("not a map");
  if (!readText(value.find("path"), reply.path)) unreadable("\"path\" is not a text");
  if (!readInteger(value.find("encoded"), reply.encoded)) unreadable("\"encoded\" is not a number");
  std::optional<QString> error;
  if (!readText(value.find("error"), error)) unreadable("\"error\" is not a text");
  reply.error = error.value_or(QString());
  std::optional<QString> failure;
  if (readText(value.find("failure"), failure)) reply.failure = failure.value_or(QString());
  const engine::EncodableValue* persons = value.find("persons");
  if (!persons || persons->isNull()) return reply;
  const auto* list = persons->getIf<engine::EncodableList>();
  if (!list) unreadable("\"persons\" is not a list");
  for (const engine::EncodableValue& entry : *list) {
    std::optional<QString> path, label;
    StopReply::Person person;
    if (!entry.is<engine::EncodableMap>() || !readText(entry.find("path"), path) || !path ||
        !readText(entry.find("label"), label) || !readInteger(entry.find("encoded"), person.encoded)) {
      continue;
    }
    person.path = *path;
    person.label = label.value_or(QString());
    reply.persons.push_back(std::move(person));
  }
  return reply;
}

QString replyText(const engine::MethodReply& reply) {
  if (const auto* value = std::get_if<engine::EncodableValue>(&reply)) return QString::fromStdString(value->debugString());
  if (const auto* error = std::get_if<engine::MethodError>(&reply)) {
    return QString::fromStdString("error " + error->code + ": " + error->message);
  }
  return QStringLiteral("not implemented");
}

// How long the recording at `path` plays, read from the file; none when it cannot be read as an MP4.
std::optional<qint64> heldMs(const QString& path) {
  const platform::media::Mp4Contents contents = platform::media::ReadMp4Contents(QFile::encodeName(path).toStdString());
  if (!contents.readable) return std::nullopt;
  return qint64(contents.seconds() * 1000.0);
}

// Why a recording stopped before its stop was pressed, in words, for the opening of the report; empty when
// it did not. `seconds`: what the file holds.
QString cutShortText(const QString& failure, const QString& error, const std::optional<QString>& seconds) {
  const QString after = seconds ? " after " + *seconds + (*seconds == "1" ? " second." : " seconds.") : QString(".");
  if (failure == QLatin1String("disk_full")) {
    return "The disk is full, so the recording stopped" + after +
           " Make room on the disk before you record again.\n\n";
  }
  if (failure == QLatin1String("write_failed")) {
    return "The recording could not be written any further, so it stopped" + after + " (" + error + ")\n\n";
  }
  return QString();
}

std::shared_ptr<gallery_saver::GallerySaverFacility> gallery() {
  engine::Engine* engine = hostEngine();
  return engine ? engine->facility<gallery_saver::GallerySaverFacility>(gallery_saver::GallerySaverFacility::kFacilityName)
                : nullptr;
}

}  // namespace

QString LiveSession::_windowsVideosDir() {
  auto f = folders();
  return f ? QDir(f->videosDirectory()).filePath(QStringLiteral("Lumenvale")) : QString();
}

QCoro::Task<QString> LiveSession::_saveVideo(QString temporaryPath) {
  auto saving = _saveVideoFrom(temporaryPath, -1);
  co_return co_await std::move(saving);
}

QCoro::Task<QString> LiveSession::_saveVideoFrom(QString temporaryPath, int source) {
  auto alive = alive_;
  // A recording kept under the unsaved name is saved under its first name.
  const QString name = recording::savedName(QFileInfo(temporaryPath).fileName());
  QString lastError = QStringLiteral("no recordings folder is known");
  for (const QString& folder : recordingFolders()) {
    QString error;
    const QString target = QDir(folder).filePath(name);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
      error = "cannot create the folder " + folder;
    } else if (source >= 0 ? sameFile(source, target) : sameFile(temporaryPath, target)) {
      co_return target;  // the temporary folder is this recordings folder: the video is already here
    } else {
      // Another file of the same name is replaced, as a copy would overwrite it; never the video itself
      // (checked just above).
      if (QFileInfo::exists(target)) QFile::remove(target);
      auto copying = copyOnWorker(temporaryPath, source, target);
      const QString failure = co_await std::move(copying);
      if (!*alive) throw std::runtime_error("the studio closed while saving");
      if (failure.isEmpty()) co_return target;  // the temporary file stays in place
      error = "cannot copy to " + target + ": " + failure;
    }
    _log("could not save: " + error);
    lastError = error;
  }
  throw std::runtime_error(lastError.toStdString());
}

QCoro::Task<QString> LiveSession::_keepUnsaved(QString temporaryPath) {
  const QString kept = recording::unsavedPath(temporaryPath);
  if (kept == temporaryPath) co_return temporaryPath;
  co_return QFile::rename(temporaryPath, kept) ? kept : temporaryPath;
}

// What the report of a saved recording adds when frames of it were lost on the way to the file: the
// video then has gaps, however long the recording clock ran. Empty when every frame reached the recorder.
QString LiveSession::_lostFramesText() const {
  if (captureErrors <= 0) return QString();
  return "\n\nSome of the picture is missing: " + QString::number(captureErrors) +
         (captureErrors == 1 ? " frame" : " frames") + " could not be recorded" +
         (lastCaptureError ? " (" + *lastCaptureError + ")." : QStringLiteral("."));
}

QCoro::Task<void> LiveSession::_stopRecording(QWidget* context) {
  auto alive = alive_;
  QPointer<QWidget> shown = context;
  _log("stop requested sent=" + QString::number(framesSent) + " inFlight=" + QString::number(inFlight));

  if (frameTimer) frameTimer->cancel();
  recording = false;
  stoppingRecording = true;
  _updateWakelock();
  controller.markRecordingStopped();
  _notify();

  // Let the grabs under way deliver their frames before the file is closed, for at most 8 seconds.
  QElapsedTimer settling;
  settling.start();
  while (inFlight > 0 && settling.elapsed() < kSettleLimitMs) {
    auto waiting = QCoro::sleepFor(kSettlePoll);
    co_await std::move(waiting);
    if (!*alive) co_return;
  }
  _log("waited for captures, inFlight=" + QString::number(inFlight));

  const qint64 lengthMs = recordingStartedAt ? recordingStartedAt->msecsTo(QDateTime::currentDateTime()) : 0;

  QString message;
  bool failed = false;
  bool elsewhere = false;
  _log("calling native stop");
  std::optional<engine::MethodReply> reply;
  if (recorderChannel_) {
    auto stopping = recorderChannel_->invokeMethod("stop");
    reply = co_await std::move(stopping);
    if (!*alive) co_return;
  }
  recordingTempPath.reset();  // finalised: from here on the saving below looks after the file
  const engine::EncodableValue* value = reply ? std::get_if<engine::EncodableValue>(&*reply) : nullptr;
  if (reply) _log("native stop returned " + replyText(*reply));
  std::optional<StopReply> stopped;
  QString stopError;
  if (!reply || !value) {
    stopError = !reply || std::holds_alternative<engine::NotImplemented>(*reply)
                    ? QStringLiteral("the recorder is not available")
                    : QString::fromStdString(std::get<engine::MethodError>(*reply).message);
  } else {
    try {
      stopped = readStopReply(*value);
    } catch (const std::exception& e) {
      stopError = QString::fromUtf8(e.what());
    }
  }
  // The recording ended by itself when the file could not be written on (see _grab); the stop may also be
  // the first to hear of it. Either way the report opens with why, in words.
  const QString failure = recorderFailure.value_or(stopped ? stopped->failure : QString());
  std::optional<qint64> fileMs;
  if (stopped && stopped->path) fileMs = heldMs(*stopped->path);
  const QString seconds = recording::savedSecondsText(lengthMs, fileMs);
  if (!failure.isEmpty()) {
    _log("stopped short (" + failure + "), the file holds " +
         (fileMs ? QString::number(*fileMs) + " ms" : QStringLiteral("nothing readable")));
  }
  const QString cutShort =
      cutShortText(failure, stopped ? stopped->error : QString(),
                   stopped && stopped->encoded > 0 && fileMs ? std::optional<QString>(seconds) : std::nullopt);
  recorderFailure.reset();
  if (!stopped) {
    message = "Stopping the recording failed: " + stopError;
    failed = true;
  } else if (!stopped->path) {
    message = QStringLiteral("Nothing was recorded.");
    failed = true;
  } else if (stopped->encoded == 0) {
    message = "The recording captured no video, so it was not saved.\n\nDetails: frames sent " +
              QString::number(framesSent) + ", capture errors " + QString::number(captureErrors) +
              (lastCaptureError ? " (" + *lastCaptureError + ")" : QString()) + ", encoder: " +
              (stopped->error.isEmpty() ? QStringLiteral("no error reported") : stopped->error) + ".";
    failed = true;
  } else {
    const QString path = *stopped->path;
    std::optional<QString> savedTo;
    QString saveError;
    try {
      auto saving = _saveVideo(path);
      savedTo = co_await std::move(saving);
    } catch (const std::exception& e) {
      saveError = QString::fromUtf8(e.what());
    }
    if (!*alive) co_return;
    if (!savedTo) {
      auto keeping = _keepUnsaved(path);
      const QString kept = co_await std::move(keeping);
      if (!*alive) co_return;
      _log("save failed, kept at " + kept + ": " + saveError);
      message = "Recorded, but the video could not be saved to a folder. It is still here:\n" + kept +
                "\n\nCopy it somewhere safe. (" + saveError + ")";
      failed = true;
    } else {
      // Share offers the copies the user is told about, never the temporary files.
      lastRecordingPath = *savedTo;
      shareFiles = QStringList{*savedTo};
      _RecordedSession session{path, recording::wavCompanion(path), {}, *savedTo};
      int extra = 0;
      auto saver = gallery();
      for (const StopReply::Person& person : stopped->persons) {
        session.persons.push_back({person.label, person.path, recording::wavCompanion(person.path)});
        if (person.encoded < 1 || !saver) continue;
        QString error;
        const QString inGallery = saver->saveVideo(person.path, kAlbum, &error);
        if (inGallery.isEmpty()) continue;
        shareFiles << inGallery;
        ++extra;
      }
      lastSession = std::move(session);
      const QString extraText =
          extra == 0 ? QString() : " + " + QString::number(extra) + " individual " + (extra == 1 ? "file" : "files");
      lastRecordingSummary = "Last recording · " + seconds + "s" + extraText + " · saved to " + *savedTo;
      // The error text's code is left out where the opening says it in words. Frames lost are told, except in
      // a recording cut short, whose opening says why it ends early (the frame that met the full disk is lost).
      message = "Saved " + seconds + "s recording" + extraText + " to " + *savedTo +
                (cutShort.isEmpty() ? _lostFramesText() : QString()) +
                (stopped->error.isEmpty() || !cutShort.isEmpty() ? QString() : "\n\n" + stopped->error);
      // Inside the videos folder, judged by whole folder names: on a desktop whose videos folder is the home
      // folder, "Lumenvale Recordings" beside "Lumenvale" is still elsewhere.
      const QString videosDir = _windowsVideosDir();
      if (*savedTo != videosDir && !savedTo->startsWith(videosDir + '/')) {
        const QString blocker = fileInTheWay(videosDir);
        message += blocker.isEmpty() ? QString::fromUtf8(kElsewhereHint) : fileInTheWayHint(blocker);
        elsewhere = true;
      }
    }
  }

  // Not a snack bar that passes: the user has to learn that the recording is shorter than the clock ran.
  if (!cutShort.isEmpty()) message = cutShort + message;

  // Seen through: saved, kept under the unsaved name, or found without video. A stop that got no readable
  // answer leaves the marker, so the next start looks after the file.
  if (stopped && recordingMarker_) recordingMarker_->remove();
  if (stopped) recordingMarker_.reset();

  stoppingRecording = false;
  _log("result: failed=" + QString(failed ? "true" : "false") + " mounted=" + QString(shown ? "true" : "false") +
       " msg=" + message);
  if (shown) {
    if (failed || elsewhere || !cutShort.isEmpty()) {
      const QString title = failed || !cutShort.isEmpty() ? QStringLiteral("Recording problem")
                                                          : QStringLiteral("Saved in a different folder");
      auto showing = showMessageDialog(shown, title, message);
      co_await std::move(showing);
      if (!*alive) co_return;
    } else {
      _offerShare(shown, message);
    }
  }
  _notify();
}

QCoro::Task<void> LiveSession::_cleanOldTemp() {
  auto f = folders();
  if (!f) co_return;
  auto alive = alive_;
  // The run's own temporary folder, then those earlier runs may have left recordings in. Each is held open
  // and judged by what it is (see own_folder.h): a folder that is not this account's is left alone, one that
  // others could write in is made private first, and what they put there is not trusted.
  const QString temporary = f->temporaryDirectory();
  std::vector<std::shared_ptr<OwnFolder>> swept;
  std::vector<std::shared_ptr<OwnFolder>> runFolders;  // earlier runs' own: removed once empty
  QString why;
  if (std::shared_ptr<OwnFolder> own = OwnFolder::open(temporary, OwnFolder::Widened::tighten, &why)) {
    swept.push_back(std::move(own));
  } else {
    _log("nothing is recovered or cleaned up in the temporary folder: " + why);
  }
  for (const EarlierTemporaryFolder& earlier : f->earlierTemporaryDirectories()) {
    std::shared_ptr<OwnFolder> folder = OwnFolder::open(
        earlier.path, earlier.perRun ? OwnFolder::Widened::refuse : OwnFolder::Widened::tighten, &why);
    if (!folder) {
      _log("left alone: " + why);
      continue;
    }
    // A run's folder that a running studio holds is that studio's to look after.
    if (earlier.perRun && !folder->tryLock(true)) continue;
    swept.push_back(folder);
    if (earlier.perRun) runFolders.push_back(folder);
  }

  // Recordings left behind are saved first, whatever their age.
  auto recovering = _recoverUnsaved(swept);
  co_await std::move(recovering);
  if (!*alive) co_return;

  for (const QString& folder : recordingFolders()) {
    if (QFileInfo::exists(folder) && sameFile(folder, temporary)) {
      _log("the temporary folder is the recordings folder " + folder + "; nothing is cleaned up there");
      if (!swept.empty() && swept.front()->path() == temporary) swept.erase(swept.begin());
      break;
    }
  }
  const qint64 cutoff = QDateTime::currentDateTime().addMSecs(-kTemporaryLifetimeMs).toSecsSinceEpoch();
  for (const std::shared_ptr<OwnFolder>& folder : swept) {
    // Only the folder's own files, and only by name: a folder path that happens to hold "lumenvale_" does
    // not make every file in it ours. One entry that cannot be removed does not stop the rest.
    for (const QString& name : folder->names()) {
      if (!recording::isTemporaryRecordingName(name)) continue;
      // Markers are the recovery's: one left now belongs to a running studio or stands for a file that is
      // not to be trusted, and neither goes with age.
      if (name.endsWith(QLatin1String(RecordingMarker::kSuffix))) continue;
      struct stat st {};
      const QString notOwn = folder->whyNotOwnFile(name, &st);
      if (!notOwn.isEmpty()) {
        _log("left alone: " + folder->filePath(name) + " (" + notOwn + ")");
        continue;
      }
      if (st.st_mtime >= cutoff) continue;
      if (!folder->remove(name)) qWarning().noquote() << "live: could not remove" << name;
    }
  }
  for (const std::shared_ptr<OwnFolder>& folder : runFolders) {
    if (!folder->names().isEmpty()) continue;
    if (::rmdir(QFile::encodeName(folder->path()).constData()) == 0) _log("removed the empty folder " + folder->path());
  }
}

QCoro::Task<void> LiveSession::_recoverUnsaved(std::vector<std::shared_ptr<OwnFolder>> swept) {
  auto alive = alive_;
  QStringList told;
  for (const std::shared_ptr<OwnFolder>& folder : swept) {
    for (const QString& markerName : folder->names()) {
      if (!markerName.endsWith(QLatin1String(RecordingMarker::kSuffix))) continue;
      QString why;
      std::unique_ptr<RecordingMarker> marker = RecordingMarker::takeAbandoned(*folder, markerName, &why);
      if (!marker) {  // a running studio records it, or it is not to be trusted
        if (!why.isEmpty()) _log("left alone: " + folder->filePath(markerName) + " (" + why + ")");
        continue;
      }
      const QString videoName = marker->videoName();
      const QString video = marker->videoPath();
      struct stat st {};
      if (::fstatat(folder->fd(), QFile::encodeName(videoName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT) {
        marker->remove();  // nothing was recorded
        continue;
      }
      // The video itself is judged, and then used, by its descriptor: the torn end is cut and the copy read
      // through it, so nothing outside the folder can be reached.
      const int fd = folder->openOwnFile(videoName, O_RDWR, &why);
      if (fd < 0) {
        _log("left alone: " + video + " (" + why + ")");
        continue;  // the marker stays too
      }
      const auto closing = qScopeGuard([fd] { ::close(fd); });
      if (::fstat(fd, &st) != 0 || st.st_size <= 0) {  // nothing was recorded
        marker->remove();
        continue;
      }
      _log("recovering " + video);
      // The studio died partway through a fragment: what follows the last whole one is cut off, so the file
      // decodes to its end and claims no more than it holds.
      platform::media::Mp4Contents kept;
      const qint64 before = st.st_size;
      if (platform::media::CutTornFragmentOf(fd, &kept)) {
        _log("recovered file holds " + QString::number(kept.seconds(), 'f', 2) + " s in " +
             QString::number(kept.fragments) + " fragments (" + QString::number(before - kept.fileBytes) +
             " torn bytes cut)");
        if (kept.seconds() <= 0) {  // killed before its first fragment: nothing of it was recorded
          marker->remove();
          continue;
        }
      }
      std::optional<QString> savedTo;
      QString saveError;
      try {
        auto saving = _saveVideoFrom(video, fd);
        savedTo = co_await std::move(saving);
      } catch (const std::exception& e) {
        saveError = QString::fromUtf8(e.what());
      }
      if (!*alive) co_return;
      if (savedTo) {
        _log("recovered " + video + " to " + *savedTo);
        told << "It was saved to " + *savedTo;
      } else {
        // Kept under the unsaved name, in its folder, which the clean-up never removes.
        const QString unsaved = recording::unsavedPath(videoName);
        const QString kept = unsaved != videoName && folder->rename(videoName, unsaved) ? folder->filePath(unsaved)
                                                                                        : video;
        _log("recovery failed, kept at " + kept + ": " + saveError);
        told << "It could not be saved to a folder. It is still here:\n" + kept + "\n\nCopy it somewhere safe. (" +
                    saveError + ")";
      }
      marker->remove();
    }
  }
  if (told.isEmpty()) co_return;
  const QString opening = told.size() == 1 ? QStringLiteral("Lumenvale closed before your last recording was saved. ")
                                           : QStringLiteral("Lumenvale closed before some recordings were saved.\n\n");
  // Not awaited: the clean-up goes on while the window comes up and the user reads it.
  auto telling = tellOnceShown(alive, QStringLiteral("Recording recovered"), opening + told.join("\n\n"));
}

void LiveSession::_offerShare(QWidget* shown, QString text) {
  OverlayHost* host = OverlayHost::of(shown);
  if (!host) return;
  SnackBarSpec spec;
  spec.text = std::move(text);
  spec.durationMs = 8000;
  spec.persistent = true;
  spec.actionLabel = QStringLiteral("Share");
  spec.onAction = [this, shown, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    auto sharing = shareLastRecording(shown);
  };
  host->showSnackBar(std::move(spec));
}

}  // namespace app
