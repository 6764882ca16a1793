/*
 * Cuts recorded tracks into chunks, has the audible ones transcribed one after another, and turns
 * the returned segments into cues that can be written as SubRip text. For each chunk the data goes
 * through the silence test, the WAV header, the post and the split into cues, with segment times
 * shifted from the chunk's start to the recording's. Only when all tracks are done are the cues
 * sorted, trimmed against each other and filtered, since the trimming compares neighbours. One
 * failed chunk ends the whole run with an exception, and the cues gathered so far are lost.
 */
#include "app/services/caption_service.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include "platform/deployment_settings.h"

namespace app {

namespace {

const char* const kSignInText = "Please sign in (or continue as guest) to use captions.";
const char* const kRefusedText = "Captions are not available right now.";
const char* const kUnreachableText = "Could not reach the caption service. Check your connection and try again.";

// Writes the lowest byte first whatever the machine's own byte order: 16000 is 0x3E80 and becomes
// 80 3E 00 00.
void putLe32(char* at, quint32 value) {
  for (int i = 0; i < 4; ++i) at[i] = char((value >> (8 * i)) & 0xFF);
}

void putLe16(char* at, quint16 value) {
  at[0] = char(value & 0xFF);
  at[1] = char(value >> 8);
}

// The body as text in the charset its reply declares (UTF-8 when none or an unknown one is declared).
QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
  // The name ends at a quote, a semicolon or a blank, so both charset=utf-8 and charset="utf-8";
  // give utf-8.
  static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = charset.match(QString::fromLatin1(contentType));
  if (match.hasMatch()) {
    QStringDecoder decoder(match.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromUtf8(body);
}

// Reads `length` bytes at `offset`; a short read or an error is a file-system failure.
QByteArray readRange(QFile& file, qint64 offset, qint64 length) {
  if (!file.seek(offset)) throw std::runtime_error("cannot read " + file.fileName().toStdString());
  QByteArray bytes = file.read(length);
  if (bytes.size() != length) throw std::runtime_error("cannot read " + file.fileName().toStdString());
  return bytes;
}

double segmentNumber(const QJsonObject& segment, const char* key) {
  const QJsonValue value = segment.value(QLatin1String(key));
  // A number sent as a string, such as "1.5", is refused as well.
  if (!value.isDouble()) {
    throw std::runtime_error(std::string("the caption service sent a segment without a numeric \"") + key + "\"");
  }
  return value.toDouble();
}

}  // namespace

CaptionService::CaptionService()
    : CaptionService(platform::DeploymentSettings::current().edgeBaseUrl,
                     [](QUrl url, QByteArray body, HttpHeaders headers, std::chrono::milliseconds timeout) {
                       return HttpClient::shared().post(std::move(url), std::move(body), std::move(headers), timeout);
                     }) {}

CaptionService::CaptionService(QString edgeBaseUrl, Poster poster)
    : edgeBaseUrl_(std::move(edgeBaseUrl)), poster_(std::move(poster)) {}

// Rounds up, so a partly filled last chunk counts: 2,880,001 bytes after the header make 2 chunks.
// The result must match the number of rounds transcribe makes for the file, or the progress
// fraction goes wrong.
qint64 CaptionService::_chunkCount(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) return 0;
  const qint64 length = info.size();
  if (length <= kHeaderBytes) return 0;
  return (length - kHeaderBytes + kChunkBytes - 1) / kChunkBytes;
}

// Looks at one sample in 32 (every 64 bytes), which is 500 a second. A mean square below 36 means
// a root mean square below 6, on a scale that reaches 32768. Input too short for one sample counts
// as silent.
bool CaptionService::_isSilent(QByteArrayView samples) {
  const auto* bytes = reinterpret_cast<const uchar*>(samples.data());
  const qsizetype length = samples.size();
  double sum = 0;
  qint64 count = 0;
  // The bound on offset + 1 keeps an odd last byte from being read as half a sample.
  for (qsizetype offset = 0; offset + 1 < length; offset += 64) {
    const auto value = qint16(quint16(bytes[offset]) | quint16(bytes[offset + 1]) << 8);
    sum += double(value) * double(value);
    ++count;
  }
  return count == 0 || sum / double(count) < 36.0;
}

QByteArray CaptionService::_wavFromPcm(QByteArrayView samples) {
  const auto dataBytes = quint32(samples.size());
  QByteArray wav(kHeaderBytes, '\0');
  char* h = wav.data();
  std::copy_n("RIFF", 4, h);
  // The RIFF size leaves out its own first 8 bytes: 36 further header bytes plus the data, so
  // 2,880,036 for a full chunk.
  putLe32(h + 4, dataBytes + 36);
  std::copy_n("WAVE", 4, h + 8);
  std::copy_n("fmt ", 4, h + 12);
  putLe32(h + 16, 16);
  putLe16(h + 20, 1);      // PCM
  putLe16(h + 22, 1);      // mono
  putLe32(h + 24, 16000);  // samples per second
  putLe32(h + 28, 32000);  // bytes per second
  putLe16(h + 32, 2);      // bytes per sample frame
  putLe16(h + 34, 16);     // bits per sample
  std::copy_n("data", 4, h + 36);
  putLe32(h + 40, dataBytes);
  wav.append(samples.data(), samples.size());
  return wav;
}

// Asks for the token once per call, so both attempts carry the same one, while a long recording
// gets a newly requested token for each chunk. Nothing is sent without a token.
QCoro::Task<std::vector<QJsonObject>> CaptionService::_post(QByteArray wav, TokenProvider tokenProvider,
                                                            int seconds) {
  std::optional<QString> token;
  if (tokenProvider) {
    auto fetching = tokenProvider();
    token = co_await std::move(fetching);
  }
  if (!token || token->isEmpty()) throw CaptionException(QString::fromUtf8(kSignInText));

  // Base64 needs no escaping inside a JSON string, and the keys go in this order.
  QByteArray body;
  // Base64 turns 3 bytes into 4 characters; the extra 64 bytes leave room for padding, keys and
  // the number, so the buffer need not grow.
  body.reserve(wav.size() * 4 / 3 + 64);
  body += "{\"audio\":\"";
  body += wav.toBase64();
  body += "\",\"seconds\":";
  body += QByteArray::number(seconds);
  body += '}';
  // From here on the body holds the audio, so the WAV bytes are let go before the wait for the
  // network.
  wav.clear();
  const QUrl url(edgeBaseUrl_ + QStringLiteral("/api/transcribe"));
  const HttpHeaders headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token->toUtf8()}};

  // A failed request, a body that is not a JSON object, or an unexpected status uses up an
  // attempt, and the next one follows without a pause. Statuses 200, 401 and 429 with a JSON
  // object settle the call at once.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto posting = poster_(url, body, headers, kRequestTimeout);
    const HttpResult reply = co_await std::move(posting);
    if (!reply.ok()) {
      qInfo().noquote() << "captions: attempt" << attempt << "failed:" << reply.error;
      continue;
    }
    // QJsonDocument reads only UTF-8, hence the way through QString for replies in another
    // charset.
    const QJsonDocument document = QJsonDocument::fromJson(decodeBody(reply.body, reply.contentType).toUtf8());
    if (!document.isObject()) {
      qInfo().noquote() << "captions: attempt" << attempt << "got status" << reply.status << "without a JSON object";
      continue;
    }
    const QJsonObject object = document.object();
    if (reply.status == 200) {
      const QJsonValue segments = object.value(QLatin1String("segments"));
      // Absent or null segments mean that there is nothing to caption; any other value that is not
      // a list is an error and is not tried again.
      if (segments.isUndefined() || segments.isNull()) co_return {};
      if (!segments.isArray()) throw std::runtime_error("the caption service's \"segments\" is not a list");
      std::vector<QJsonObject> list;
      for (const QJsonValue& entry : segments.toArray()) {
        if (!entry.isObject()) throw std::runtime_error("the caption service sent a segment that is not an object");
        list.push_back(entry.toObject());
      }
      co_return list;
    }
    if (reply.status == 401 || reply.status == 429) {
      const QJsonValue error = object.value(QLatin1String("error"));
      throw CaptionException(error.isString() ? error.toString() : QString::fromUtf8(kRefusedText));
    }
    qInfo().noquote() << "captions: attempt" << attempt << "got status" << reply.status;
  }
  throw CaptionException(QString::fromUtf8(kUnreachableText));
}

