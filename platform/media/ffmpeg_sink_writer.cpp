// The sink writer over FFmpeg: libx264 for H.264, the native AAC encoder, a fragmented MP4 muxer.
//
// The caller's thread only validates and queues samples; one worker thread per writer converts, encodes
// and muxes them in arrival order. A frame written with WriteFrame is converted on the caller's thread
// instead, straight from the caller's bytes, while the worker feeds x264 the frame before; either way each
// frame's colour conversion is shared out to the scaler's slice threads. Spent buffers and converted frames
// are kept for the next frames.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/media/sink_writer.h"
#include "ffmpeg_h264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

constexpr AVRational kTime100ns{1, 10000000};
// Room for a few 1080p frames; the queue always admits one item, whatever its size.
constexpr size_t kQueueLimitBytes = 48u << 20;
constexpr uint32_t kMaxFrameSide = 8192;
constexpr uint32_t kMaxFrameRate = 240;
// Frame buffers kept for reuse: enough for the caller to fill one while others wait in the queue.
constexpr size_t kMaxSpareBuffers = 4;
constexpr size_t kStartSpareBuffers = 2;
// How long one track may run without another having any sample before the file's header is written without
// waiting for it: longer than the muxer holds one track back for another (max_interleave_delta, 10 s).
constexpr double kEmptyTrackWaitSeconds = 12.0;

// Lowers the calling thread's priority by kEncoderNiceness. Threads inherit it from the thread that creates
// them, which is how x264's and the scaler's threads get it too.
void yieldToTheStudio() {
  const pid_t thread = gettid();
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, id_t(thread));
  if (errno == 0) setpriority(PRIO_PROCESS, id_t(thread), std::min(19, current + kEncoderNiceness));
}

struct StreamState {
  MediaType output;
  bool hasInput = false;
  AVStream* stream = nullptr;
  AVCodecContext* encoder = nullptr;
  AVFrame* frame = nullptr;
  // Video: the input frame size, the encoded (even) size and each packet's duration in 100 ns.
  uint32_t inWidth = 0, inHeight = 0;
  bool bottomUp = false;  // rgb32 rows run bottom-up; the scaler reads them with a negative stride
  AVPixelFormat inFormat = AV_PIX_FMT_NONE;
  SwsContext* scaler = nullptr;        // the worker's, for samples (made on the worker)
  SwsContext* callerScaler = nullptr;  // the caller's, for WriteFrame (made on the caller's thread)
  int scalerThreads = 1;
  int64_t packetDuration = 0;
  bool muxed = false;  // a packet of this stream went to the muxer
  // Audio: planar float samples waiting for a full encoder frame, and sample positions.
  AVAudioFifo* fifo = nullptr;
  int channels = 0;
  int64_t samplesIn = 0;   // position of the end of what was queued
  int64_t samplesOut = 0;  // pts of the next encoder frame

  ~StreamState() {
    sws_freeContext(scaler);
    sws_freeContext(callerScaler);
    if (fifo) av_audio_fifo_free(fifo);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
  }
};

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A sample as given, or a video frame converted already (picture; the sample then carries only its time).
struct QueuedSample {
  uint32_t stream;
  MediaSample sample;
  FramePtr picture;
  size_t bytes = 0;  // what it counts against the queue's limit
};

bool isIsoFamily(const AVFormatContext* format) {
  const char* name = format->oformat->name;
  return std::strstr(name, "mp4") || std::strstr(name, "mov") || std::strstr(name, "ipod");
}

class FfmpegSinkWriter final : public SinkWriter {
 public:
  FfmpegSinkWriter(AVFormatContext* format, int64_t fragmentMicroseconds)
      : format_(format), fragmentMicroseconds_(fragmentMicroseconds) {}

