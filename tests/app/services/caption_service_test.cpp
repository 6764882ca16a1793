/*
 * Drives CaptionService from audio files to finished cues against a fake HTTP function. Tracks
 * written to a temporary directory are cut into chunks, chunks that are not silent are posted as
 * base64 WAV, and the segments in the replies become cues. FakeEdge hands out its replies in the
 * order the requests arrive, so a test queues them in that order before it calls run(), which
 * waits for the coroutine to end. The static helpers for counting chunks, detecting silence,
 * splitting text and writing timestamps are also tested on their own.
 */
#include <gtest/gtest.h>

#include <deque>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "app/services/caption_service.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A stand-in for the HTTP client: records every request and answers from a script (then 200 with no segments).
struct FakeEdge {
  // The body is kept both parsed and raw, since QJsonObject sorts its keys and cannot show the
  // order in which they were sent.
  struct Request {
    QUrl url;
    QJsonObject body;
    QByteArray rawBody;
    HttpHeaders headers;
    std::chrono::milliseconds timeout{};
    // Names are compared with their exact case. A missing header gives an empty array, so a check
    // against a real value fails without a crash.
    QByteArray header(const QByteArray& name) const {
      for (const auto& [n, v] : headers) {
        if (n == name) return v;
      }
      return {};
    }
    // Undoes the base64 step, so tests can look at the bytes of the WAV file itself; a body
    // without an "audio" text gives an empty array.
    QByteArray wav() const { return QByteArray::fromBase64(body.value("audio").toString().toLatin1()); }
  };
  std::vector<Request> requests;
  std::deque<HttpResult> replies;

  // The function handed to the service points back to this object, so the FakeEdge has to outlive
  // the service made from it.
  CaptionService service() {
    return CaptionService("http://edge.test", [this](QUrl url, QByteArray body, HttpHeaders headers,
                                                     std::chrono::milliseconds timeout) -> QCoro::Task<HttpResult> {
      // Recorded before a reply is chosen, so attempts that are answered with a failure are
      // counted as well.
      requests.push_back({url, QJsonDocument::fromJson(body).object(), body, headers, timeout});
      // With the script used up, the answer is a success without speech, so a test that only
      // counts requests needs no replies.
      if (replies.empty()) co_return HttpResult{200, "{\"segments\": []}", {}, "application/json"};
      HttpResult next = replies.front();
      replies.pop_front();
      co_return next;
    });
  }
};

HttpResult json(int status, const QByteArray& body) { return HttpResult{status, body, {}, "application/json"}; }
HttpResult segments(const QJsonArray& list) {
  return json(200, QJsonDocument(QJsonObject{{"segments", list}}).toJson(QJsonDocument::Compact));
}
QJsonObject segment(double start, double end, const QString& text) {
  return QJsonObject{{"start", start}, {"end", end}, {"text", text}};
}

// std::nullopt plays the part of nobody being signed in. The lambda keeps its own copy, so the
// provider gives the same answer however often it is asked.
CaptionService::TokenProvider token(std::optional<QString> value = QStringLiteral("id-token-1")) {
  return [value]() -> QCoro::Task<std::optional<QString>> { co_return value; };
}

// A track file: a 44-byte header of junk, then `seconds` of samples, each `value` (or the generator's).
QString writeTrack(const QTemporaryDir& dir, const QString& name, qint64 sampleBytes, qint16 value = 1000) {
  // Sizes are in bytes: 16-bit mono samples at 16000 a second take 32000 bytes a second, so 64000
  // bytes are two seconds. The header bytes are no valid WAV header, so the service must skip them
  // by length and not read the format from them.
  QByteArray bytes(44, 'h');
  bytes.reserve(44 + sampleBytes);
  for (qint64 i = 0; i + 1 < sampleBytes; i += 2) {
    // Little-endian, as in a WAV file: the low byte of the sample goes first.
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
  }
  // For an odd size the loop stops one byte short (for 5 it writes 4), and this byte makes up the
  // length.
  if (sampleBytes % 2) bytes.append('\0');
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// Waits for the whole transcription. An exception thrown by transcribe() comes out here, which the
// failure tests rely on; without a progress list the reports are dropped.
std::vector<CaptionCue> run(CaptionService service, std::vector<CaptionTrack> tracks,
                            std::vector<std::pair<QString, double>>* progress = nullptr,
                            CaptionService::TokenProvider provider = token()) {
  return testenv::runTask(service.transcribe(
      std::move(tracks),
      [progress](const QString& status, double fraction) {
        if (progress) progress->push_back({status, fraction});
      },
      std::move(provider)));
}

// The bytes go through uchar first, because a char of 0x80 or more may be negative and would fill
// the upper bits when widened.
quint32 le32(const QByteArray& b, int at) {
  return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
         quint32(uchar(b[at + 3])) << 24;
}
quint16 le16(const QByteArray& b, int at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); }

