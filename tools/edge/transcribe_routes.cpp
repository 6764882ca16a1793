// POST /api/transcribe: speech to text for the studio's captions.
//
//   headers  "Authorization: Bearer <ID token>" (checked with the configured sign-in service's account look-up)
//   body     {"audio": Base64 of a WAV file (16-bit PCM at 16 kHz), "seconds": its length, rounded up}
//   reply    200 {"segments": [{"start": s, "end": s, "text": "..."}]}, times in seconds from the audio's start
//
// Refusals carry {"error": text for the user}: 401 without a usable token, 429 when one user asks too often or
// has too many requests under way, 400 for a body or audio that cannot be read (JSON nested deeper than 32
// included), 413 over the size limits, 503 when the
// sign-in service or the recogniser cannot serve (the studio tries once more). The token and the user's limits
// are checked before any memory is given to the body, so that nobody without a sign-in holds any. The body is
// read only up to its limit, the audio only up to its length limit, and recognising stops at the request's
// deadline.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "bounded_json.h"
#include "edge_service.h"
#include "signin_lookup.h"
#include "speech_recognizer.h"

namespace {

using Clock = std::chrono::steady_clock;

const edge::OptionSpec kSigninUrl{
    "signin-url", "",
    "base address of the sign-in service's REST API that checks ID tokens for /api/transcribe, such as "
    "https://identitytoolkit.googleapis.com/v1 (none: transcription is refused)"};
const edge::OptionSpec kSigninKey{"signin-api-key", "", "the sign-in service's API key for account look-ups"};
const edge::OptionSpec kSpeechModel{"speech-model", "/usr/share/pocketsphinx/model/en-us",
                                    "folder of the English speech model (pocketsphinx-en-us)"};
const edge::OptionSpec kWorkers{"transcribe-workers", "2", "transcriptions run at one time (each holds a model)"};
const edge::OptionSpec kBodyBytes{"transcribe-bytes", "5242880", "largest body /api/transcribe accepts"};
const edge::OptionSpec kUploadSeconds{"transcribe-upload-s", "60", "seconds a transcription request may take to arrive"};
const edge::OptionSpec kAudioSeconds{"transcribe-seconds", "95", "longest audio one request may carry"};
const edge::OptionSpec kDeadline{"transcribe-deadline-s", "90",
                                 "seconds one request may wait and recognise before it is given up"};
const edge::OptionSpec kPerUser{"transcribe-per-user", "240", "requests one user may make in each window"};
const edge::OptionSpec kWindow{"transcribe-window-s", "3600", "the window of --transcribe-per-user, in seconds"};
const edge::OptionSpec kConcurrent{"transcribe-concurrent-per-user", "2", "requests of one user under way at once"};

constexpr uint32_t kSampleRate = 16000;

// Requests per user: their times in the window and how many are under way.
class UserLimits {
 public:
  struct Settings {
    size_t perWindow;
    std::chrono::seconds window;
    int concurrent;
  };
  explicit UserLimits(Settings settings)
      : perWindow_(settings.perWindow), window_(settings.window), concurrent_(settings.concurrent) {}

  enum class Admission { admitted, tooMany, tooManyAtOnce };

  Admission admit(const std::string& uid) {
    std::lock_guard lock(mutex_);
    User& user = users_[uid];
    const auto now = Clock::now();
    while (!user.times.empty() && now - user.times.front() >= window_) user.times.pop_front();
    if (user.active >= concurrent_) return Admission::tooManyAtOnce;
    if (user.times.size() >= perWindow_) return Admission::tooMany;
    user.times.push_back(now);
    ++user.active;
    return Admission::admitted;
  }

  void done(const std::string& uid) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(uid);
    if (it != users_.end() && it->second.active > 0) --it->second.active;
  }

