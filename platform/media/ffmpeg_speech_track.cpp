// The speech track over libswresample: 48 kHz mono float (the stereo pair averaged) to 16 kHz signed 16-bit,
// with the resampler's low-pass filter, written to the file as it comes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/speech_track.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::media {
namespace {

constexpr int kInputRate = 48000;

void putLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}
void putLe16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

// The 44-byte header of a mono 16-bit PCM file at 16 kHz with `dataBytes` of samples.
std::vector<uint8_t> header(uint64_t dataBytes) {
  // The cap leaves room for the 36 header bytes that the RIFF size also counts, so data + 36
  // cannot wrap in 32 bits. One second of sound is 16000 samples: data is 32000 and the RIFF size
  // 32036.
  const auto data = uint32_t(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu - 36));
  std::vector<uint8_t> h(SpeechTrackWriter::kHeaderBytes);
  std::memcpy(h.data(), "RIFF", 4);
  putLe32(&h[4], data + 36);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  putLe32(&h[16], 16);
  putLe16(&h[20], 1);
  putLe16(&h[22], 1);
  putLe32(&h[24], SpeechTrackWriter::kSampleRate);
  putLe32(&h[28], SpeechTrackWriter::kSampleRate * 2);
  putLe16(&h[32], 2);
  putLe16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  putLe32(&h[40], data);
  return h;
}

// Loops because write() may take only part of the bytes, and starts over when a signal interrupts
// it. On failure errno is still that of the write, which CreateSpeechTrackWriter reports.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

class FfmpegSpeechTrack final : public SpeechTrackWriter {
 public:
  // Takes ownership of both the descriptor and the resampler.
  FfmpegSpeechTrack(int fd, SwrContext* resampler) : fd_(fd), resampler_(resampler) {}
  ~FfmpegSpeechTrack() override {
    // A track that was not finished is finished here. The resampler is freed afterwards because
    // Finish() still drains it.
    if (fd_ >= 0) Finish();
    swr_free(&resampler_);
  }

  bool Write(const float* stereo, size_t frames) override {
    // Failure is sticky: after one failed conversion or write, later calls answer false and leave
    // the file alone.
    if (failed_ || fd_ < 0 || frames == 0) return !failed_;
    mono_.resize(frames);
    for (size_t i = 0; i < frames; ++i) mono_[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    const auto* in = reinterpret_cast<const uint8_t*>(mono_.data());
    return convert(&in, int(frames));
  }

  bool Finish() override {
    if (fd_ < 0) return !failed_;
    // Null input makes the resampler give up its held samples. This must come before the header is
    // built, since it adds to samples_.
    if (!failed_) convert(nullptr, 0);  // what the filter still holds
    if (!failed_) {
      const std::vector<uint8_t> h = header(uint64_t(samples_) * 2);
      // Overwrites the header written at creation, now that the sample count is known; pwrite() at
      // offset 0 needs no seek.
      failed_ = ::pwrite(fd_, h.data(), h.size(), 0) != ssize_t(h.size());
    }
    // Closes after a failure too, and counts an error from close() as one. With fd_ at -1, a
    // second Finish() just repeats the result.
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
  }

  size_t samplesWritten() const override { return samples_; }

 private:
  bool convert(const uint8_t** in, int frames) {
    // An upper bound that includes samples still buffered inside the resampler. The 16 extra keep
    // the output buffer non-empty even when the bound is 0.
    const int room = swr_get_out_samples(resampler_, frames);
    if (room < 0) return fail();
    out_.resize(size_t(room) + 16);
    auto* outBytes = reinterpret_cast<uint8_t*>(out_.data());
    const int made = swr_convert(resampler_, &outBytes, int(out_.size()), in, frames);
    if (made < 0) return fail();
    bytes_.resize(size_t(made) * 2);
    // Stores the low byte first whatever the host's byte order: -2 becomes FE FF.
    for (int i = 0; i < made; ++i) putLe16(&bytes_[size_t(i) * 2], uint16_t(out_[size_t(i)]));
    if (!writeAll(fd_, bytes_.data(), bytes_.size())) return fail();
    // Counted only once the whole piece is in the file.
    samples_ += size_t(made);
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }

  int fd_;
  SwrContext* resampler_;
  std::vector<float> mono_;
  std::vector<int16_t> out_;
  std::vector<uint8_t> bytes_;
  size_t samples_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<SpeechTrackWriter> CreateSpeechTrackWriter(const std::string& path, std::string* error) {
  const auto say = [&](const std::string& text) {
    if (error) *error = text;
    return nullptr;
  };
  if (path.empty()) return say("no path");
  SwrContext* resampler = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, SpeechTrackWriter::kSampleRate, &mono,
                          AV_SAMPLE_FMT_FLT, kInputRate, 0, nullptr) < 0 ||
      swr_init(resampler) < 0) {
    swr_free(&resampler);
    return say("the resampler could not be set up");
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    swr_free(&resampler);
    return say(std::strerror(errno));
  }
  // Reserves the first 44 bytes with a data size of 0; samples follow it, and Finish() puts the
  // real sizes in.
  const std::vector<uint8_t> h = header(0);
  if (!writeAll(fd, h.data(), h.size())) {
    // Copied before close(), which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    swr_free(&resampler);
    return say(reason);
  }
  return std::make_unique<FfmpegSpeechTrack>(fd, resampler);
}

}  // namespace platform::media
