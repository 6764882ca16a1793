// A stage video (VideoFrameSource) over a WebRTC video renderer: the renderer's newest frame, shown mirrored
// or not. Each renderer gets at most one such view, which takes over the renderer's change callback.
// Once it has shown a frame it keeps showing it while the renderer has none (a new source is being set up)
// until the next frame comes or the renderer's source is cleared.
#pragma once

#include <memory>

#include "app/ui/widgets/video_frame_source.h"
#include "webrtc/video_renderer.h"

namespace app {

class RendererVideoSource : public VideoFrameSource {
 public:
  RendererVideoSource(std::shared_ptr<webrtc::VideoRenderer> renderer, bool mirrored);
  ~RendererVideoSource() override;

  QImage currentFrame() const override;
  bool mirrored() const override { return mirrored_; }
  const std::shared_ptr<webrtc::VideoRenderer>& renderer() const { return renderer_; }

 private:
  std::shared_ptr<webrtc::VideoRenderer> renderer_;
  bool mirrored_;
  mutable QImage lastFrame_;
};

// A renderer that never shows anything, for a session that runs without the WebRTC facility.
std::shared_ptr<webrtc::VideoRenderer> makeBlankRenderer();

}  // namespace app
