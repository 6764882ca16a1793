// The sink writer: turns raw video frames and PCM audio into an MP4 file with H.264 and AAC.
//
// Steps, in this order: create the writer for a path (with attributes), add each stream with its encoded
// output type, set each stream's input type, begin writing, write samples, finalise. Every step returns a
// Status: 0 on success, a negative 32-bit code on failure (FFmpeg's error codes, or the kError* codes below),
// so callers can print a failure as eight hexadecimal digits.
//
// Threads: a writer is used by one thread at a time (callers serialise with their own lock). Encoding and
// muxing run on a thread owned by the writer: WriteSample only queues the sample and returns at once unless
// the queue (bounded in bytes) is full, in which case it waits for room, so memory stays bounded and no
// sample is lost. An encoding or disk failure on that thread is sticky: the next WriteSample and Finalize
// return its code.
#pragma once

#include <cstdint>
#include <memory>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::media {

using Status = int32_t;
constexpr Status kOk = 0;
constexpr Status kErrorInvalidArgument = -22;   // a type or value the writer does not support
constexpr Status kErrorInvalidState = -16;      // a step out of order (for example a sample before BeginWriting)
constexpr Status kErrorNoMemory = -12;
constexpr Status kErrorNotFound = -2;           // no such stream, no such encoder
// Failures of the file's writes that the writer passes on as they come (FFmpeg's negative errno values).
constexpr Status kErrorDiskFull = -28;          // ENOSPC: no room left on the disk
constexpr Status kErrorQuotaExceeded = -122;    // EDQUOT: the user's quota on the disk is used up

enum class MajorType { video, audio };
enum class Subtype { h264, rgb32, aac, pcm, rgba };

// A stream's media type. Unset attributes stay empty; which ones a type needs is told per subtype:
//   h264 (output): frameWidth/frameHeight, frameRateNumerator/Denominator, avgBitrate; optional profile
//                  (100 = High), interlaceMode (2 = progressive), pixel aspect 1:1.
//   rgb32 (input): frame size and rate equal to the stream's output; rows run bottom-up, 4 bytes per pixel
//                  in the order blue, green, red, unused.
//   rgba (input):  as rgb32, but rows run from the top and the bytes are red, green, blue, alpha (ignored):
//                  a captured picture as it is, converted to the encoder's format in one pass.
//   aac (output):  48000 Hz, 2 channels, 16 bits, avgBytesPerSecond (16000 = 128 kbit/s).
//   pcm (input):   48000 Hz, 2 channels, 16-bit signed interleaved, block alignment 4.
struct MediaType {
  MajorType majorType = MajorType::video;
  Subtype subtype = Subtype::h264;
  std::optional<uint32_t> avgBitrate;
  std::optional<uint32_t> interlaceMode;
  std::optional<uint32_t> profile;
  std::optional<uint32_t> frameWidth, frameHeight;
  std::optional<uint32_t> frameRateNumerator, frameRateDenominator;
  std::optional<uint32_t> pixelAspectNumerator, pixelAspectDenominator;
  std::optional<uint32_t> bitsPerSample;
  std::optional<uint32_t> samplesPerSecond;
  std::optional<uint32_t> numChannels;
  std::optional<uint32_t> avgBytesPerSecond;
  std::optional<uint32_t> blockAlignment;
  std::optional<uint32_t> aacPayloadType;
  std::optional<uint32_t> aacProfileLevel;
};

// A video type of that subtype, size and whole frame rate, progressive with square pixels.
MediaType MakeVideoType(Subtype subtype, uint32_t width, uint32_t height, uint32_t fps);
// An audio type of that subtype: 16 bits at 48 kHz stereo.
MediaType MakeAudioType(Subtype subtype);

// How much of an MP4 file the writer holds back at most before it writes it out as one fragment (a key frame
// also begins a new one). A writer that dies (killed, power lost) loses what it held back, plus what the
// encoders held: shorter fragments lose less and cost a little more file (see bench/recorder/fragment_bench).
constexpr int64_t kDefaultFragmentMicroseconds = 250000;

