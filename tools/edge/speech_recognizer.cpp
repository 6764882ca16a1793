/*
 * Turns Base64 text into bytes, WAV bytes into mono samples, samples into timed words and words
 * into short segments. Decoders are lent out: transcribe() takes one from acquire(), feeds it the
 * samples in blocks and gives it back through release(). mutex_ guards the idle list and made_,
 * which counts places taken by idle, lent and loading decoders; it is not held while one loads or
 * decodes. Each decoder acquire() returns needs exactly one release(), with null if it broke.
 */
#include "speech_recognizer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <mutex>

#include <err.h>
#include <pocketsphinx.h>

namespace edge {

namespace {

constexpr double kFramesPerSecond = 100.0;  // the decoder's default frame rate
constexpr size_t kBlockSamples = 8000;      // half a second between deadline checks

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  // Built once, on the first call, which is thread-safe for a local static. -1 marks characters
  // outside the alphabet, '=' among them.
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = int8_t(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + size_t(k)];
      // Padding counts only as the third or fourth character of the last group; elsewhere '='
      // meets the table's -1 and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = table[uint8_t(c)];
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make three bytes, less one for each '='. "TWE=" gives 19, 22, 4 and 0,
    // hence 0x4D 0x61, "Ma".
    const uint32_t triple = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(char(triple >> 16));
    if (pad < 2) out.push_back(char((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(char(triple & 0xFF));
  }
  return out;
}

// Walks the chunks up to the first "data" chunk, skipping those it does not know. "fmt " has to
// come before it, since the sample layout depends on it. Each break ends in the "no audio data"
// error.
WavAudio parseWav(std::string_view bytes, size_t maxSamples) {
  WavAudio wav;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    wav.error = "the audio is not a WAV file";
    return wav;
  }
  uint16_t channels = 0, bits = 0, format = 0;
  bool haveFormat = false;
  size_t at = 12;
  // Requiring 8 bytes for the chunk's id and size also keeps the subtraction for `available` from
  // wrapping.
  while (at + 8 <= size) {
    const unsigned char* chunk = p + at;
    const size_t declared = le32(chunk + 4);
    const size_t available = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (declared < 16 || declared > available) break;
      format = le16(chunk + 8);
      channels = le16(chunk + 10);
      wav.sampleRate = le32(chunk + 12);
      bits = le16(chunk + 22);
      // WAVE_FORMAT_EXTENSIBLE carries the real format in its sub-format GUID's first two bytes.
      if (format == 0xFFFE && declared >= 40) format = le16(chunk + 32);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) break;
      if (format != 1 || bits != 16 || channels < 1 || channels > 8) {
        wav.error = "the audio must be 16-bit PCM";
        return wav;
      }
      // A writer that could not seek back leaves the size open: take what is there.
      const size_t length = std::min(declared, available);
      // A partial frame at the end is dropped: 10 bytes of stereo make 2 frames. The count is
      // checked before the resize, so maxSamples also bounds the memory taken.
      const size_t frames = length / (size_t(channels) * 2);
      if (frames > maxSamples) {
        // transcribe_routes.cpp compares this exact text to answer 413 instead of 400; change both
        // together.
        wav.error = "the audio is too long";
        return wav;
      }
      wav.samples.resize(frames);
      const unsigned char* data = chunk + 8;
      for (size_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += int16_t(le16(data + (i * channels + c) * 2));
        wav.samples[i] = int16_t(sum / int32_t(channels));
      }
      return wav;
    }
    at += 8 + declared + (declared & 1);  // chunks are padded to an even size
    if (declared > available) break;
  }
  wav.error = "the WAV file has no audio data";
  return wav;
}

std::string plainWord(std::string_view word) {
  if (word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+') return {};
  const auto paren = word.find('(');
  // "read(2)" becomes "read". A parenthesis in first place is left alone, as cutting there would
  // leave an empty word.
  if (paren != std::string_view::npos && paren > 0 && word.back() == ')') word = word.substr(0, paren);
  return std::string(word);
}

std::vector<SpeechSegment> groupWords(const std::vector<RecognizedWord>& words, double pauseSeconds,
                                      size_t maxWords) {
  std::vector<SpeechSegment> segments;
  size_t inSegment = 0;
  for (const RecognizedWord& word : words) {
    if (word.text.empty()) continue;
    // The test for an empty list must come first, since back() needs an element. With a pause of
    // 0.5, a word starting 0.6 s after the last one's end opens a new segment; one starting 0.3 s
    // after it joins, unless the segment is full.
    const bool split = segments.empty() || inSegment >= maxWords || word.start - segments.back().end > pauseSeconds;
    if (split) {
      segments.push_back({word.start, word.end, word.text});
      inSegment = 1;
    } else {
      segments.back().end = word.end;
      segments.back().text += ' ';
      segments.back().text += word.text;
      ++inSegment;
    }
  }
  return segments;
}

// The destructor also serves a half-built decoder, which acquire() drops when the configuration or
// the model failed to load.
struct SpeechRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

// Loads no model, so one that cannot be loaded shows only at a transcribe() call. With zero
// workers acquire() could never make a decoder, hence the minimum of 1.
SpeechRecognizer::SpeechRecognizer(std::string modelDir, int workers)
    : modelDir_(std::move(modelDir)), workers_(std::max(1, workers)) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });  // the decoder's own log would flood ours
}