  ~FfmpegSinkWriter() override {
    stopWorker(/*abort=*/true);
    if (format_->pb) avio_flush(format_->pb);
    streams_.clear();
    if (format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
  }

  Status AddStream(const MediaType& type, uint32_t* streamIndex) override {
    if (state_ != State::configuring) return kErrorInvalidState;
    if (!streamIndex) return kErrorInvalidArgument;
    auto state = std::make_unique<StreamState>();
    state->output = type;
    const AVCodec* codec = nullptr;
    if (type.majorType == MajorType::video && type.subtype == Subtype::h264) {
      const uint32_t rateNum = type.frameRateNumerator.value_or(0), rateDen = type.frameRateDenominator.value_or(0);
      if (type.frameWidth.value_or(0) < 2 || type.frameHeight.value_or(0) < 2 ||
          *type.frameWidth > kMaxFrameSide || *type.frameHeight > kMaxFrameSide || rateNum == 0 ||
          rateDen == 0 || rateNum > kMaxFrameRate * uint64_t(rateDen) || rateDen > kMaxFrameRate ||
          type.avgBitrate.value_or(0) == 0 || type.interlaceMode.value_or(2) != 2 ||
          type.pixelAspectNumerator.value_or(1) != type.pixelAspectDenominator.value_or(1)) {
        return kErrorInvalidArgument;
      }
      uint32_t profile = type.profile.value_or(100);
      if (profile != 66 && profile != 77 && profile != 100) return kErrorInvalidArgument;
      codec = avcodec_find_encoder_by_name("libx264");
    } else if (type.majorType == MajorType::audio && type.subtype == Subtype::aac) {
      if (type.samplesPerSecond.value_or(0) != 48000 || type.numChannels.value_or(0) < 1 ||
          type.numChannels.value_or(0) > 2 || type.bitsPerSample.value_or(16) != 16 ||
          type.avgBytesPerSecond.value_or(0) == 0 || type.aacPayloadType.value_or(0) != 0) {
        return kErrorInvalidArgument;
      }
      codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    } else {
      return kErrorInvalidArgument;
    }
    if (!codec) return kErrorNotFound;
    state->encoder = avcodec_alloc_context3(codec);
    state->frame = av_frame_alloc();
    state->stream = avformat_new_stream(format_, nullptr);
    if (!state->encoder || !state->frame || !state->stream) return kErrorNoMemory;
    *streamIndex = static_cast<uint32_t>(streams_.size());
    streams_.push_back(std::move(state));
    return kOk;
  }

  Status SetInputMediaType(uint32_t index, const MediaType& input) override {
    if (state_ != State::configuring) return kErrorInvalidState;
    if (index >= streams_.size()) return kErrorNotFound;
    StreamState& s = *streams_[index];
    if (s.hasInput) return kErrorInvalidState;
    Status status = kErrorInvalidState;
    if (s.output.majorType == MajorType::video) {
      // Opened on a thread of the encoder's priority, so the threads x264 and the scaler start inherit it.
      try {
        std::thread([&] {
          yieldToTheStudio();
          status = openVideo(s, input);
        }).join();
      } catch (const std::system_error&) {
        status = openVideo(s, input);
      }
    } else {
      status = openAudio(s, input);
    }
    if (status == kOk) s.hasInput = true;
    return status;
  }

  Status BeginWriting() override {
    if (state_ != State::configuring) return kErrorInvalidState;
    if (streams_.empty()) return kErrorInvalidState;
    for (auto& s : streams_) {
      if (!s->hasInput) return kErrorInvalidState;
    }
    AVDictionary* options = nullptr;
    if (isIsoFamily(format_)) {
      // Fragments make a file that a crash cut short still readable up to its last whole fragment. They
      // need not begin at a key frame: the frames before it in the file are there for the decoder.
      //
      // Every sample keeps its own time, so a track may begin after another: the picture whose first frame
      // came some frames after the sound began starts there. The header says so in edit lists (the first one
      // begins with an empty edit as long as its lateness; the AAC encoder's priming is skipped the same way),
      // so it waits for the first fragment, when every track's first time is known, and goes to the file with
      // it: a file cut before that holds nothing, as it held no whole fragment before.
      av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
      if (fragmentMicroseconds_ > 0) av_dict_set_int(&options, "frag_duration", fragmentMicroseconds_, 0);
      // Each fragment goes to the file as soon as it is made, rather than when the output buffer (which the
      // muxer grows to hundreds of kilobytes) happens to fill: a writer that dies loses no whole fragment.
      format_->flush_packets = 1;
    }
    int rc = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (rc < 0) return rc;
    // The buffers the first video frames are handed over in are made now: made as those frames came, their
    // pages were mapped and cleared on the caller's thread between one frame and the next.
    for (const auto& s : streams_) {
      if (s->output.majorType != MajorType::video) continue;
      for (size_t i = 0; i < kStartSpareBuffers && spares_.size() < kMaxSpareBuffers; ++i) {
        spares_.emplace_back(size_t(s->inWidth) * s->inHeight * 4);
      }
    }
    state_ = State::writing;
    worker_ = std::thread([this] { runWorker(); });
    return kOk;
  }

  std::vector<uint8_t> TakeBuffer(size_t bytes) override {
    std::vector<uint8_t> buffer;
    {
      std::lock_guard lock(mutex_);
      if (!spares_.empty()) {
        buffer = std::move(spares_.back());
        spares_.pop_back();
      }
    }
    buffer.resize(bytes);  // a spare of the same size keeps its bytes and allocates nothing
    return buffer;
  }

  Status WriteSample(uint32_t index, MediaSample sample) override {
    if (state_ != State::writing) return kErrorInvalidState;
    if (index >= streams_.size()) return kErrorNotFound;
    const StreamState& s = *streams_[index];
    if (s.output.majorType == MajorType::video) {
      if (sample.data.size() < size_t(s.inWidth) * s.inHeight * 4) return kErrorInvalidArgument;
    } else if (sample.data.size() % (size_t(s.channels) * 2) != 0) {
      return kErrorInvalidArgument;
    }
    QueuedSample item{index, std::move(sample), nullptr, 0};
    item.bytes = item.sample.data.size();
    return enqueue(std::move(item));
  }

  Status WriteFrame(uint32_t index, std::span<const uint8_t> bytes, int64_t time, int64_t duration) override {
    if (state_ != State::writing) return kErrorInvalidState;
    if (index >= streams_.size()) return kErrorNotFound;
    StreamState& s = *streams_[index];
    if (s.output.majorType != MajorType::video) return kErrorInvalidArgument;
    if (bytes.size() < size_t(s.inWidth) * s.inHeight * 4) return kErrorInvalidArgument;
    {
      std::lock_guard lock(mutex_);
      if (failure_ != kOk) return failure_;
    }
    // Made on this thread, so its slice threads have this thread's priority: the caller waits for them.
    if (!s.callerScaler && !(s.callerScaler = makeScaler(s))) return kErrorNoMemory;
    FramePtr picture;
    {
      std::lock_guard lock(mutex_);
      if (!pictures_.empty()) {
        picture = std::move(pictures_.back());
        pictures_.pop_back();
      }
    }
    if (!picture) {
      picture.reset(av_frame_alloc());
      if (!picture) return kErrorNoMemory;
      picture->format = s.encoder->pix_fmt;
      picture->width = s.encoder->width;
      picture->height = s.encoder->height;
      if (av_frame_get_buffer(picture.get(), 0) < 0) return kErrorNoMemory;
    }
    if (av_frame_make_writable(picture.get()) < 0) return kErrorNoMemory;
    Status status = convert(s, s.callerScaler, bytes.data(), picture.get());
    if (status < 0) return status;
    QueuedSample item{index, MediaSample{{}, time, duration}, std::move(picture), 0};
    item.bytes = size_t(s.encoder->width) * size_t(s.encoder->height) * 3 / 2;
    return enqueue(std::move(item));
  }

  bool CaughtUp() override {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !working_;
  }

  Status Finalize() override {
    if (state_ == State::configuring) {
      state_ = State::finished;
      if (format_->pb) avio_closep(&format_->pb);
      return kErrorInvalidState;
    }
    if (state_ == State::finished) return kErrorInvalidState;
    stopWorker(/*abort=*/false);
    state_ = State::finished;
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  enum class State { configuring, writing, finished };

  Status openVideo(StreamState& s, const MediaType& input) {
    const MediaType& out = s.output;
    if (input.majorType != MajorType::video ||
        (input.subtype != Subtype::rgb32 && input.subtype != Subtype::rgba) ||
        input.frameWidth != out.frameWidth || input.frameHeight != out.frameHeight ||
        (input.frameRateNumerator && input.frameRateNumerator != out.frameRateNumerator) ||
        (input.frameRateDenominator && input.frameRateDenominator != out.frameRateDenominator) ||
        input.interlaceMode.value_or(2) != 2) {
      return kErrorInvalidArgument;
    }
    s.inWidth = *out.frameWidth;
    s.inHeight = *out.frameHeight;
    s.bottomUp = input.subtype == Subtype::rgb32;
    // The fourth byte is never read as alpha: both give the same picture as the opaque frame would.
    s.inFormat = input.subtype == Subtype::rgb32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
    // 4:2:0 needs even sizes: an odd last column or row is cropped.
    int width = int(s.inWidth & ~1u), height = int(s.inHeight & ~1u);
    AVRational rate{int(*out.frameRateNumerator), int(*out.frameRateDenominator)};
    uint32_t fps = uint32_t((rate.num + rate.den - 1) / rate.den);
    H264Settings settings = ChooseH264Settings(uint32_t(width), uint32_t(height), fps);

    AVCodecContext* enc = s.encoder;
    const uint32_t profile = out.profile.value_or(100);
    int rc = OpenRecordingEncoder(enc, width, height, kTime100ns, rate, *out.avgBitrate, settings,
                                  profile == 66 ? "baseline" : profile == 77 ? "main" : "high",
                                  format_->oformat->flags & AVFMT_GLOBALHEADER);
    if (rc < 0) return rc;
    rc = avcodec_parameters_from_context(s.stream->codecpar, enc);
    if (rc < 0) return rc;
    // The track counts in thousandths of a frame: a frame on time lasts exactly 1000 units, so readers that
    // take the rate from the track's units find the recording's rate, while a time stamp keeps its meaning
    // (rounded to 1/(1000 x fps) s, under 42 us at 24 fps).
    s.stream->time_base = av_mul_q(av_inv_q(rate), AVRational{1, 1000});
    s.stream->avg_frame_rate = rate;
    s.stream->r_frame_rate = rate;
    s.packetDuration = av_rescale_q(1, av_inv_q(rate), kTime100ns);

    s.frame->format = enc->pix_fmt;
    s.frame->width = width;
    s.frame->height = height;
    rc = av_frame_get_buffer(s.frame, 0);
    if (rc < 0) return rc;
    // The scalers are made where they are first used (WriteSample's on the worker, WriteFrame's on the
    // caller's thread), so their threads take the priority of the thread that waits for them.
    s.scalerThreads = settings.scalerThreads;
    return kOk;
  }

  Status openAudio(StreamState& s, const MediaType& input) {
    const MediaType& out = s.output;
    if (input.majorType != MajorType::audio || input.subtype != Subtype::pcm ||
        input.bitsPerSample.value_or(0) != 16 || input.samplesPerSecond != out.samplesPerSecond ||
        input.numChannels != out.numChannels ||
        input.blockAlignment.value_or(*out.numChannels * 2) != *out.numChannels * 2) {
      return kErrorInvalidArgument;
    }
    AVCodecContext* enc = s.encoder;
    s.channels = int(*out.numChannels);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = int(*out.samplesPerSecond);
    av_channel_layout_default(&enc->ch_layout, s.channels);
    enc->bit_rate = int64_t(*out.avgBytesPerSecond) * 8;
    enc->profile = FF_PROFILE_AAC_LOW;
    enc->time_base = {1, enc->sample_rate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc, enc->codec, nullptr);
    if (rc < 0) return rc;
    rc = avcodec_parameters_from_context(s.stream->codecpar, enc);
    if (rc < 0) return rc;
    s.stream->time_base = enc->time_base;
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, s.channels, enc->frame_size * 4);
    if (!s.fifo) return kErrorNoMemory;
    return kOk;
  }

  Status enqueue(QueuedSample item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return failure_ != kOk || queue_.empty() || queuedBytes_ + item.bytes <= kQueueLimitBytes; });
    if (failure_ != kOk) return failure_;
    queuedBytes_ += item.bytes;
    queue_.push_back(std::move(item));
    work_.notify_one();
    return kOk;
  }

  // A scaler from the stream's input to the encoder's format on the stream's scaler threads: full-range RGB
  // in, studio-range BT.709 out, matching the encoder's tags. Null on failure.
  static SwsContext* makeScaler(const StreamState& s) {
    SwsContext* scaler = sws_alloc_context();
    if (!scaler) return nullptr;
    av_opt_set_int(scaler, "srcw", s.encoder->width, 0);
    av_opt_set_int(scaler, "srch", s.encoder->height, 0);
    av_opt_set_int(scaler, "src_format", s.inFormat, 0);
    av_opt_set_int(scaler, "dstw", s.encoder->width, 0);
    av_opt_set_int(scaler, "dsth", s.encoder->height, 0);
    av_opt_set_int(scaler, "dst_format", s.encoder->pix_fmt, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR | SWS_FULL_CHR_H_INP, 0);
    av_opt_set_int(scaler, "threads", std::max(1, s.scalerThreads), 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
      sws_freeContext(scaler);
      return nullptr;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return scaler;
  }

  // Converts one frame of input bytes into `picture`, reading the bytes in place: the scaler gets them as a
  // buffer reference that frees nothing, so its slice threads neither allocate nor copy.
  static Status convert(StreamState& s, SwsContext* scaler, const uint8_t* bytes, AVFrame* picture) {
    uint8_t* data = const_cast<uint8_t*>(bytes);
    const int stride = int(s.inWidth) * 4;
    const size_t size = size_t(s.inHeight) * size_t(stride);
    FramePtr source(av_frame_alloc());
    if (!source) return kErrorNoMemory;
    source->buf[0] = av_buffer_create(data, size, [](void*, uint8_t*) {}, nullptr, 0);
    if (!source->buf[0]) return kErrorNoMemory;
    source->format = s.inFormat;
    source->width = picture->width;
    source->height = picture->height;
    // Bottom-up rows: start at the last row and walk backwards.
    source->data[0] = s.bottomUp ? data + size - stride : data;
    source->linesize[0] = s.bottomUp ? -stride : stride;
    return sws_scale_frame(scaler, picture, source.get());
  }

  void stopWorker(bool abort) {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
      abort_ = abort;
    }
    work_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void fail(Status status) {
    std::lock_guard lock(mutex_);
    if (failure_ == kOk) failure_ = status;
    room_.notify_all();
  }

  void runWorker() {
    yieldToTheStudio();
    for (;;) {
      QueuedSample item;
      bool failed;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty() || finishing_; });
        if (queue_.empty()) break;
        item = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= item.bytes;
        failed = failure_ != kOk;
        working_ = !failed;
        room_.notify_all();
      }
      if (failed) continue;  // drain without work; the failure is reported by the next call
      StreamState& s = *streams_[item.stream];
      const bool video = s.output.majorType == MajorType::video;
      Status status = item.picture ? encodePicture(s, item.picture.get(), item.sample.time)
                      : video      ? encodeVideo(s, item.sample)
                                   : encodeAudio(s, item.sample);
      if (status < 0) fail(status);
      std::lock_guard lock(mutex_);
      working_ = false;
      if (item.picture) {
        if (pictures_.size() < kMaxSpareBuffers) pictures_.push_back(std::move(item.picture));
      } else if (video) {
        if (spares_.size() < kMaxSpareBuffers) spares_.push_back(std::move(item.sample.data));
      }
    }
    bool failed, abort;
    {
      std::lock_guard lock(mutex_);
      failed = failure_ != kOk;
      abort = abort_;
    }
    // Released without finalising: what was queued is encoded, so every complete fragment reaches the
    // file, but the encoders are not flushed and no trailer is written.
    if (!failed && !abort) {
      Status status = flushAll();
      if (status < 0) fail(status);
    }
    if (format_->pb) avio_closep(&format_->pb);
  }

  Status encodeVideo(StreamState& s, const MediaSample& sample) {
    int rc = av_frame_make_writable(s.frame);
    if (rc < 0) return rc;
    if (!s.scaler && !(s.scaler = makeScaler(s))) return kErrorNoMemory;
    Status status = convert(s, s.scaler, sample.data.data(), s.frame);
    if (status < 0) return status;
    return encodePicture(s, s.frame, sample.time);
  }

  // x264 copies the picture before avcodec_send_frame returns, so the caller may reuse it at once.
  Status encodePicture(StreamState& s, AVFrame* picture, int64_t time) {
    picture->pts = time;
    int rc = avcodec_send_frame(s.encoder, picture);
    if (rc < 0) return rc;
    return drainPackets(s);
  }

  Status encodeAudio(StreamState& s, const MediaSample& sample) {
    const int rate = s.encoder->sample_rate;
    // A gap in the time line (a lost block) is filled with silence so audio stays in step with video.
    int64_t position = av_rescale_q(sample.time, kTime100ns, {1, rate});
    if (position - s.samplesIn > rate / 1000) {
      Status status = appendSilence(s, int(std::min<int64_t>(position - s.samplesIn, rate * 10)));
      if (status < 0) return status;
    }
    const int count = int(sample.data.size() / (size_t(s.channels) * 2));
    if (count == 0) return kOk;
    std::vector<std::vector<float>> planes(size_t(s.channels), std::vector<float>(size_t(count)));
    const auto* pcm = reinterpret_cast<const int16_t*>(sample.data.data());
    for (int i = 0; i < count; ++i) {
      for (int c = 0; c < s.channels; ++c) planes[size_t(c)][size_t(i)] = pcm[i * s.channels + c] / 32768.0f;
    }
    return queueAudio(s, planes, count);
  }

  Status appendSilence(StreamState& s, int count) {
    std::vector<std::vector<float>> planes(size_t(s.channels), std::vector<float>(size_t(count), 0.0f));
    return queueAudio(s, planes, count);
  }

  Status queueAudio(StreamState& s, std::vector<std::vector<float>>& planes, int count) {
    void* pointers[8] = {};
    for (int c = 0; c < s.channels; ++c) pointers[c] = planes[size_t(c)].data();
    if (av_audio_fifo_write(s.fifo, pointers, count) < count) return kErrorNoMemory;
    s.samplesIn += count;
    while (av_audio_fifo_size(s.fifo) >= s.encoder->frame_size) {
      Status status = encodeAudioFrame(s, s.encoder->frame_size);
      if (status < 0) return status;
    }
    return kOk;
  }

  Status encodeAudioFrame(StreamState& s, int count) {
    av_frame_unref(s.frame);
    s.frame->format = s.encoder->sample_fmt;
    s.frame->sample_rate = s.encoder->sample_rate;
    s.frame->nb_samples = count;
    int rc = av_channel_layout_copy(&s.frame->ch_layout, &s.encoder->ch_layout);
    if (rc < 0) return rc;
    rc = av_frame_get_buffer(s.frame, 0);
    if (rc < 0) return rc;
    int got = av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), count);
    for (int c = 0; c < s.channels && got < count; ++c) {
      std::fill(reinterpret_cast<float*>(s.frame->data[c]) + got, reinterpret_cast<float*>(s.frame->data[c]) + count, 0.0f);
    }
    s.frame->pts = s.samplesOut;
    s.samplesOut += count;
    rc = avcodec_send_frame(s.encoder, s.frame);
    if (rc < 0) return rc;
    return drainPackets(s);
  }

  Status drainPackets(StreamState& s) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return kErrorNoMemory;
    int rc;
    while ((rc = avcodec_receive_packet(s.encoder, packet)) >= 0) {
      if (s.output.majorType == MajorType::video) packet->duration = s.packetDuration;
      av_packet_rescale_ts(packet, s.encoder->time_base, s.stream->time_base);
      packet->stream_index = s.stream->index;
      const double seconds = packet->dts == AV_NOPTS_VALUE ? 0.0 : packet->dts * av_q2d(s.stream->time_base);
      s.muxed = true;
      rc = av_interleaved_write_frame(format_, packet);
      if (rc < 0) break;
      rc = writeHeaderIfATrackStaysEmpty(seconds);
      if (rc < 0) break;
    }
    av_packet_free(&packet);
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? kOk : rc;
  }

  // The header waits for every track's first sample (see BeginWriting). A track that stays empty (no sound
  // was ever written, or no picture) must not keep the others out of the file: once one has run on without
  // it for longer than the muxer holds tracks back for each other, the header and the fragments made so far
  // are written without it.
  int writeHeaderIfATrackStaysEmpty(double seconds) {
    if (headerForced_ || seconds < kEmptyTrackWaitSeconds || !isIsoFamily(format_)) return 0;
    for (const auto& s : streams_) {
      if (!s->muxed) {
        headerForced_ = true;
        return av_write_frame(format_, nullptr);
      }
    }
    headerForced_ = true;  // every track has begun: the header is written with the first fragment
    return 0;
  }

  Status flushAll() {
    for (auto& s : streams_) {
      if (s->fifo && av_audio_fifo_size(s->fifo) > 0) {
        // The last partial frame: short when the encoder allows it, else padded with silence.
        int left = av_audio_fifo_size(s->fifo);
        bool small = s->encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        Status status = encodeAudioFrame(*s, small ? left : s->encoder->frame_size);
        if (status < 0) return status;
      }
      int rc = avcodec_send_frame(s->encoder, nullptr);
      if (rc < 0 && rc != AVERROR_EOF) return rc;
      Status status = drainPackets(*s);
      if (status < 0) return status;
    }
    return av_write_trailer(format_);
  }

  AVFormatContext* format_;
  const int64_t fragmentMicroseconds_;
  std::vector<std::unique_ptr<StreamState>> streams_;
  State state_ = State::configuring;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<QueuedSample> queue_;
  std::vector<std::vector<uint8_t>> spares_;  // video buffers done with, for TakeBuffer
  std::vector<FramePtr> pictures_;            // converted frames done with, for WriteFrame
  size_t queuedBytes_ = 0;
  bool working_ = false;  // the worker is encoding a sample it took from the queue
  bool headerForced_ = false;  // the header waits no longer for a track that has no sample (the worker's)
  bool finishing_ = false;
  bool abort_ = false;
  Status failure_ = kOk;
};