struct SinkWriterAttributes {
  bool hardwareTransforms = false;  // accepted for parity; there is no hardware encoder here
  bool disableThrottling = false;   // WriteSample never waits for the encoder unless the queue is full
  int64_t fragmentMicroseconds = kDefaultFragmentMicroseconds;  // MP4 only; 0: a fragment per key frame only
};

// One sample: its bytes (owned; moved into the writer's queue), its time and duration in 100-ns units.
struct MediaSample {
  std::vector<uint8_t> data;
  int64_t time = 0;
  int64_t duration = 0;
};

class SinkWriter {
 public:
  virtual ~SinkWriter() = default;  // releases without finalising: what was already written stays on disk

  virtual Status AddStream(const MediaType& outputType, uint32_t* streamIndex) = 0;
  virtual Status SetInputMediaType(uint32_t streamIndex, const MediaType& inputType) = 0;
  virtual Status BeginWriting() = 0;
  // A buffer of `bytes` bytes (contents undefined) for the next sample's data: one that an earlier sample
  // brought and the writer has done with when there is one, so a steady stream of frames allocates nothing.
  // Throws std::bad_alloc like any allocation. Unlike the other calls, safe while another thread uses the
  // writer, so a caller can fill the buffer outside its own lock.
  virtual std::vector<uint8_t> TakeBuffer(size_t bytes) { return std::vector<uint8_t>(bytes); }
  // Sample times of one stream must increase strictly.
  virtual Status WriteSample(uint32_t streamIndex, MediaSample sample) = 0;
  // A video frame of the stream's input type whose bytes are only lent for the call: converted to the
  // encoder's format before the call returns (one pass over the bytes, no copy of them) and queued like a
  // sample. kErrorNoMemory when no room for the converted frame could be had.
  virtual Status WriteFrame(uint32_t streamIndex, std::span<const uint8_t> bytes, int64_t time, int64_t duration) {
    MediaSample sample{TakeBuffer(bytes.size()), time, duration};
    if (!bytes.empty()) std::memcpy(sample.data.data(), bytes.data(), bytes.size());
    return WriteSample(streamIndex, std::move(sample));
  }
  // True when every sample queued so far has gone through the encoders to the muxer (what they hold back
  // aside) and the writer waits for more. Safe while another thread uses the writer.
  virtual bool CaughtUp() { return true; }
  // Drains the queue, flushes the encoders and closes the file. Blocks until done.
  virtual Status Finalize() = 0;
};

// How the writer drives libx264 for a frame size and rate: the preset (faster ones above 720p30, so 1080p24
// keeps up on two cores next to the studio itself), extra x264 parameters that keep the High profile's 8x8
// transform on presets that would drop it, the encoder's thread cap, the key-frame interval (two seconds;
// the MP4 file's fragments are shorter, see kDefaultFragmentMicroseconds) and how many threads share each
// frame's colour conversion (on one thread it would hold up the encoder's threads at 1080p).
struct H264Settings {
  std::string preset;
  std::string x264Params;
  int threads = 1;
  int gopSize = 48;
  int scalerThreads = 1;
};
H264Settings ChooseH264Settings(uint32_t width, uint32_t height, uint32_t fps);

// The writer's encoding threads (its worker, x264's and the scaler's) run this much nicer than the process:
// the studio must capture the stage on every tick, while the encoder has its queue to catch up from. On a
// busy CPU the capturing thread then gets about three times the share of each encoding thread; on an idle one
// nothing changes.
constexpr int kEncoderNiceness = 5;

// The media platform: its start-up and its writers.
class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  virtual Status Startup() = 0;
  virtual Status CreateSinkWriter(const std::string& path, const SinkWriterAttributes& attributes,
                                  std::unique_ptr<SinkWriter>* writer) = 0;
};

// The FFmpeg-backed platform. Its writers pick the container by the path's extension and create the output
// file when they are created (readable by the user alone, mode 0600), so an unwritable path fails at that step.
std::shared_ptr<MediaPlatform> CreateFfmpegMediaPlatform();

}  // namespace platform::media