TEST(CaptionServiceTest, MissingAndHeaderOnlyFilesAreSkippedWithoutRequestsOrProgress) {
  QTemporaryDir dir;
  const QString headerOnly = writeTrack(dir, "empty.wav", 0);
  // A file of just the 44 header bytes holds no sample, so it counts as zero chunks, the same as a
  // file that does not exist.
  EXPECT_EQ(CaptionService::_chunkCount(headerOnly), 0);
  EXPECT_EQ(CaptionService::_chunkCount(dir.filePath("missing.wav")), 0);
  FakeEdge edge;
  std::vector<std::pair<QString, double>> progress;
  const auto cues = run(edge.service(), {{headerOnly, {}}, {dir.filePath("missing.wav"), QStringLiteral("Ana")}}, &progress);
  EXPECT_TRUE(cues.empty());
  EXPECT_TRUE(edge.requests.empty());
  EXPECT_TRUE(progress.empty());
}

TEST(CaptionServiceTest, AHundredSecondFileIsSentAsTwoWavChunksWhoseSegmentsAreShifted) {
  QTemporaryDir dir;
  // 3200000 bytes at 32000 a second are 100 s: one full chunk of 90 s (2880000 bytes) and a rest
  // of 10 s (320000 bytes).
  const QString path = writeTrack(dir, "talk.wav", 3200000);
  EXPECT_EQ(CaptionService::_chunkCount(path), 2);
  FakeEdge edge;
  edge.replies = {segments({segment(1.0, 2.5, "  hello there  ")}), segments({segment(0.5, 3.0, "good bye")})};
  std::vector<std::pair<QString, double>> progress;
  const auto cues = run(edge.service(), {{path, {}}}, &progress);

  ASSERT_EQ(edge.requests.size(), 2u);
  const auto& first = edge.requests[0];
  EXPECT_EQ(first.url.toString(), "http://edge.test/api/transcribe");
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_EQ(first.header("Authorization"), "Bearer id-token-1");
  EXPECT_EQ(first.timeout, 100000ms);
  EXPECT_TRUE(first.rawBody.startsWith("{\"audio\":\""));  // the keys in their order
  EXPECT_EQ(first.body.value("seconds").toInt(-1), 90);
  EXPECT_EQ(edge.requests[1].body.value("seconds").toInt(-1), 10);

  // The WAV chunk: its 44-byte header, then exactly the chunk's samples.
  const QByteArray wav = first.wav();
  ASSERT_EQ(wav.size(), 44 + 2880000);
  EXPECT_EQ(wav.left(4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file, so it is the samples plus 44 - 8 = 36.
  EXPECT_EQ(le32(wav, 4), 2880000u + 36);
  EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  // From here the fields say PCM, one channel, 16000 samples a second and 16 bits each; 16000
  // samples of 2 bytes give the byte rate of 32000.
  EXPECT_EQ(le16(wav, 20), 1);
  EXPECT_EQ(le16(wav, 22), 1);
  EXPECT_EQ(le32(wav, 24), 16000u);
  EXPECT_EQ(le32(wav, 28), 32000u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(wav.mid(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), 2880000u);
  // The first sample is writeTrack()'s default value, which shows that the track file's own header
  // was not sent along as sound.
  EXPECT_EQ(le16(wav, 44), 1000);
  EXPECT_EQ(edge.requests[1].wav().size(), 44 + 320000);

  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0], (CaptionCue{1.0, 2.5, "hello there"}));
  // The second chunk starts 90 s into the file, so its segment from 0.5 to 3.0 moves to 90.5 to
  // 93.0.
  EXPECT_EQ(cues[1], (CaptionCue{90.5, 93.0, "good bye"}));
  // The fraction is the share of chunks already done when a chunk begins: 0 of 2, then 1 of 2. No
  // closing report of 1.0 is expected.
  const std::vector<std::pair<QString, double>> expected{{QString::fromUtf8("Listening…"), 0.0},
                                                         {QString::fromUtf8("Listening…"), 0.5}};
  EXPECT_EQ(progress, expected);
}

TEST(CaptionServiceTest, SilenceIsTheMeanSquareOfEveryThirtySecondSampleBelow36) {
  struct Case {
    const char* name;
    std::vector<qint16> samples;  // repeated to 64 samples
    bool silent;
  };
  // Of 64 samples only those at index 0 and 32 are read. In the row with 30000 both indexes fall
  // on a 0, so the loud samples go unseen. A steady 6 gives a mean square of exactly 36, which is
  // no longer silent, while -5 gives 25 and -7 gives 49.
  const std::vector<Case> cases{
      {"all zero", {0}, true},
      {"exactly 36", {6, 0}, false},       // every 32nd sample is 6
      {"below 36", {-5}, true},
      {"loud between the samples read", {0, 30000, 30000, 30000}, true},
      {"negative values square", {-7, 0}, false},
  };
  for (const Case& c : cases) {
    QByteArray bytes;
    for (int i = 0; i < 64; ++i) {
      const qint16 v = c.samples[size_t(i) % c.samples.size()];
      bytes.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    }
    EXPECT_EQ(CaptionService::_isSilent(bytes), c.silent) << c.name;
  }
  EXPECT_TRUE(CaptionService::_isSilent(QByteArray()));
  EXPECT_TRUE(CaptionService::_isSilent(QByteArray(1, char(100))));  // no whole sample to read

  // A silent chunk sends nothing but counts as done.
  QTemporaryDir dir;
  FakeEdge edge;
  std::vector<std::pair<QString, double>> progress;
  // Each two-second file is one chunk. The quiet one is skipped, yet the loud one starts at 0.5
  // because the skipped chunk still moves the progress on.
  const auto cues = run(edge.service(), {{writeTrack(dir, "quiet.wav", 64000, 0), {}}, {writeTrack(dir, "loud.wav", 64000), {}}},
                        &progress);
  EXPECT_TRUE(cues.empty());
  EXPECT_EQ(edge.requests.size(), 1u);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].second, 0.5);
}

