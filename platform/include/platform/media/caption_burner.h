// Burning captions into a copy of a recording: the video is decoded, each cue's picture is blended in while
// the cue is shown, the video is encoded again as H.264 and the sound is copied unchanged.
//
// Threads: BurnCaptions blocks the calling thread for the whole job (use a thread of your own); it reads
// `cancel` and writes `progress` while it runs, so another thread may watch and stop it. drawCaption and
// bitrate are called on that same thread.
// Files: the copy is written next to `output` under a temporary name and renamed to `output` only when it is
// complete, so a failure or a cancel leaves no partial file (an older file at `output` stays as it was).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::media {

struct BurnCue {
  double start = 0;  // seconds from the start of the recording
  double end = 0;
  std::string text;  // UTF-8
};

// A caption's picture: premultiplied RGBA, rows from the top, placed at x, y in the frame. Even position and
// size, within the frame. An empty picture draws nothing.
struct CaptionPicture {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct BurnJob {
  std::string input;
  std::string output;
  std::vector<BurnCue> cues;
  // The picture of a caption text (the texts of cues shown at once, joined by line breaks) for a frame size.
  std::function<CaptionPicture(const std::string& text, int frameWidth, int frameHeight)> drawCaption;
  // The H.264 bitrate for a frame size and rate, in bits per second.
  std::function<uint32_t(uint32_t width, uint32_t height, uint32_t fps)> bitrate;
  std::atomic<int>* progress = nullptr;     // whole percent of the video done, 0 to 100
  std::atomic<bool>* cancel = nullptr;      // set to stop; the job then fails with "cancelled"
};

// Empty on success, else a short message for the user (lower case, no file names).
std::string BurnCaptions(const BurnJob& job);

}  // namespace platform::media
