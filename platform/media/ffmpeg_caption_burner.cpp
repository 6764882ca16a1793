// Caption burning over FFmpeg: demux, decode the video, blend caption pictures into the YUV frames, encode
// with libx264 as the recorder does (its preset, threads, key-frame interval, bitrate rule, no B-frames,
// BT.709 tags), copy the first audio stream's packets as they are, and mux into MP4.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include "platform/media/caption_burner.h"
#include "ffmpeg_h264.h"
#include "platform/media/sink_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

// Turns a negative FFmpeg return code into words for the error strings the job returns. The buffer
// starts zeroed, so it is a terminated string in any case.
std::string describe(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return text;
}

// A caption picture prepared for blending into 8-bit 4:2:0 YUV: out = in * mul + add, per plane.
struct PreparedPicture {
  // Position and size are in luma pixels, and prepare() keeps them even. All stay zero when there
  // is nothing to draw, which is what empty() tests.
  int x = 0, y = 0, width = 0, height = 0;
  // One factor and one addend per pixel, worked out once per caption so that blend() does only a
  // multiply and an add for each sample.
  std::vector<float> lumaMul, lumaAdd;      // width x height
  std::vector<float> chromaMul, uAdd, vAdd;  // (width / 2) x (height / 2)

  bool empty() const { return width <= 0 || height <= 0; }
};

// Luma weights of the frame's matrix, and whether its range is full.
struct YuvMatrix {
  // The defaults are BT.709 weights; green is not stored because the three weights sum to 1.
  float kr = 0.2126f, kb = 0.0722f;
  bool fullRange = false;
};

// Picks the weights from the frame's own tags: the two BT.601 tags get 0.299 and 0.114, and
// everything else, untagged frames included, keeps BT.709. The YUVJ420P format implies full range
// even when the range tag is not set.
YuvMatrix matrixOf(const AVFrame* frame) {
  YuvMatrix m;
  if (frame->colorspace == AVCOL_SPC_BT470BG || frame->colorspace == AVCOL_SPC_SMPTE170M) {
    m.kr = 0.299f;
    m.kb = 0.114f;
  }
  m.fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
  return m;
}

// Turns a premultiplied RGBA picture into blend factors in the frame's own YUV matrix and range.
// An empty result means there is nothing to draw: no even area is left inside the frame, or the
// buffer holds fewer than width x height x 4 bytes.
PreparedPicture prepare(const CaptionPicture& picture, int frameWidth, int frameHeight, const YuvMatrix& m) {
  PreparedPicture p;
  // Kept inside the frame, on even positions and sizes so that every chroma sample is whole.
  const int x = std::clamp(picture.x & ~1, 0, frameWidth), y = std::clamp(picture.y & ~1, 0, frameHeight);
  // Clearing the lowest bit rounds down to even, so a picture 101 pixels wide loses its last
  // column.
  const int w = std::min(picture.width, frameWidth - x) & ~1, h = std::min(picture.height, frameHeight - y) & ~1;
  if (w <= 0 || h <= 0 || picture.rgba.size() < size_t(picture.width) * size_t(picture.height) * 4) return p;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  const float kg = 1.0f - m.kr - m.kb;
  // Limited-range luma runs from 16 to 235. Opaque white has luma 255, which becomes 16 + 255 x
  // 219/255 = 235; full range leaves it at 255.
  const float lumaScale = m.fullRange ? 1.0f : 219.0f / 255.0f, lumaBase = m.fullRange ? 0.0f : 16.0f;
  const float chromaScale = m.fullRange ? 1.0f : 224.0f / 255.0f;
  p.lumaMul.resize(size_t(w) * h);
  p.lumaAdd.resize(size_t(w) * h);
  const int cw = w / 2, ch = h / 2;
  // Chroma starts at zero because each sample is summed from four pixels below, whereas luma is
  // assigned once per pixel.
  p.chromaMul.assign(size_t(cw) * ch, 0.0f);
  p.uAdd.assign(size_t(cw) * ch, 0.0f);
  p.vAdd.assign(size_t(cw) * ch, 0.0f);
  for (int row = 0; row < h; ++row) {
    // Rows are stepped by the picture's full width, not by w, which may have been cut to fit the
    // frame.
    const uint8_t* src = picture.rgba.data() + (size_t(row) * picture.width) * 4;
    for (int col = 0; col < w; ++col) {
      const float r = src[col * 4], g = src[col * 4 + 1], b = src[col * 4 + 2], a = src[col * 4 + 3] / 255.0f;
      const float luma = m.kr * r + kg * g + m.kb * b;  // premultiplied, 0 to 255
      const size_t i = size_t(row) * w + col;
      p.lumaMul[i] = 1.0f - a;
      // Colour is already multiplied by alpha, so only the range's base is scaled by it here. With
      // alpha 0 the factor is 1 and the addend 0, which leaves the frame's pixel unchanged.
      p.lumaAdd[i] = a * lumaBase + lumaScale * luma;
      const size_t c = size_t(row / 2) * cw + col / 2;
      // Each of the 2 x 2 pixels that share a chroma sample gives a quarter. If one is opaque and
      // three are clear, the factor becomes 0.75.
      p.chromaMul[c] += (1.0f - a) / 4.0f;
      // 128 is neutral chroma, so opaque grey or white adds exactly 128. Opaque pure blue in
      // limited range gives 128 + 112 = 240, the top of the chroma range.
      p.uAdd[c] += (a * 128.0f + chromaScale * (b - luma) / (2.0f * (1.0f - m.kb))) / 4.0f;
      p.vAdd[c] += (a * 128.0f + chromaScale * (r - luma) / (2.0f * (1.0f - m.kr))) / 4.0f;
    }
  }
  return p;
}