TEST(CaptionServiceTest, SplitsTwelveWordsPerCueInTimeProportionalToText) {
  QStringList words;
  for (int i = 1; i <= 25; ++i) words << QStringLiteral("w%1").arg(i);
  // The 25 words make groups of 12, 12 and 1. They are joined with blanks and a tab to show that a
  // run of white space counts as one separator and comes out as a single blank.
  const auto cues = CaptionService::_split(words.join("  \t"), QStringLiteral("Ana"), 10.0, 20.0);
  ASSERT_EQ(cues.size(), 3u);
  const QString g1 = words.mid(0, 12).join(' '), g2 = words.mid(12, 12).join(' '), g3 = words[24];
  // Only the first cue of a segment carries the speaker's label.
  EXPECT_EQ(cues[0].text, "Ana: " + g1);
  EXPECT_EQ(cues[1].text, g2);
  EXPECT_EQ(cues[2].text, g3);
  // The groups are 38, 47 and 3 characters long, 88 together, with the label left out of the
  // count. The first cue therefore lasts 38 / 88 * 10 s, about 4.32 s, and each next cue starts
  // where the one before it ends.
  const double total = double(g1.size() + g2.size() + g3.size());
  EXPECT_DOUBLE_EQ(cues[0].start, 10.0);
  EXPECT_DOUBLE_EQ(cues[0].end, 10.0 + g1.size() / total * 10.0);
  EXPECT_DOUBLE_EQ(cues[1].start, cues[0].end);
  EXPECT_DOUBLE_EQ(cues[1].end - cues[1].start, g2.size() / total * 10.0);
  EXPECT_DOUBLE_EQ(cues[2].start, cues[1].end);
  EXPECT_DOUBLE_EQ(cues[2].end, 20.0);

  // A text without words gives no cue at all, not one holding just the label.
  EXPECT_TRUE(CaptionService::_split("", QStringLiteral("Ana"), 0, 1).empty());
  const auto unlabelled = CaptionService::_split("one two", std::nullopt, 1, 2);
  ASSERT_EQ(unlabelled.size(), 1u);
  EXPECT_EQ(unlabelled[0], (CaptionCue{1, 2, "one two"}));
}

