// The recorder channel's caption burning: "burnCaptions" writes a copy of a recording with its cues drawn in,
// "captionProgress" tells how far the burn under way has come.
//
// Threads: CaptionBurner is made, started and asked on the main thread; each burn runs on a thread of its
// own, so the studio stays responsive, and its completion comes back on the main thread. One burn at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include "engine/encodable_value.h"
#include "platform/media/caption_burner.h"

namespace host {

struct BurnRequest {
  std::string input;
  std::string output;
  std::vector<platform::media::BurnCue> cues;
};

// The "burnCaptions" arguments {"input": text, "output": text, "cues": [{"start": seconds, "end": seconds,
// "text": text}, ...]}; none, with a message naming the fault, when they are not that.
std::optional<BurnRequest> ReadBurnRequest(const engine::EncodableValue& arguments, std::string& error);

// A caption as it is shown: white text with a dark outline on a translucent dark box, centred near the
// bottom, wrapped to the frame's width (at most three lines), its size following the frame's. Any thread.
platform::media::CaptionPicture DrawCaption(const std::string& text, int frameWidth, int frameHeight);

class CaptionBurner {
 public:
  // Empty on success, else the failure's message.
  using Done = std::function<void(const std::string& error)>;

  CaptionBurner();
  // Stops a burn under way (its partial file is removed) and waits for its thread; its Done is not called.
  ~CaptionBurner();
  CaptionBurner(const CaptionBurner&) = delete;
  CaptionBurner& operator=(const CaptionBurner&) = delete;

  // Starts a burn; done runs on the main thread when it ends. False when a burn is already under way.
  bool Start(BurnRequest request, Done done);
  // The whole percentage of the burn under way, or -1 when none runs.
  int Progress() const;

 private:
  QObject context_;  // completions are delivered through it; dropped with the burner
  std::thread thread_;
  bool running_ = false;
  std::atomic<int> progress_{0};
  std::atomic<bool> cancel_{false};
};

}  // namespace host