// Defined here because destroying idle_ needs the complete Decoder, which the header only
// declares.
SpeechRecognizer::~SpeechRecognizer() = default;

bool SpeechRecognizer::modelPresent(const std::string& modelDir) {
  return fileExists(modelDir + "/en-us/mdef") && fileExists(modelDir + "/en-us.lm.bin") &&
         fileExists(modelDir + "/cmudict-en-us.dict");
}

// Prefers an idle decoder, then makes one if a place is left, then waits. `outcome` is set only
// when null is returned.
std::unique_ptr<SpeechRecognizer::Decoder> SpeechRecognizer::acquire(std::chrono::steady_clock::time_point deadline,
                                                                      Outcome& outcome) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
    if (made_ < workers_) {
      // The place is claimed before the slow load, so threads arriving meanwhile count it and no
      // more than workers_ are taken.
      ++made_;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome = Outcome::busy;
      return nullptr;
    }
    // Needs no predicate: the loop checks again after a wake-up, a spurious one or a timeout
    // included, and looks for a decoder or place before it tests the deadline.
    freed_.wait_until(lock, deadline);
  }
  lock.unlock();
  // Made outside the lock: loading the models takes about a second.
  auto made = std::make_unique<Decoder>();
  const std::string hmm = modelDir_ + "/en-us", lm = modelDir_ + "/en-us.lm.bin", dict = modelDir_ + "/cmudict-en-us.dict";
  // -maxhmmpf bounds the search's work per frame. The decoder's own silence removal stays off: with it the
  // word times drift from the audio's by its look-ahead.
  made->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                             "-maxhmmpf", "10000", "-remove_silence", "no", static_cast<char*>(nullptr));
  if (made->config) made->decoder = ps_init(made->config);
  if (!made->decoder) {
    std::cerr << "edge: transcribe: the speech model in " << modelDir_ << " could not be loaded" << std::endl;
    // Gives back the place claimed above, so a later request can try the load again. release()
    // locks mutex_ itself, so the lock must be open by now.
    release(nullptr);
    outcome = Outcome::failed;
    return nullptr;
  }
  return made;
}

void SpeechRecognizer::release(std::unique_ptr<Decoder> decoder) {
  {
    std::lock_guard lock(mutex_);
    if (decoder) {
      idle_.push_back(std::move(decoder));
    } else {
      --made_;  // a broken or unmade decoder frees its place
    }
  }
  // One call frees one decoder or one place, so waking one waiter is enough.
  freed_.notify_one();
}

// Adds to `words` only when all blocks were decoded in time; on busy, overtime or failed it is
// left as it was.
SpeechRecognizer::Outcome SpeechRecognizer::transcribe(const std::vector<int16_t>& samples,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       std::vector<RecognizedWord>& words) {
  Outcome outcome = Outcome::ok;
  std::unique_ptr<Decoder> d = acquire(deadline, outcome);
  if (!d) return outcome;
  if (ps_start_utt(d->decoder) < 0) {
    release(nullptr);
    return Outcome::failed;
  }
  bool broken = false;
  for (size_t at = 0; at < samples.size(); at += kBlockSamples) {
    // Tested between blocks only, so a request can overrun its deadline by the work on one block.
    if (std::chrono::steady_clock::now() > deadline) {
      outcome = Outcome::overtime;
      break;
    }
    const size_t n = std::min(kBlockSamples, samples.size() - at);
    if (ps_process_raw(d->decoder, samples.data() + at, n, FALSE, FALSE) < 0) {
      broken = true;
      break;
    }
  }
  // Runs after overtime too: the decoder returns to the pool and could not start its next
  // utterance with this one still open.
  if (ps_end_utt(d->decoder) < 0) broken = true;
  if (!broken && outcome == Outcome::ok) {
    // ps_seg_next() frees the iterator when it reaches the end; leaving this loop early would
    // require ps_seg_free().
    for (ps_seg_t* seg = ps_seg_iter(d->decoder); seg; seg = ps_seg_next(seg)) {
      int first = 0, last = 0;
      ps_seg_frames(seg, &first, &last);
      std::string text = plainWord(ps_seg_word(seg) ? ps_seg_word(seg) : "");
      if (text.empty()) continue;
      // The last frame belongs to the word, hence the + 1: frames 50 to 99 give 0.5 to 1.0 s.
      words.push_back({first / kFramesPerSecond, (last + 1) / kFramesPerSecond, std::move(text)});
    }
  }
  if (broken) {
    // Frees only the place; the decoder itself is destroyed with `d` on return.
    release(nullptr);
    return Outcome::failed;
  }
  release(std::move(d));
  return outcome;
}

}  // namespace edge
