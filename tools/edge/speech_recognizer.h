// Speech to text for /api/transcribe: WAV decoding and a small pool of pocketsphinx decoders.
//
// Threads: transcribe() is called from the server's worker threads, several at once. A decoder serves one
// request at a time; at most `workers` decoders exist (each holds the acoustic and language models, about
// 110 MB), made on first need and kept. Requests beyond that wait for a free decoder until their deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace edge {

// Standard Base64 (padding required, no line breaks); nothing when the text is not that.
std::optional<std::string> decodeBase64(std::string_view text);

// A RIFF/WAVE file of 16-bit PCM: its samples (channels averaged into one) and rate. `error` is empty when
// the file was usable.
struct WavAudio {
  std::vector<int16_t> samples;
  uint32_t sampleRate = 0;
  std::string error;
};
WavAudio parseWav(std::string_view bytes, size_t maxSamples);

// One recognised word, times in seconds from the start of the audio.
struct RecognizedWord {
  double start = 0;
  double end = 0;
  std::string text;
};

// A run of words without a long pause, at most `maxWords` long.
struct SpeechSegment {
  double start = 0;
  double end = 0;
  std::string text;
};
std::vector<SpeechSegment> groupWords(const std::vector<RecognizedWord>& words, double pauseSeconds = 0.5,
                                      size_t maxWords = 12);

// The word as the dictionary spells it, without an alternate pronunciation's "(2)"; empty for fillers and
// silences ("<s>", "<sil>", "[NOISE]", "++UM++").
std::string plainWord(std::string_view word);

class SpeechRecognizer {
 public:
  enum class Outcome { ok, busy, overtime, failed };

  // modelDir holds en-us/ (the acoustic model), en-us.lm.bin and cmudict-en-us.dict.
  SpeechRecognizer(std::string modelDir, int workers);
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Whether the model's files are there.
  static bool modelPresent(const std::string& modelDir);

  // Recognises 16 kHz mono samples. busy: no decoder became free before the deadline; overtime: the
  // deadline passed during decoding (the work stops there); failed: the decoder could not be made or broke.
  Outcome transcribe(const std::vector<int16_t>& samples, std::chrono::steady_clock::time_point deadline,
                     std::vector<RecognizedWord>& words);

 private:
  struct Decoder;
  std::unique_ptr<Decoder> acquire(std::chrono::steady_clock::time_point deadline, Outcome& outcome);
  void release(std::unique_ptr<Decoder> decoder);

  std::string modelDir_;
  int workers_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Decoder>> idle_;
  int made_ = 0;
};

}  // namespace edge