class FfmpegMediaPlatform final : public MediaPlatform {
 public:
  Status Startup() override {
    av_log_set_level(AV_LOG_ERROR);
    return kOk;
  }

  Status CreateSinkWriter(const std::string& path, const SinkWriterAttributes& attributes,
                          std::unique_ptr<SinkWriter>* writer) override {
    if (!writer) return kErrorInvalidArgument;
    writer->reset();
    if (path.empty()) return kErrorNotFound;
    AVFormatContext* format = nullptr;
    int rc = avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str());
    if (rc < 0 || !format) return rc < 0 ? rc : kErrorInvalidArgument;
    if (!(format->oformat->flags & AVFMT_NOFILE)) {
      // A recording holds a conversation: a file made here is the user's alone (one that exists keeps its
      // mode). FFmpeg would create it readable by everyone.
      const char* protocol = avio_find_protocol_name(path.c_str());
      if (protocol && std::strcmp(protocol, "file") == 0 && path.rfind("file:", 0) != 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
      }
      rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
      if (rc < 0) {
        avformat_free_context(format);
        return rc;
      }
    }
    *writer = std::make_unique<FfmpegSinkWriter>(format, std::max<int64_t>(0, attributes.fragmentMicroseconds));
    return kOk;
  }
};

}  // namespace