  // Forgets users with nothing in the window and nothing under way.
  void sweep() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto it = users_.begin(); it != users_.end();) {
      auto& times = it->second.times;
      while (!times.empty() && now - times.front() >= window_) times.pop_front();
      it = times.empty() && it->second.active == 0 ? users_.erase(it) : std::next(it);
    }
  }

 private:
  struct User {
    std::deque<Clock::time_point> times;
    int active = 0;
  };
  const size_t perWindow_;
  const std::chrono::seconds window_;
  const int concurrent_;
  std::mutex mutex_;
  std::map<std::string, User> users_;
};

struct Transcriber {
  Transcriber(edge::SigninLookup signinLookup, UserLimits::Settings limitSettings, size_t body, size_t samples,
              std::chrono::seconds requestDeadline)
      : signin(std::move(signinLookup)), limits(limitSettings), bodyBytes(body), maxSamples(samples),
        deadline(requestDeadline) {}
  edge::SigninLookup signin;
  std::unique_ptr<edge::SpeechRecognizer> recognizer;  // none without a model
  UserLimits limits;
  size_t bodyBytes;
  size_t maxSamples;
  std::chrono::seconds deadline;
};

// Reads the body up to `limit` bytes into `body` (or only drains it when body is null). False when it is longer.
bool readBody(const httplib::ContentReader& reader, size_t limit, std::string* body) {
  size_t seen = 0;
  bool tooLarge = false;
  reader([&](const char* data, size_t length) {
    seen += length;
    if (seen > limit) {
      tooLarge = true;
      return false;
    }
    if (body) body->append(data, length);
    return true;
  });
  return !tooLarge;
}

double roundedSeconds(double seconds) { return std::round(seconds * 100.0) / 100.0; }

void transcribe(Transcriber& t, const httplib::ContentReader& reader, httplib::Response& res);

// Checks the ID token and the user's limits before any of the body is taken (the server reads and drops the body
// of a refused request). Returns the handler for the whole request, which holds the user's place among their
// requests under way until the request ends.
edge::Router::ReaderHandler admit(const std::shared_ptr<Transcriber>& shared, const httplib::Request& req,
                                  httplib::Response& res) {
  using edge::Service;
  Transcriber& t = *shared;
  const std::string authorization = req.get_header_value("Authorization");
  const std::string token = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
  if (!edge::SigninLookup::plausibleToken(token)) {
    Service::sendError(res, 401, "Please sign in to use captions.");
    return nullptr;
  }
  if (!t.signin.configured()) {
    Service::sendError(res, 503, "Captions are not set up on this server.");
    return nullptr;
  }
  if (!t.recognizer) {
    Service::sendError(res, 503, "Speech recognition is not available on this server.");
    return nullptr;
  }
  std::string uid;
  switch (t.signin.lookup(token, uid)) {
    case edge::SigninLookup::Result::valid: break;
    case edge::SigninLookup::Result::invalid:
      Service::sendError(res, 401, "Your sign-in has expired. Please sign in again to use captions.");
      return nullptr;
    case edge::SigninLookup::Result::unavailable:
      Service::sendError(res, 503, "The sign-in service could not be reached.");
      return nullptr;
  }
  switch (t.limits.admit(uid)) {
    case UserLimits::Admission::admitted: break;
    case UserLimits::Admission::tooMany:
      Service::sendError(res, 429, "You have made a lot of captions in a short time. Please try again later.");
      return nullptr;
    case UserLimits::Admission::tooManyAtOnce:
      Service::sendError(res, 429, "Captions are already being made for you. Please wait until they are done.");
      return nullptr;
  }
  struct Place {
    std::shared_ptr<Transcriber> t;
    std::string uid;
    ~Place() { t->limits.done(uid); }
  };
  const std::shared_ptr<Place> place(new Place{shared, uid});
  return [place](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    transcribe(*place->t, reader, res);
  };
}