// Cuts the text into groups of 12 words, so 25 words give 12, 12 and 1, and shares the time out by
// characters. Groups of 60 and 20 characters over 0 to 8 s run from 0 to 6 and from 6 to 8. The
// label is put in front afterwards and takes no share of the time.
std::vector<CaptionCue> CaptionService::_split(const QString& text, const std::optional<QString>& label,
                                               double start, double end) {
  std::vector<CaptionCue> cues;
  if (text.isEmpty()) return cues;
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
  if (words.isEmpty()) return cues;
  QStringList groups;
  for (qsizetype i = 0; i < words.size(); i += kWordsPerCue) groups << words.mid(i, kWordsPerCue).join(QLatin1Char(' '));
  qsizetype total = 0;
  for (const QString& group : groups) total += group.size();
  if (total == 0) total = 1;
  double t = start;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    const double next = t + double(groups[i].size()) / double(total) * (end - start);
    const QString cueText = i == 0 && label ? *label + QStringLiteral(": ") + groups[i] : groups[i];
    cues.push_back({t, next, cueText});
    t = next;
  }
  return cues;
}

QCoro::Task<std::vector<CaptionCue>> CaptionService::transcribe(std::vector<CaptionTrack> tracks, Progress progress,
                                                                TokenProvider tokenProvider) {
  // The chunks of all tracks are counted first, so that the fraction runs once from 0 upwards over
  // the whole job and not once per track.
  qint64 total = 0;
  for (const CaptionTrack& track : tracks) total += _chunkCount(track.path);
  qint64 done = 0;
  std::vector<CaptionCue> cues;

  for (const CaptionTrack& track : tracks) {
    if (!QFileInfo::exists(track.path)) continue;
    QFile file(track.path);
    if (!file.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("cannot open " + track.path.toStdString() + ": " + file.errorString().toStdString());
    }
    const qint64 length = file.size();
    if (length <= kHeaderBytes) continue;
    const QString status =
        QStringLiteral("Listening") + (track.label ? QStringLiteral(" to ") + *track.label : QString()) + QChar(0x2026);
    // One chunk in memory at a time: the file is read as it is sent.
    for (qint64 offset = kHeaderBytes; offset < length; offset += kChunkBytes) {
      // Reported before the chunk's work: four chunks give 0, 0.25, 0.5 and 0.75, and 1 is never
      // reported. The test for zero covers a file that had no samples when it was counted but has
      // some now.
      if (progress) progress(status, total == 0 ? 0.0 : double(done) / double(total));
      const QByteArray chunk = readRange(file, offset, std::min(kChunkBytes, length - offset));
      if (!_isSilent(chunk)) {
        // Rounded up to whole seconds: 40,000 bytes are 1.25 s and are sent as 2.
        const int seconds = int((chunk.size() + kBytesPerSecond - 1) / kBytesPerSecond);
        auto posting = _post(_wavFromPcm(chunk), tokenProvider, seconds);
        const std::vector<QJsonObject> segments = co_await std::move(posting);
        // The service times segments from the start of the chunk it was given. In the second chunk
        // the shift is 90, so a segment at 3.5 s belongs at 93.5 s.
        const double shift = double(offset - kHeaderBytes) / double(kBytesPerSecond);
        for (const QJsonObject& segment : segments) {
          const double start = segmentNumber(segment, "start");
          const double end = segmentNumber(segment, "end");
          const QJsonValue text = segment.value(QLatin1String("text"));
          if (!text.isString()) throw std::runtime_error("the caption service sent a segment without a \"text\"");
          for (CaptionCue& cue : _split(text.toString().trimmed(), track.label, start + shift, end + shift)) {
            cues.push_back(std::move(cue));
          }
        }
      }
      // Silent chunks count too, because the total includes them.
      ++done;
    }
  }

  // Brings the cues of different tracks into one time line; at equal starts the stable sort keeps
  // the order of the tracks.
  std::stable_sort(cues.begin(), cues.end(), [](const CaptionCue& a, const CaptionCue& b) { return a.start < b.start; });
  for (size_t i = 0; i + 1 < cues.size(); ++i) {
    // Cues of 1 to 4 s and 3 to 5 s become 1 to 3 and 3 to 5. Only the end moves, so the sort
    // order holds.
    if (cues[i].end > cues[i + 1].start) cues[i].end = cues[i + 1].start;
  }
  std::vector<CaptionCue> kept;
  for (CaptionCue& cue : cues) {
    // Comes after the trimming, which can itself make a cue too short: one from 3.0 s followed by
    // one at 3.1 s keeps 0.1 s and is dropped. A cue that ends before it starts goes as well.
    if (cue.end - cue.start > kShortestCue) kept.push_back(std::move(cue));
  }
  co_return kept;
}

QString CaptionService::_timestamp(double seconds) {
  // Halves away from zero; SRT has no negative times, so anything before the start is written as 0.
  const qint64 ms = std::max<qint64>(0, std::llround(seconds * 1000.0));
  const qint64 hours = ms / 3600000;
  return QStringLiteral("%1:%2:%3,%4")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
      .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Numbers the cues from 1 in the order given, without sorting them, and ends each with the blank
// line that separates SubRip entries. No cues give an empty text.
QString CaptionService::toSrt(const std::vector<CaptionCue>& cues) {
  QString srt;
  int number = 1;
  for (const CaptionCue& cue : cues) {
    srt += QString::number(number++) + QLatin1Char('\n') + _timestamp(cue.start) + QStringLiteral(" --> ") +
           _timestamp(cue.end) + QLatin1Char('\n') + cue.text + QStringLiteral("\n\n");
  }
  return srt;
}

}  // namespace app