MediaType MakeVideoType(Subtype subtype, uint32_t width, uint32_t height, uint32_t fps) {
  MediaType type;
  type.majorType = MajorType::video;
  type.subtype = subtype;
  type.interlaceMode = 2;
  type.frameWidth = width;
  type.frameHeight = height;
  type.frameRateNumerator = fps;
  type.frameRateDenominator = 1;
  type.pixelAspectNumerator = 1;
  type.pixelAspectDenominator = 1;
  return type;
}

MediaType MakeAudioType(Subtype subtype) {
  MediaType type;
  type.majorType = MajorType::audio;
  type.subtype = subtype;
  type.bitsPerSample = 16;
  type.samplesPerSecond = 48000;
  type.numChannels = 2;
  return type;
}

H264Settings ChooseH264Settings(uint32_t width, uint32_t height, uint32_t fps) {
  H264Settings settings;
  const double pixelRate = double(width) * height * std::max<uint32_t>(fps, 1);
  if (pixelRate > 1280.0 * 720.0 * 30.0) {
    // ultrafast alone falls back to Constrained Baseline; the 8x8 transform keeps it High.
    settings.preset = "ultrafast";
    settings.x264Params = "8x8dct=1";
  } else {
    settings.preset = "superfast";
  }
  // The CPUs this process may run on (a container or taskset may allow fewer than the machine has).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? unsigned(CPU_COUNT(&allowed))
                                                                      : std::thread::hardware_concurrency();
  cores = std::max(1u, cores);
  settings.threads = int(std::min(cores, 4u));
  settings.scalerThreads = settings.threads;
  settings.gopSize = int(std::max<uint32_t>(fps, 1) * 2);
  return settings;
}

std::shared_ptr<MediaPlatform> CreateFfmpegMediaPlatform() { return std::make_shared<FfmpegMediaPlatform>(); }

}  // namespace platform::media
