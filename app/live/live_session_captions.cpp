// LiveSession: the caption run. The last recording's speech is transcribed through the caption service, the
// cues are written as an SRT file beside the saved recording, and the recorder side draws them into a copy of
// the video beside it too ("burnCaptions", polled with "captionProgress"). On the desktop the gallery is the
// videos folder the recording was saved into, so the copy is not copied again; and nothing the user is told
// about lies in the temporary folder, whose clean-up removes old files. A modal dialog shows the progress,
// and the outcome is a snack bar or a "Captions" dialog.
#include <QFileInfo>
#include <QSaveFile>
#include <QCoro/QCoroTimer>

#include "app/live/live_session.h"
#include "app/services/caption_service.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/caption_progress_dialog.h"
#include "engine/method_channel.h"

namespace app {

namespace {

constexpr auto kProgressPoll = std::chrono::milliseconds(500);
const char* const kNoSpeech = "No speech was found in this recording.";
const char* const kWriting = "Writing captions onto the video…";
const char* const kSummary = "Captioned video saved to your gallery · tap Share to send it with the .srt file";

// A failure the recorder side reported through the channel, with its message.
struct RecorderFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the dialog shows while the run lasts.
struct CaptionRun {
  QString status = QString::fromUtf8("Starting…");
  std::optional<double> progress;
  bool dialogOpen = false;
  QPointer<CaptionProgressDialog> dialog;
  QPointer<OverlayEntry> entry;

  void show() {
    if (!dialog) return;
    dialog->setStatus(status);
    dialog->setProgress(progress);
  }
};

void writeText(const QString& path, const QString& text) {
  QSaveFile file(path);  // replaces what was there only once the new text is complete
  const QByteArray bytes = text.toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw std::runtime_error("the caption file could not be written (" + file.errorString().toStdString() + ")");
  }
}

engine::EncodableValue cueList(const std::vector<CaptionCue>& cues) {
  engine::EncodableList list;
  list.reserve(cues.size());
  for (const CaptionCue& cue : cues) {
    list.emplace_back(engine::EncodableMap{{"start", cue.start}, {"end", cue.end}, {"text", cue.text.toStdString()}});
  }
  return engine::EncodableValue(std::move(list));
}

}  // namespace

bool LiveSession::canAddCaptions() const { return lastSession && QFileInfo::exists(lastSession->wav); }

QCoro::Task<bool> LiveSession::addCaptions(QWidget* context) {
  if (!lastSession || captioning) co_return false;
  auto alive = alive_;
  QPointer<QWidget> shown = context;
  captioning = true;
  _notify();

  auto run = std::make_shared<CaptionRun>();
  if (OverlayHost* host = shown ? OverlayHost::of(shown) : nullptr) {
    // The recording's report stays until it is answered: put it away, so that it neither sits over the modal
    // dialog nor holds back this run's own report behind it.
    host->hideCurrentSnackBar();
    run->dialog = new CaptionProgressDialog();
    run->dialogOpen = true;
    // Not dismissible: neither a tap outside nor Escape closes it.
    run->entry = host->showDialogContent(run->dialog, /*barrierDismissible=*/false,
                                         [run](QVariant) { run->dialogOpen = false; });
    run->show();
  }

  const _RecordedSession recorded = *lastSession;
  std::optional<QString> failure;
  std::unique_ptr<PeriodicTimer> poll;
  try {
    std::vector<CaptionTrack> tracks;
    if (recorded.persons.size() < 2) {
      tracks.push_back({recorded.wav, std::nullopt});
    } else {
      for (const auto& person : recorded.persons) tracks.push_back({person.wav, person.label});
    }
    auto service = env_.captionService ? env_.captionService : std::make_shared<CaptionService>();
    CaptionService::TokenProvider tokens = [provider = idTokenProvider]() -> QCoro::Task<std::optional<QString>> {
      if (!provider) co_return std::nullopt;
      auto asking = provider();
      co_return co_await std::move(asking);
    };
    auto transcribing = service->transcribe(
        std::move(tracks),
        [run](const QString& status, double fraction) {
          run->status = status;
          run->progress = fraction * 0.5;
          run->show();
        },
        tokens);
    const std::vector<CaptionCue> cues = co_await std::move(transcribing);
    if (!*alive) co_return false;
    if (cues.empty()) throw CaptionException(QString::fromUtf8(kNoSpeech));
    run->status = QString::fromUtf8(kWriting);
    run->progress = 0.5;
    run->show();

    // Beside the user's copy of the recording, named after it.
    const QString base = QString(recorded.shown()).replace(QLatin1String(".mp4"), QString());
    const QString srtPath = base + QStringLiteral(".srt");
    const QString videoPath = base + QStringLiteral("_captions.mp4");
    writeText(srtPath, CaptionService::toSrt(cues));

    if (!recorderChannel_) throw std::runtime_error("the recorder is not available");
    engine::MethodChannel* channel = recorderChannel_.get();
    poll = env_.timers(kProgressPoll, [channel, run, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock()) return;
      channel->invokeMethod("captionProgress", {}, [run](engine::MethodReply reply) {
        const auto* value = std::get_if<engine::EncodableValue>(&reply);
        if (!value) return;  // errors of the poll change nothing
        std::optional<double> percent;
        if (const auto* i = value->getIf<int32_t>()) percent = *i;
        else if (const auto* l = value->getIf<int64_t>()) percent = double(*l);
        else if (const auto* d = value->getIf<double>()) percent = *d;
        if (!percent || *percent < 0) return;
        run->progress = *percent / 200.0 + 0.5;
        run->show();
      });
    });
    auto burning = channel->invokeMethod(
        "burnCaptions", engine::EncodableMap{{"input", recorded.path.toStdString()},
                                             {"output", videoPath.toStdString()},
                                             {"cues", cueList(cues)}});
    const engine::MethodReply reply = co_await std::move(burning);
    poll.reset();
    if (!*alive) co_return false;
    if (const auto* error = std::get_if<engine::MethodError>(&reply)) throw RecorderFailure(error->message);
    if (std::holds_alternative<engine::NotImplemented>(reply)) {
      throw std::runtime_error("the recorder cannot add captions (burnCaptions is not implemented)");
    }

    // The new files first, then what was offered before; each file once.
    QStringList files{videoPath, srtPath};
    for (const QString& file : shareFiles) {
      if (!files.contains(file)) files << file;
    }
    shareFiles = files;
    lastRecordingSummary = QString::fromUtf8(kSummary);
  } catch (const CaptionException& e) {
    failure = e.error;
  } catch (const RecorderFailure& e) {
    failure = "Could not add captions to the video (" + QString::fromStdString(e.what()) + ").";
  } catch (const std::exception& e) {
    failure = "Captions failed: " + QString::fromUtf8(e.what());
  }
  poll.reset();
  if (!*alive) co_return false;
  _log(failure ? "captions failed: " + *failure : QStringLiteral("captions added"));

  // Our own dialog is closed, whoever is on top and whether or not the context is still shown: a modal
  // dialog left open would block the studio.
  if (run->dialogOpen && run->entry) run->entry->close();
  captioning = false;
  _notify();

  if (shown) {
    if (!failure) {
      _offerShare(shown, QStringLiteral("Captions added and saved to your gallery"));
    } else {
      auto showing = showMessageDialog(shown, QStringLiteral("Captions"), *failure);
      co_await std::move(showing);
      if (!*alive) co_return false;
    }
  }
  co_return !failure;
}

}  // namespace app
