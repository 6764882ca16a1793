// The recording pipeline's fixed rules, apart from the session so that they can be checked on their own:
// the quality table and the Auto benchmark's thresholds, file names, the audio mode and the stop report's
// length text. Defined in live_session_recording.cpp and live_session_saving.cpp.
#pragma once

#include <optional>

#include <QRect>
#include <QSize>
#include <QString>

namespace app::recording {

struct Quality {
  int longEdge = 960;
  int fps = 24;
  QString label;
};

// The row of the quality setting (1-4); none for Auto (0) and any other value.
std::optional<Quality> qualityForSetting(int setting);
// The Auto row for an average capture time in milliseconds.
Quality qualityForCaptureTime(double averageMs);
// The frame timer's period: 1000 / fps, rounded down.
int frameIntervalMs(int fps);

// The size of a recording's frames: the long edge (made even) along the stage's long side and 9/16 of it
// (rounded to even) across, as the stage keeps 16:9 or 9:16 (`landscape`: wider than high).
QSize frameSize(int longEdge, bool landscape);
// The pixel ratio at which a stage of `stage` logical pixels is captured for frames of `frame` pixels. A
// stage of the frame's shape covers the frame: its box is whole logical pixels, so its sides are off 16:9 by
// up to a pixel each, and the picture overlaps the frame by a few pixels on one side rather than fall short.
// A stage turned the other way since the start fits inside the frame. 0 for an empty stage or frame.
double captureRatio(QSizeF stage, QSize frame);
// Where a captured picture of `image` pixels goes in a frame of `frame` pixels, centred: `source` is the part
// of the picture that is sent, `target` where it lies in the frame (the rest of the frame is black).
struct FramePlacement {
  QRect source;
  QRect target;
};
FramePlacement framePlacement(QSize image, QSize frame);

// "<temporary folder>/lumenvale_<ms>.mp4".
QString temporaryRecordingPath(const QString& temporaryFolder, qint64 msSinceEpoch);
// The speech-audio companion: the ".mp4" ending replaced by ".wav" (only the ending).
QString wavCompanion(const QString& videoPath);
// "webrtc" with a connected call peer, else "mic_clean" with voice clean-up, else "mic".
QString audioMode(bool peerConnected, bool voiceCleanup);

// A recording's length in whole seconds, rounded to the nearest (halves up), as text.
QString secondsText(qint64 lengthMs);
// The length a finished recording is reported with: the recording clock's (lengthMs) as secondsText rounds
// it, but never more than the file holds (fileMs, when it could be read): then the file's whole seconds.
QString savedSecondsText(qint64 lengthMs, std::optional<qint64> fileMs);
// Where _keepUnsaved moves a temporary recording: "lumenvale_<digits>.mp4" at the end of the file name becomes
// "unsaved_recording-<digits>.mp4" in the same folder; any other path stays as it is.
QString unsavedPath(const QString& path);
// Whether a file name is one of our temporary recordings (or their companions): it contains "lumenvale_".
bool isTemporaryRecordingName(const QString& fileName);
// The name a temporary recording is saved under: its own, or for one kept under the unsaved name the
// "lumenvale_" name it had.
QString savedName(const QString& fileName);

}  // namespace app::recording
