// Turns recorded speech into timed caption cues and SubRip text.
//
// Input tracks are raw 16 kHz mono signed 16-bit little-endian samples after a 44-byte header (the header is
// skipped unread). Each track is cut into chunks of 90 s; silent chunks are skipped, every other chunk goes to
// the edge service's /api/transcribe as a WAV file with the user's ID token, and the segments that come back
// are split into short cues timed by the length of their text. The service keeps no state: every call stands
// on its own. It runs on the UI thread; its only waits are the HTTP requests.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include "app/services/http_client.h"

namespace app {

// One audio input: the file and, when set, the speaker label that begins the first cue of each segment.
struct CaptionTrack {
  QString path;
  std::optional<QString> label;
};

// One caption, in seconds from the start of the recording.
struct CaptionCue {
  double start = 0;
  double end = 0;
  QString text;

  bool operator==(const CaptionCue&) const = default;
};

// A failure the service anticipates; `error` is a text meant for the user.
class CaptionException : public std::exception {
 public:
  explicit CaptionException(QString text) : error(std::move(text)), what_(error.toStdString()) {}
  const char* what() const noexcept override { return what_.c_str(); }
  QString error;

 private:
  std::string what_;
};

class CaptionService {
 public:
  // Status text and fraction done (0 to 1).
  using Progress = std::function<void(const QString& status, double fraction)>;
  // The signed-in user's ID token, or none.
  using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
  // How a request is sent: HttpClient::post by default; tests give their own.
  using Poster = std::function<QCoro::Task<HttpResult>(QUrl url, QByteArray body, HttpHeaders headers,
                                                       std::chrono::milliseconds timeout)>;

  static constexpr qint64 kHeaderBytes = 44;
  static constexpr qint64 kBytesPerSecond = 32000;
  static constexpr qint64 kChunkBytes = 90 * kBytesPerSecond;
  static constexpr std::chrono::milliseconds kRequestTimeout{100000};
  static constexpr int kAttempts = 2;
  static constexpr int kWordsPerCue = 12;
  static constexpr double kShortestCue = 0.15;

  // Posts to the edge service of the deployment settings with the process's HTTP client.
  CaptionService();
  CaptionService(QString edgeBaseUrl, Poster poster);

  // The cues of every track, sorted by start, overlaps trimmed, cues of 0.15 s or less left out. Fails with a
  // CaptionException carrying a user text, or with another exception when a file cannot be read or the
  // service's reply holds a segment that is not {"start": number, "end": number, "text": text}.
  QCoro::Task<std::vector<CaptionCue>> transcribe(std::vector<CaptionTrack> tracks, Progress progress,
                                                  TokenProvider tokenProvider);

  static QString toSrt(const std::vector<CaptionCue>& cues);

  // Steps, public for their tests.
  static qint64 _chunkCount(const QString& path);
  static bool _isSilent(QByteArrayView samples);
  static QByteArray _wavFromPcm(QByteArrayView samples);
  // The reply's "segments" entries; throws CaptionException on refusal or after two failed attempts.
  QCoro::Task<std::vector<QJsonObject>> _post(QByteArray wav, TokenProvider tokenProvider, int seconds);
  static std::vector<CaptionCue> _split(const QString& text, const std::optional<QString>& label, double start,
                                        double end);
  // "HH:MM:SS,mmm" (hours at least two digits).
  static QString _timestamp(double seconds);

 private:
  QString edgeBaseUrl_;
  Poster poster_;
};

}  // namespace app