TEST(CaptionServiceTest, CuesAreSortedOverlapsTrimmedAndShortCuesDropped) {
  QTemporaryDir dir;
  FakeEdge edge;
  // Two labelled tracks whose segments interleave in time.
  edge.replies = {segments({segment(5.0, 7.0, "second"), segment(1.0, 5.2, "first")}),
                  segments({segment(6.875, 9.0, "third"), segment(4.9375, 5.0, "tiny"), segment(8.0, 8.0, "")})};
  std::vector<std::pair<QString, double>> progress;
  const auto cues = run(edge.service(),
                        {{writeTrack(dir, "a.wav", 64000), QStringLiteral("Ana")},
                         {writeTrack(dir, "b.wav", 64000), QStringLiteral("Bo")}},
                        &progress);
  // "first" 1.0-5.2 is cut at "tiny" (4.9375); "tiny" ends at "second" (5.0): 0.0625 s, dropped;
  // "second" 5.0-7.0 is cut at "third" (6.875).
  const std::vector<CaptionCue> expected{{1.0, 4.9375, "Ana: first"}, {5.0, 6.875, "Ana: second"},
                                         {6.875, 9.0, "Bo: third"}};
  // Compared exactly, which works because the times that remain are whole numbers or binary
  // fractions such as 4.9375.
  EXPECT_EQ(cues, expected);
  const std::vector<std::pair<QString, double>> expectedProgress{{QString::fromUtf8("Listening to Ana…"), 0.0},
                                                                 {QString::fromUtf8("Listening to Bo…"), 0.5}};
  EXPECT_EQ(progress, expectedProgress);

  // "gone" is cut to 0.125 s at "kept" and dropped; "kept" is cut at "next".
  FakeEdge edge2;
  // The longest cue dropped in this test lasts 0.125 s and the shortest one kept 0.8125 s, so
  // these cases place the limit between the two without fixing its exact value.
  edge2.replies = {segments({segment(2.0, 3.0, "kept"), segment(2.8125, 4.0, "next"), segment(1.875, 2.5, "gone")})};
  const auto cues2 = run(edge2.service(), {{writeTrack(dir, "c.wav", 64000), {}}});
  const std::vector<CaptionCue> expected2{{2.0, 2.8125, "kept"}, {2.8125, 4.0, "next"}};
  EXPECT_EQ(cues2, expected2);
}