// Adding 0.5 makes the cast round to nearest instead of down. The clamp comes before the cast
// because converting an out-of-range float to uint8_t is undefined.
inline uint8_t blendOne(uint8_t in, float mul, float add) {
  const float v = float(in) * mul + add + 0.5f;
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// Writes straight into the frame's planes, so the frame must be writable, planar 8-bit 4:2:0 and
// at least as large as the area prepare() was given. Rows are found through linesize, since FFmpeg
// pads them beyond the visible width.
void blend(AVFrame* frame, const PreparedPicture& p) {
  for (int row = 0; row < p.height; ++row) {
    uint8_t* line = frame->data[0] + size_t(p.y + row) * frame->linesize[0] + p.x;
    const float* mul = p.lumaMul.data() + size_t(row) * p.width;
    const float* add = p.lumaAdd.data() + size_t(row) * p.width;
    for (int col = 0; col < p.width; ++col) line[col] = blendOne(line[col], mul[col], add[col]);
  }
  const int cw = p.width / 2;
  for (int row = 0; row < p.height / 2; ++row) {
    uint8_t* u = frame->data[1] + size_t(p.y / 2 + row) * frame->linesize[1] + p.x / 2;
    uint8_t* v = frame->data[2] + size_t(p.y / 2 + row) * frame->linesize[2] + p.x / 2;
    const size_t at = size_t(row) * cw;
    for (int col = 0; col < cw; ++col) {
      u[col] = blendOne(u[col], p.chromaMul[at + col], p.uAdd[at + col]);
      v[col] = blendOne(v[col], p.chromaMul[at + col], p.vAdd[at + col]);
    }
  }
}

// Frees everything the job made, whichever way it ends.
struct Resources {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* converted = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* encoded = nullptr;

  // Runs after success, failure and cancelling alike, and the FFmpeg free calls accept members
  // that are still null. The output's file handle is closed first because avformat_free_context
  // does not close it.
  ~Resources() {
    av_packet_free(&encoded);
    av_packet_free(&packet);
    av_frame_free(&converted);
    av_frame_free(&decoded);
    sws_freeContext(scaler);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
    avformat_close_input(&in);
  }
};

class Burn {
 public:
  // Work goes to a neighbouring ".partial" file, so the output name appears only once the video is
  // complete. Being in the same folder, it can be renamed without copying.
  explicit Burn(const BurnJob& job) : job_(job), partial_(job.output + ".partial") {}

  // Returns an empty string on success, otherwise the reason. The partial file is closed before it
  // is removed, and it is removed only if this job got as far as opening it.
  std::string run() {
    std::string error = work();
    if (!error.empty()) {
      if (r_.out && r_.out->pb) avio_closep(&r_.out->pb);
      if (createdPartial_) std::remove(partial_.c_str());
    }
    return error;
  }

 private:
  std::string work() {
    if (job_.input.empty() || job_.output.empty()) return "no input or output file was named";
    int rc = avformat_open_input(&r_.in, job_.input.c_str(), nullptr, nullptr);
    if (rc < 0) return "the recording could not be opened (" + describe(rc) + ")";
    rc = avformat_find_stream_info(r_.in, nullptr);
    if (rc < 0) return "the recording could not be read (" + describe(rc) + ")";
    videoIndex_ = av_find_best_stream(r_.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex_ < 0) return "the recording has no video";
    // A negative index means there is no sound, which is not an error: the output then gets a
    // video track only.
    audioIndex_ = av_find_best_stream(r_.in, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    AVStream* video = r_.in->streams[videoIndex_];

    const AVCodec* decoderCodec = avcodec_find_decoder(video->codecpar->codec_id);
    if (!decoderCodec) return "the recording's video format is not supported";
    r_.decoder = avcodec_alloc_context3(decoderCodec);
    if (!r_.decoder) return "out of memory";
    avcodec_parameters_to_context(r_.decoder, video->codecpar);
    r_.decoder->thread_count = 2;
    r_.decoder->pkt_timebase = video->time_base;
    rc = avcodec_open2(r_.decoder, decoderCodec, nullptr);
    if (rc < 0) return "the recording's video could not be decoded (" + describe(rc) + ")";

    // 4:2:0 needs even sides, so 1081 lines become 1080. Frames that do not match this size are
    // scaled to it by convert().
    width_ = r_.decoder->width & ~1;
    height_ = r_.decoder->height & ~1;
    if (width_ < 2 || height_ < 2) return "the recording's video has no picture size";
    // The average rate is preferred, then the stream's base rate, then 24 when neither is usable,
    // because later steps divide by it.
    AVRational rate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate
                                                                                    : video->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = {24, 1};
    // The whole-number rate serves only the settings and bitrate choices, for instance 30 for
    // 30000/1001; the encoder is given the exact fraction.
    const auto fps = uint32_t(std::clamp(std::lround(av_q2d(rate)), 1L, 240L));
    timeBase_ = video->time_base;
    // The container states its duration in units of AV_TIME_BASE, the stream in its own time base.
    // Zero means unknown, and progress then stays at 0 until the end.
    duration_ = r_.in->duration > 0 ? double(r_.in->duration) / AV_TIME_BASE
                                    : (video->duration > 0 ? video->duration * av_q2d(video->time_base) : 0);
    // One frame's length in time-base units, used where a frame carries none: at 30 fps in a
    // 1/15360 time base it is 512. The minimum of 1 keeps filled-in times rising in a coarse time
    // base.
    frameDuration_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase_));

    // Called only now because it needs the picture size, the time base and the audio index found
    // above.
    std::string error = openOutput(rate, fps);
    if (!error.empty()) return error;

    cueOrder_.resize(job_.cues.size());
    for (size_t i = 0; i < cueOrder_.size(); ++i) cueOrder_[i] = i;
    // A stable sort keeps cues that start together in the order the job lists them, which is also
    // the order of their lines on screen.
    std::stable_sort(cueOrder_.begin(), cueOrder_.end(),
                     [&](size_t a, size_t b) { return job_.cues[a].start < job_.cues[b].start; });

    r_.packet = av_packet_alloc();
    r_.encoded = av_packet_alloc();
    r_.decoded = av_frame_alloc();
    if (!r_.packet || !r_.encoded || !r_.decoded) return "out of memory";
    while ((rc = av_read_frame(r_.in, r_.packet)) >= 0) {
      // Looked at once per packet. It returns as an error so that run() removes the partial file.
      if (job_.cancel && job_.cancel->load()) {
        av_packet_unref(r_.packet);
        return "cancelled";
      }
      if (r_.packet->stream_index == videoIndex_) {
        rc = avcodec_send_packet(r_.decoder, r_.packet);
        av_packet_unref(r_.packet);
        // A damaged packet is skipped and the job carries on; other errors end it. Draining after
        // every packet keeps the decoder from refusing the next one as full.
        if (rc < 0 && rc != AVERROR_INVALIDDATA) return "the recording's video could not be decoded (" + describe(rc) + ")";
        error = drainDecoder();
      } else if (r_.packet->stream_index == audioIndex_) {
        error = copyAudio();
      } else {
        av_packet_unref(r_.packet);
      }
      if (!error.empty()) return error;
    }
    // The loop also ends on read errors, so only a true end of file may go on to finish the
    // output; otherwise a shortened video would pass as complete.
    if (rc != AVERROR_EOF) return "the recording could not be read to its end (" + describe(rc) + ")";
    // A null packet makes the decoder hand over the frames it still holds. The encoder is flushed
    // the same way below, and both must be drained before the trailer is written.
    avcodec_send_packet(r_.decoder, nullptr);
    error = drainDecoder();
    if (!error.empty()) return error;
    if (framesOut_ == 0) return "the recording's video holds no picture";
    rc = avcodec_send_frame(r_.encoder, nullptr);
    if (rc < 0) return "the video could not be encoded (" + describe(rc) + ")";
    error = drainEncoder();
    if (!error.empty()) return error;
    rc = av_write_trailer(r_.out);
    if (rc < 0) return "the captioned video could not be written (" + describe(rc) + ")";
    // Closing writes out what is still buffered, so a full disk may show up only here. It has to
    // succeed before the rename.
    rc = avio_closep(&r_.out->pb);
    if (rc < 0) return "the captioned video could not be written (" + describe(rc) + ")";
    // The rename replaces an existing file at the output path in one step, so a failed job leaves
    // an earlier output as it was.
    if (std::rename(partial_.c_str(), job_.output.c_str()) != 0) {
      return std::string("the captioned video could not be saved (") + std::strerror(errno) + ")";
    }
    if (job_.progress) job_.progress->store(100);
    return {};
  }

  std::string openOutput(AVRational rate, uint32_t fps) {
    // The format is named outright because the ".partial" ending would not tell FFmpeg which muxer
    // to use.
    int rc = avformat_alloc_output_context2(&r_.out, nullptr, "mp4", partial_.c_str());
    if (rc < 0 || !r_.out) return "the captioned video could not be created (" + describe(rc) + ")";
    // Only this user may read what is being written, as with the recordings themselves.
    const int fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("the captioned video could not be created (") + std::strerror(errno) + ")";
    ::close(fd);
    // Set before anything else can fail, so that run() cleans up from here on.
    createdPartial_ = true;
    rc = avio_open(&r_.out->pb, partial_.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return "the captioned video could not be created (" + describe(rc) + ")";

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return "no H.264 encoder is available";
    r_.encoder = avcodec_alloc_context3(x264);
    AVStream* videoOut = avformat_new_stream(r_.out, nullptr);
    if (!r_.encoder || !videoOut) return "out of memory";
    const H264Settings settings = ChooseH264Settings(uint32_t(width_), uint32_t(height_), fps);
    const uint32_t bitrate = job_.bitrate ? job_.bitrate(uint32_t(width_), uint32_t(height_), fps) : 2500000;
    AVCodecContext* enc = r_.encoder;
    rc = OpenRecordingEncoder(enc, width_, height_, timeBase_, rate, bitrate, settings, "high",
                              r_.out->oformat->flags & AVFMT_GLOBALHEADER);
    if (rc < 0) return "the video encoder could not start (" + describe(rc) + ")";
    // Must follow the opening of the encoder, which is when its H.264 headers for the MP4 track
    // come into being.
    avcodec_parameters_from_context(videoOut->codecpar, enc);
    videoOut->time_base = timeBase_;
    videoOut->avg_frame_rate = rate;

    if (audioIndex_ >= 0) {
      AVStream* audioIn = r_.in->streams[audioIndex_];
      AVStream* audioOut = avformat_new_stream(r_.out, nullptr);
      if (!audioOut) return "out of memory";
      rc = avcodec_parameters_copy(audioOut->codecpar, audioIn->codecpar);
      if (rc < 0) return "the recording's sound could not be copied (" + describe(rc) + ")";
      // The tag belongs to the input's container; zero lets the MP4 muxer choose its own.
      audioOut->codecpar->codec_tag = 0;
      audioOut->time_base = audioIn->time_base;
      audioOutIndex_ = audioOut->index;
    }
    videoOutIndex_ = videoOut->index;
    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);  // the index first: players can start at once
    // The muxer may change the streams' time bases here, so later packets are rescaled to the
    // value read from the stream, not to the one set above.
    rc = avformat_write_header(r_.out, &muxOptions);
    av_dict_free(&muxOptions);
    if (rc < 0) return "the captioned video could not be written (" + describe(rc) + ")";
    return {};
  }

  // Moves the packet's times to the output track without decoding it. The write call takes over
  // the data and leaves the packet blank, ready for the next read, and it holds packets back as
  // needed to interleave sound with picture.
  std::string copyAudio() {
    AVStream* in = r_.in->streams[audioIndex_];
    AVStream* out = r_.out->streams[audioOutIndex_];
    av_packet_rescale_ts(r_.packet, in->time_base, out->time_base);
    r_.packet->stream_index = audioOutIndex_;
    r_.packet->pos = -1;
    const int rc = av_interleaved_write_frame(r_.out, r_.packet);  // takes the packet's data
    if (rc < 0) return "the captioned video could not be written (" + describe(rc) + ")";
    return {};
  }

  // Encodes every frame that is ready. EAGAIN means the decoder wants another packet and EOF that
  // it has been flushed; both are normal ends.
  std::string drainDecoder() {
    int rc;
    while ((rc = avcodec_receive_frame(r_.decoder, r_.decoded)) >= 0) {
      std::string error = encodeFrame(r_.decoded);
      av_frame_unref(r_.decoded);
      if (!error.empty()) return error;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return "the recording's video could not be decoded (" + describe(rc) + ")";
    return {};
  }

  // The texts of the cues shown at `seconds`, joined by line breaks, in the order the cues start.
  std::string captionAt(double seconds) {
    while (nextCue_ < cueOrder_.size() && job_.cues[cueOrder_[nextCue_]].start <= seconds) {
      active_.push_back(cueOrder_[nextCue_++]);
    }
    std::string text;
    for (auto it = active_.begin(); it != active_.end();) {
      const BurnCue& cue = job_.cues[*it];
      if (cue.end <= seconds) {
        it = active_.erase(it);
        continue;
      }
      if (cue.start <= seconds && !cue.text.empty()) {
        if (!text.empty()) text += '\n';
        text += cue.text;
      }
      ++it;
    }
    return text;
  }

  std::string encodeFrame(AVFrame* frame) {
    int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    // A frame without a time follows the last one by one frame length, or starts at 0 if it is the
    // first.
    if (pts == AV_NOPTS_VALUE) pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + frameDuration_;
    // A repeated or earlier time moves one unit past the last, so 100 after 100 becomes 101. This
    // also keeps the times given to captionAt() from falling.
    if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) pts = lastPts_ + 1;  // the encoder wants rising times
    lastPts_ = pts;
    // Cues are times on the recording's time line, which is the file's: its picture may begin after its sound
    // (a first frame that came late), and each frame is shown at its own time there.
    const double seconds = double(pts) * av_q2d(timeBase_);
    const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : frameDuration_;

    AVFrame* out = frame;
    // Frames already in the encoder's format and size skip the scaler; the check is made per
    // frame, so a change in mid-stream is handled.
    const bool direct = frame->format == AV_PIX_FMT_YUV420P && frame->width == width_ && frame->height == height_;
    if (!direct) {
      std::string error = convert(frame);
      if (!error.empty()) return error;
      out = r_.converted;
    }
    const std::string text = captionAt(seconds);
    if (!text.empty()) {
      // Drawing and preparing are repeated only when the text changes. Frames without a caption
      // leave the stored picture alone, so the same text after a gap reuses it.
      if (text != pictureText_ || width_ != pictureWidth_) {
        const CaptionPicture picture = job_.drawCaption ? job_.drawCaption(text, width_, height_) : CaptionPicture{};
        YuvMatrix matrix = direct ? matrixOf(frame) : YuvMatrix{};
        picture_ = prepare(picture, width_, height_, matrix);
        pictureText_ = text;
        pictureWidth_ = width_;
      }
      if (!picture_.empty()) {
        // The decoder may still use this frame's buffer as a reference for later frames. Drawing
        // into it would smear the caption into them, so a shared buffer is copied first.
        const int rc = av_frame_make_writable(out);
        if (rc < 0) return "out of memory";
        blend(out, picture_);
      }
    }
    out->pts = pts;
    // The decoder marks frames with their old type, which libx264 would take as an order; clearing
    // it lets the encoder place its own key frames.
    out->pict_type = AV_PICTURE_TYPE_NONE;
    // Exactly one entry goes in per frame sent, and drainEncoder() takes one out per packet.
    durations_.push_back(duration);
    int rc = avcodec_send_frame(r_.encoder, out);
    if (rc < 0) return "the video could not be encoded (" + describe(rc) + ")";
    ++framesOut_;
    if (job_.progress && duration_ > 0) {
      // Held at 99 because 100 is stored only after the finished file has been renamed. A frame at
      // 30 s of 120 s gives 25.
      job_.progress->store(int(std::clamp(seconds / duration_ * 100.0, 0.0, 99.0)));
    }
    return drainEncoder();
  }

  std::string convert(const AVFrame* frame) {
    // Returns the same scaler while the input's size and format stay the same, and replaces it
    // when they change.
    r_.scaler = sws_getCachedContext(r_.scaler, frame->width, frame->height, AVPixelFormat(frame->format), width_,
                                     height_, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!r_.scaler) return "the recording's picture format is not supported";
    if (!r_.converted) {
      r_.converted = av_frame_alloc();
      if (!r_.converted) return "out of memory";
    }
    // A fresh buffer each time: the encoder may still hold the last one.
    av_frame_unref(r_.converted);
    r_.converted->format = AV_PIX_FMT_YUV420P;
    r_.converted->width = width_;
    r_.converted->height = height_;
    if (av_frame_get_buffer(r_.converted, 0) < 0) return "out of memory";
    sws_scale(r_.scaler, frame->data, frame->linesize, 0, frame->height, r_.converted->data, r_.converted->linesize);
    return {};
  }

  std::string drainEncoder() {
    int rc;
    while ((rc = avcodec_receive_packet(r_.encoder, r_.encoded)) >= 0) {
      // libx264 sets no durations; without B-frames packets leave in the order frames went in.
      if (!durations_.empty()) {
        r_.encoded->duration = durations_.front();
        durations_.pop_front();
      }
      // Packets come out in the encoder's time base and must be in the track's before the muxer
      // sees them.
      av_packet_rescale_ts(r_.encoded, r_.encoder->time_base, r_.out->streams[videoOutIndex_]->time_base);
      r_.encoded->stream_index = videoOutIndex_;
      rc = av_interleaved_write_frame(r_.out, r_.encoded);
      if (rc < 0) return "the captioned video could not be written (" + describe(rc) + ")";
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return "the video could not be encoded (" + describe(rc) + ")";
    return {};
  }

  // Held by reference, so the job must outlive this object; BurnCaptions() runs it within the
  // caller's own call.
  const BurnJob& job_;
  const std::string partial_;
  bool createdPartial_ = false;
  Resources r_;
  int videoIndex_ = -1, audioIndex_ = -1, videoOutIndex_ = -1, audioOutIndex_ = -1;
  int width_ = 0, height_ = 0;
  AVRational timeBase_{1, 1};
  int64_t frameDuration_ = 1;
  // Last time given to the encoder, in timeBase_ units; the "no value" mark means that no frame
  // has been seen yet.
  int64_t lastPts_ = AV_NOPTS_VALUE;
  double duration_ = 0;
  int64_t framesOut_ = 0;
  std::deque<int64_t> durations_;
  // Indexes into the job's cues by start time. nextCue_ is the first not yet reached, and active_
  // holds those begun but not yet found to be over.
  std::vector<size_t> cueOrder_;
  size_t nextCue_ = 0;
  std::vector<size_t> active_;
  std::string pictureText_;
  int pictureWidth_ = 0;
  PreparedPicture picture_;
};

}  // namespace

// Blocks until the job ends and returns an empty string on success. Each call makes a new Burn,
// because its positions and contexts serve for one run only.
std::string BurnCaptions(const BurnJob& job) {
  if (job.progress) job.progress->store(0);
  return Burn(job).run();
}

}  // namespace platform::media