void transcribe(Transcriber& t, const httplib::ContentReader& reader, httplib::Response& res) {
  using edge::Service;
  std::string body;
  if (!readBody(reader, t.bodyBytes, &body)) {
    return Service::sendError(res, 413, "The recording's audio is too large to send at once.");
  }
  const auto json = edge::parseBoundedJson(body);  // nested deeper than 32: unreadable
  body.clear();
  if (!json.is_object() || !json.contains("audio") || !json["audio"].is_string()) {
    return Service::sendError(res, 400, "The request carries no audio.");
  }
  const auto wavBytes = edge::decodeBase64(json["audio"].get_ref<const std::string&>());
  if (!wavBytes) return Service::sendError(res, 400, "The audio is not Base64.");
  const edge::WavAudio wav = edge::parseWav(*wavBytes, t.maxSamples);
  if (!wav.error.empty()) return Service::sendError(res, wav.error == "the audio is too long" ? 413 : 400, wav.error);
  if (wav.sampleRate != kSampleRate) return Service::sendError(res, 400, "the audio must be sampled at 16 kHz");

  const auto started = Clock::now();
  std::vector<edge::RecognizedWord> words;
  switch (t.recognizer->transcribe(wav.samples, started + t.deadline, words)) {
    case edge::SpeechRecognizer::Outcome::ok: break;
    case edge::SpeechRecognizer::Outcome::busy: return Service::sendError(res, 503, "The caption service is busy.");
    case edge::SpeechRecognizer::Outcome::overtime:
      return Service::sendError(res, 503, "The caption service took too long.");
    case edge::SpeechRecognizer::Outcome::failed:
      return Service::sendError(res, 503, "Speech recognition failed on this server.");
  }
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const auto& segment : edge::groupWords(words)) {
    segments.push_back({{"start", roundedSeconds(segment.start)},
                        {"end", roundedSeconds(segment.end)},
                        {"text", segment.text}});
  }
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  std::cerr << "edge: transcribe: " << double(wav.samples.size()) / kSampleRate << " s of audio in " << took << " s, "
            << words.size() << " words" << std::endl;
  Service::sendJson(res, 200, nlohmann::ordered_json{{"segments", segments}}.dump());
}

}  // namespace

LV_EDGE_MODULE(transcribe) {
  const std::string model = service.option("speech-model");
  const int workers = int(service.intOption("transcribe-workers", 1, 64));
  const auto bodyBytes = size_t(service.intOption("transcribe-bytes", 1024, int64_t(1) << 30));
  const auto seconds = size_t(service.intOption("transcribe-seconds", 1, 3600));
  const auto deadline = std::chrono::seconds(service.intOption("transcribe-deadline-s", 1, 3600));
  const auto perUser = size_t(service.intOption("transcribe-per-user", 1, 1000000));
  const auto window = std::chrono::seconds(service.intOption("transcribe-window-s", 1, 30 * 24 * 3600));
  const int concurrent = int(service.intOption("transcribe-concurrent-per-user", 1, 64));

  auto t = std::make_shared<Transcriber>(
      edge::SigninLookup(service.option("signin-url"), service.option("signin-api-key"), std::chrono::seconds(10)),
      UserLimits::Settings{perUser, window, concurrent}, bodyBytes, seconds * kSampleRate, deadline);
  if (edge::SpeechRecognizer::modelPresent(model)) {
    t->recognizer = std::make_unique<edge::SpeechRecognizer>(model, workers);
  } else {
    std::cerr << "edge: transcribe: no speech model in " << model << "; transcription is refused" << std::endl;
  }
  if (!t->signin.configured()) {
    std::cerr << "edge: transcribe: no sign-in service (--signin-url); transcription is refused" << std::endl;
  }

  service.http().PostAdmitted("/api/transcribe",
                              [t](const httplib::Request& req, httplib::Response& res) { return admit(t, req, res); },
                      {.bodyBytes = bodyBytes,
                       .tooLarge = "The recording's audio is too large to send at once.",
                       .onWorker = true,
                       .uploadTime = std::chrono::seconds(service.intOption("transcribe-upload-s", 5, 3600))});
  service.every(std::chrono::minutes(1), [t] { t->limits.sweep(); });
}