TEST(CaptionServiceTest, RequestFailuresBecomeUserTextsAfterAtMostTwoAttempts) {
  struct Case {
    const char* name;
    std::vector<HttpResult> replies;
    std::optional<QString> token;
    QString error;      // empty: success
    size_t requests;
  };
  const QString unreachable = "Could not reach the caption service. Check your connection and try again.";
  // A 401 or 429 is final: its "error" text is shown if there is one, otherwise a fixed text. A
  // 5xx, a network failure or an answer that is no JSON object gets one more attempt, and the
  // second outcome decides. In the last row the byte EA is ê in ISO-8859-1 but invalid as UTF-8,
  // so the body must be decoded by its declared charset before it is parsed.
  const std::vector<Case> cases{
      {"no token", {}, std::nullopt, "Please sign in (or continue as guest) to use captions.", 0},
      {"empty token", {}, QString(), "Please sign in (or continue as guest) to use captions.", 0},
      {"401 with its text", {json(401, R"({"error":"Your session has expired."})")}, "t", "Your session has expired.", 1},
      {"429 without a text", {json(429, R"({"busy":true})")}, "t", "Captions are not available right now.", 1},
      {"two server errors", {json(500, R"({"error":"x"})"), json(503, "{}")}, "t", unreachable, 2},
      {"time-out then a refusal", {HttpResult{0, {}, "timed out"}, json(401, "{}")}, "t",
       "Captions are not available right now.", 2},
      {"network error, then success", {HttpResult{0, {}, "connection refused"}, segments({})}, "t", {}, 2},
      {"not an object, then success", {json(200, "[1,2]"), segments({})}, "t", {}, 2},
      {"HTML twice", {HttpResult{502, "<html>", {}, "text/html"}, HttpResult{200, "oops", {}, "text/plain"}}, "t",
       unreachable, 2},
      {"text in the declared charset", {HttpResult{429, "{\"error\":\"Trop de requ\xEAtes\"}", {}, "application/json; charset=ISO-8859-1"}},
       "t", QString::fromUtf8("Trop de requêtes"), 1},
  };
  QTemporaryDir dir;
  const QString path = writeTrack(dir, "talk.wav", 64000);
  for (const Case& c : cases) {
    FakeEdge edge;
    // If the service tried a third time, the fake's default success would answer, and both the
    // error text and the request count would differ.
    edge.replies.assign(c.replies.begin(), c.replies.end());
    QString error;
    try {
      // Only CaptionException is caught, so an exception of another kind fails the test. On
      // success the error stays empty, which is what the table holds for those rows.
      run(edge.service(), {{path, {}}}, nullptr, token(c.token));
    } catch (const CaptionException& e) {
      error = e.error;
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(edge.requests.size(), c.requests) << c.name;
  }
}

TEST(CaptionServiceTest, AMalformedSegmentIsAnErrorOfItsOwnKind) {
  QTemporaryDir dir;
  const QString path = writeTrack(dir, "talk.wav", 64000);
  // A start time given as text, a missing text, a segment that is no object, and a "segments" that
  // is no list.
  for (const QByteArray& body : {QByteArray(R"({"segments":[{"start":"1","end":2,"text":"a"}]})"),
                                 QByteArray(R"({"segments":[{"start":1,"end":2}]})"),
                                 QByteArray(R"({"segments":[3]})"), QByteArray(R"({"segments":"none"})")}) {
    FakeEdge edge;
    edge.replies = {json(200, body)};
    // Turns true only for an exception that is not a CaptionException. The empty handler stands
    // before the general one, so an error meant for the user leaves this false and fails the
    // check.
    bool plainError = false;
    try {
      run(edge.service(), {{path, {}}});
    } catch (const CaptionException&) {
    } catch (const std::exception&) {
      plainError = true;
    }
    EXPECT_TRUE(plainError) << body.toStdString();
  }
  // No "segments" at all is no speech.
  FakeEdge edge;
  edge.replies = {json(200, "{}")};
  EXPECT_TRUE(run(edge.service(), {{path, {}}}).empty());
}

TEST(CaptionServiceTest, SrtNumbersCuesAndWritesMillisecondTimestamps) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Times are rounded to whole milliseconds before they are split up: 0.0005 becomes 1 ms, and
  // 59.9996 carries over into the minute. 3725.5 is 3600 + 120 + 5.5. Hours may grow past two
  // digits, and a negative time is written as zero.
  for (const Case& c : std::vector<Case>{{3725.5, "01:02:05,500"},
                                         {0.0004, "00:00:00,000"},
                                         {0.0005, "00:00:00,001"},
                                         {59.9996, "00:01:00,000"},
                                         {360000.0, "100:00:00,000"},
                                         {-0.2, "00:00:00,000"}}) {
    EXPECT_EQ(CaptionService::_timestamp(c.seconds), c.text) << c.seconds;
  }
  // Numbering starts at 1, and each block ends with an empty line, the last one included.
  EXPECT_EQ(CaptionService::toSrt({{1.0, 2.25, "Ana: hello"}, {2.25, 4.0, QString::fromUtf8("ça va")}}),
            QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,250\nAna: hello\n\n"
                              "2\n00:00:02,250 --> 00:00:04,000\nça va\n\n"));
  EXPECT_EQ(CaptionService::toSrt({}), "");
}

}  // namespace
}  // namespace app
