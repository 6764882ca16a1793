// /api/transcribe: its parts (WAV and Base64 reading, word grouping) and the route in a running lumenvale-edge
// whose sign-in service is a fake of the account look-up on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "speech_recognizer.h"
#include "support/edge_process.h"

namespace {

using Json = nlohmann::json;
using testenv::EdgeProcess;

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

// A WAV file of 16-bit PCM with the given samples (interleaved when stereo).
std::string wavFile(const std::vector<int16_t>& samples, uint16_t channels = 1, uint32_t rate = 16000,
                    uint16_t bits = 16, uint16_t format = 1) {
  std::string data;
  for (int16_t s : samples) data += le16(uint16_t(s));
  std::string fmt = le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                    le16(uint16_t(channels * bits / 8)) + le16(bits);
  return "RIFF" + le32(uint32_t(36 + data.size())) + "WAVE" + "fmt " + le32(16) + fmt + "data" +
         le32(uint32_t(data.size())) + data;
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? uint8_t(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

TEST(TranscribeParts, WavFilesAreReadOrRefusedWithAReason) {
  auto mono = edge::parseWav(wavFile({1, -2, 3}), 100);
  EXPECT_EQ(mono.error, "");
  EXPECT_EQ(mono.sampleRate, 16000u);
  EXPECT_EQ(mono.samples, (std::vector<int16_t>{1, -2, 3}));
  auto stereo = edge::parseWav(wavFile({100, 300, -10, -30}, 2), 100);
  EXPECT_EQ(stereo.samples, (std::vector<int16_t>{200, -20}));  // channels averaged

  // A list chunk before the data, and a data size left open by a writer that could not seek back.
  std::string listed = wavFile({7, 8});
  listed.insert(36, "LIST" + le32(3) + "abc" + std::string(1, '\0'));
  EXPECT_EQ(edge::parseWav(listed, 100).samples, (std::vector<int16_t>{7, 8}));
  std::string open = wavFile({5, 6});
  open.replace(40, 4, le32(0xFFFFFFFF));
  EXPECT_EQ(edge::parseWav(open, 100).samples, (std::vector<int16_t>{5, 6}));

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string noData = wavFile({1});
  noData.resize(36);
  const Case refused[] = {
      {"not RIFF", "RIFX" + wavFile({1}).substr(4)},
      {"empty", ""},
      {"8-bit", wavFile({1, 2}, 1, 16000, 8)},
      {"floating point", wavFile({1, 2}, 1, 16000, 16, 3)},
      {"no data chunk", noData},
      {"too long", wavFile(std::vector<int16_t>(101, 0))},
      {"huge chunk size", std::string("RIFF") + le32(4) + "WAVE" + "fmt " + le32(0xFFFFFFF0)},
  };
  for (const auto& c : refused) EXPECT_NE(edge::parseWav(c.bytes, 100).error, "") << c.what;
}

TEST(TranscribeParts, Base64IsStrict) {
  EXPECT_EQ(edge::decodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(edge::decodeBase64("aGk="), "hi");
  EXPECT_EQ(edge::decodeBase64(""), "");
  for (const char* bad : {"aGVsbG8", "aGV=bG8=", "aG\nk=", "a===", "aGk*"}) EXPECT_FALSE(edge::decodeBase64(bad)) << bad;
}

TEST(TranscribeParts, WordsBecomeSegmentsAtPausesAndEveryTwelveWords) {
  EXPECT_EQ(edge::plainWord("the(2)"), "the");
  EXPECT_EQ(edge::plainWord("<sil>"), "");
  EXPECT_EQ(edge::plainWord("[NOISE]"), "");
  EXPECT_EQ(edge::plainWord("++UM++"), "");
  std::vector<edge::RecognizedWord> words{{0.5, 0.8, "hello"}, {0.8, 1.2, "there"}, {2.0, 2.4, "again"}, {2.4, 2.5, ""}};
  for (int i = 0; i < 13; ++i) words.push_back({2.6 + i * 0.2, 2.8 + i * 0.2, "w"});
  const auto segments = edge::groupWords(words);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text, "hello there");  // then a pause of 0.8 s
  EXPECT_DOUBLE_EQ(segments[0].start, 0.5);
  EXPECT_DOUBLE_EQ(segments[0].end, 1.2);
  EXPECT_EQ(segments[1].text, "again w w w w w w w w w w w");  // twelve words
  EXPECT_EQ(segments[2].text, "w w");
  EXPECT_DOUBLE_EQ(segments[2].start, 4.8);
  EXPECT_DOUBLE_EQ(segments[2].end, 5.2);
}

// The sign-in service's account look-up: "good-<uid>" tokens are valid, anything else is refused.
class FakeLookup {
 public:
  FakeLookup() {
    server_.Post("/v1/accounts:lookup", [this](const httplib::Request& req, httplib::Response& res) {
      ++calls;
      keys.insert(req.get_param_value("key"));
      const auto body = Json::parse(req.body, nullptr, false);
      const std::string token = body.is_object() && body.contains("idToken") ? body["idToken"].get<std::string>() : "";
      if (down) {
        res.status = 500;
        return;
      }
      if (token.rfind("good-", 0) == 0) {
        res.set_content(Json{{"users", {{{"localId", token.substr(5)}}}}}.dump(), "application/json");
      } else {
        res.status = 400;
        res.set_content(R"({"error":{"code":400,"message":"INVALID_ID_TOKEN"}})", "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeLookup() {
    server_.stop();
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  std::atomic<int> calls{0};
  std::atomic<bool> down{false};
  std::set<std::string> keys;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

httplib::Result transcribe(httplib::Client& c, const std::string& body, const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return c.Post("/api/transcribe", headers, body, "application/json");
}

// How long a client waits for a reply: as long as the studio does (its caption service allows 100 s). The
// first request of an edge loads the recogniser's models, about a second in a plain build and several under
// the sanitizers, so httplib's 5 s default would fail a request that the studio would have had answered.
constexpr time_t kStudioWaitS = 100;

std::string request(const std::string& wav) { return Json{{"audio", base64(wav)}, {"seconds", 1}}.dump(); }

TEST(TranscribeRoute, RefusesWithoutAValidTokenAndBoundsEachUser) {
  FakeLookup lookup;
  EdgeProcess edge({"--signin-url", lookup.baseUrl(), "--signin-api-key", "key-1", "--transcribe-per-user", "3",
                    "--transcribe-bytes", "200000", "--transcribe-seconds", "2"});
  httplib::Client c(edge.host(), edge.port());
  c.set_read_timeout(kStudioWaitS, 0);
  const std::string quiet = request(wavFile(std::vector<int16_t>(1600, 0)));  // 0.1 s of silence

  struct Case {
    const char* what;
    std::string token;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"no token", "", quiet, 401},
      {"not a bearer token", "", quiet, 401},  // sent as Basic below
      {"a refused token", "forged", quiet, 401},
      {"silence", "good-ann", quiet, 200},
      {"not JSON", "good-u1", "{\"audio\":", 400},
      {"no audio", "good-u2", R"({"seconds":3})", 400},
      {"not Base64", "good-u3", R"({"audio":"!!!!"})", 400},
      {"not a WAV file", "good-u4", Json{{"audio", base64("hello world!")}}.dump(), 400},
      {"8 kHz", "good-u5", request(wavFile({1, 2, 3}, 1, 8000)), 400},
      {"longer than allowed", "good-u6", request(wavFile(std::vector<int16_t>(3 * 16000, 0))), 413},
      {"body over the limit", "good-u7", std::string(250000, ' '), 413},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = std::string(k.what) == "not a bearer token"
                 ? c.Post("/api/transcribe", {{"Authorization", "Basic good-ann"}}, k.body, "application/json")
                 : transcribe(c, k.body, k.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << r->body;
    const auto reply = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << r->body;
    if (k.status == 200) {
      EXPECT_EQ(reply, (Json{{"segments", Json::array()}}));
    } else {
      ASSERT_TRUE(reply.contains("error") && reply["error"].is_string()) << r->body;
    }
  }
  EXPECT_EQ(lookup.keys, (std::set<std::string>{"key-1"}));

  // Three requests per user: the fourth is refused; others go on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(transcribe(c, quiet, "good-bob")->status, 200);
  auto r = transcribe(c, quiet, "good-bob");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(Json::parse(r->body)["error"].get<std::string>().empty());
  EXPECT_EQ(transcribe(c, quiet, "good-ann")->status, 200);

  // A sign-in service that fails is no refusal of the user: the studio may try again.
  lookup.down = true;
  EXPECT_EQ(transcribe(c, quiet, "good-eve")->status, 503);
  EXPECT_TRUE(edge.running());
}

TEST(TranscribeRoute, WithoutASigninServiceNothingIsTranscribed) {
  EdgeProcess edge;
  httplib::Client c(edge.host(), edge.port());
  c.set_read_timeout(kStudioWaitS, 0);
  auto r = transcribe(c, request(wavFile({0, 0})), "good-ann");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(Json::parse(r->body).contains("error"));
}

// Noise that keeps the recogniser busy: every frame sounds a little like speech.
std::vector<int16_t> noise(double seconds) {
  std::vector<int16_t> samples(size_t(seconds * 16000));
  uint32_t state = 12345;
  for (auto& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = int16_t(int32_t(state >> 16) % 12000 - 6000);
  }
  return samples;
}

TEST(TranscribeRoute, EachRequestsWorkIsBounded) {
  FakeLookup lookup;
  // The deadline covers loading a recogniser's models (about a second, more on a busy machine), so it leaves
  // room for that; a minute of noise still takes far longer.
  EdgeProcess edge({"--signin-url", lookup.baseUrl(), "--transcribe-concurrent-per-user", "1",
                    "--transcribe-deadline-s", "5"});
  httplib::Client c(edge.host(), edge.port());
  c.set_read_timeout(60, 0);
  const std::string quiet = request(wavFile(std::vector<int16_t>(1600, 0)));

  // While one of a user's requests is under way (being recognised), the next is refused; another user's is not,
  // and once the first has gone the user is served again.
  {
    ASSERT_EQ(transcribe(c, quiet, "good-cat")->status, 200);  // the recogniser is loaded: quick requests are quick
    std::thread first([&] {
      httplib::Client busy(edge.host(), edge.port());
      busy.set_read_timeout(60, 0);
      const std::string minute = request(wavFile(noise(60)));
      // Sent again while it meets one of the user's quick requests under way.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) {
        auto r = transcribe(busy, minute, "good-cat");
        if (!r || r->status != 429) break;
      }
    });
    int status = 0;
    std::string error;
    for (int i = 0; i < 200 && status != 429; ++i) {  // until the first request is being recognised
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto r = transcribe(c, quiet, "good-cat");
      ASSERT_TRUE(r);
      status = r->status;
      const auto reply = Json::parse(r->body, nullptr, false);
      if (reply.is_object() && reply.contains("error")) error = reply["error"].get<std::string>();
    }
    EXPECT_EQ(status, 429);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(transcribe(c, quiet, "good-dan")->status, 200);
    first.join();
    EXPECT_EQ(transcribe(c, quiet, "good-cat")->status, 200);
  }

  // A minute of audio that takes the recogniser longer than the request may: it stops at the deadline with an
  // answer the studio may try again, and the service goes on serving.
  auto r = transcribe(c, request(wavFile(noise(60))), "good-eve");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503) << r->body;
  const auto reply = Json::parse(r->body, nullptr, false);
  ASSERT_TRUE(reply.is_object() && reply.contains("error")) << r->body;
  EXPECT_EQ(transcribe(c, quiet, "good-eve")->status, 200);
  EXPECT_TRUE(edge.running());
}

// Speech made by espeak-ng, at 16 kHz mono, after a second and a half of silence.
std::string spokenWav(const std::string& sentence) {
  char folder[] = "/tmp/lv-speech-XXXXXX";
  if (!mkdtemp(folder)) return {};
  const std::string raw = std::string(folder) + "/raw.wav", wav = std::string(folder) + "/speech.wav";
  const std::string command = "espeak-ng -v en-us+klatt -s 140 -w " + raw + " '" + sentence + "' && sox -V1 " + raw +
                              " -r 16000 -c 1 -b 16 " + wav + " pad 1.5 0";
  std::string bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(wav, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(raw.c_str());
  std::remove(wav.c_str());
  rmdir(folder);
  return bytes;
}

TEST(TranscribeRoute, SpeechComesBackAsTimedSegments) {
  const std::string sentence = "hello everyone and welcome to our program";
  const std::string wav = spokenWav(sentence);
  ASSERT_FALSE(wav.empty()) << "espeak-ng and sox make the test speech";
  FakeLookup lookup;
  EdgeProcess edge({"--signin-url", lookup.baseUrl()});
  httplib::Client c(edge.host(), edge.port());
  c.set_read_timeout(kStudioWaitS, 0);
  auto r = transcribe(c, request(wav), "good-ann");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const auto segments = Json::parse(r->body).at("segments");
  ASSERT_FALSE(segments.empty()) << r->body;
  std::string heard;
  double previousEnd = 0;
  for (const auto& s : segments) {
    EXPECT_EQ(s.size(), 3u);
    const double start = s.at("start").get<double>(), end = s.at("end").get<double>();
    EXPECT_GE(start, previousEnd);
    EXPECT_GT(end, start);
    previousEnd = end;
    heard += s.at("text").get<std::string>() + " ";
  }
  // The speech begins after the silence and ends within the audio.
  EXPECT_GT(segments.front()["start"].get<double>(), 1.2) << r->body;
  EXPECT_LT(previousEnd, double(wav.size() - 44) / 32000 + 0.1);
  int found = 0, total = 0;
  std::istringstream words(sentence);
  for (std::string w; words >> w; ++total) found += (" " + heard).find(" " + w + " ") != std::string::npos;
  EXPECT_GE(found * 10, total * 7) << "heard: " << heard;
}

}  // namespace
