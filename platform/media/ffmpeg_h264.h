// The recording's H.264 encoder set-up, shared by the sink writer and the caption burner, so that a captioned
// copy is encoded exactly as the recording was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/sink_writer.h"

namespace platform::media {

// x264 parameters every recording's encoder gets (see OpenRecordingEncoder).
inline constexpr const char* kConstantRateParams = "force-cfr=1";

// Sets `enc` (allocated for libx264) up for 4:2:0 BT.709 video at `bitrate` with the writer's settings for
// the size and rate, and opens it; answers avcodec_open2's result. The extra x264 parameters apply to the High
// profile only.
inline int OpenRecordingEncoder(AVCodecContext* enc, int width, int height, AVRational timeBase, AVRational rate,
                                int64_t bitrate, const H264Settings& settings, const char* profile,
                                bool globalHeader) {
  enc->width = width;
  enc->height = height;
  enc->time_base = timeBase;
  enc->framerate = rate;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->bit_rate = bitrate;
  enc->rc_max_rate = bitrate * 3 / 2;
  enc->rc_buffer_size = int(std::min<int64_t>(bitrate * 2, INT32_MAX));
  enc->gop_size = settings.gopSize;
  // No B-frames: decode order equals presentation order, so no stream needs a negative-time shift that
  // fragmented MP4 (without edit lists) would turn into an offset between sound and picture.
  enc->max_b_frames = 0;
  enc->thread_count = settings.threads;
  enc->sample_aspect_ratio = {1, 1};
  enc->color_primaries = AVCOL_PRI_BT709;
  enc->color_trc = AVCOL_TRC_BT709;
  enc->colorspace = AVCOL_SPC_BT709;
  enc->color_range = AVCOL_RANGE_MPEG;
  if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "profile", profile, 0);
  av_dict_set(&options, "preset", settings.preset.c_str(), 0);
  // Frames are stamped as they come, so their times vary a little around the rate; told that they are of
  // variable rate, x264 would state the time base (1/10^7) as the stream's frame rate, and tools would read
  // our 24 fps files as 10,000,000 fps ones. As constant-rate input its timing information states the rate
  // the recording runs at; the time stamps stay as they are.
  std::string params = kConstantRateParams;
  if (std::strcmp(profile, "high") == 0 && !settings.x264Params.empty()) params = settings.x264Params + ":" + params;
  av_dict_set(&options, "x264-params", params.c_str(), 0);
  const int rc = avcodec_open2(enc, enc->codec, &options);
  av_dict_free(&options);
  return rc;
}

}  // namespace platform::media
