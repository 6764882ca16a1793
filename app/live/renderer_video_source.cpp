#include "app/live/renderer_video_source.h"

#include <QPointer>

namespace app {

RendererVideoSource::RendererVideoSource(std::shared_ptr<webrtc::VideoRenderer> renderer, bool mirrored)
    : renderer_(std::move(renderer)), mirrored_(mirrored) {
  QPointer<RendererVideoSource> self(this);
  // The renderer calls back on the UI thread; the view may be gone by then.
  renderer_->setOnChanged([self] {
    if (self) Q_EMIT self->frameChanged();
  });
}

RendererVideoSource::~RendererVideoSource() { renderer_->setOnChanged(nullptr); }

QImage RendererVideoSource::currentFrame() const {
  // A renderer without a source shows nothing, even if it still holds a frame.
  if (!renderer_->srcObject()) {
    lastFrame_ = QImage();
    return {};
  }
  QImage frame = renderer_->frame();
  if (frame.isNull()) return lastFrame_;
  lastFrame_ = frame;
  return frame;
}

namespace {

class BlankRenderer : public webrtc::VideoRenderer {
 public:
  QCoro::Task<void> initialize() override {
    initialized_ = true;
    co_return;
  }
  bool initialized() const override { return initialized_; }
  void setSrcObject(std::shared_ptr<webrtc::MediaStream> stream) override { source_ = std::move(stream); }
  std::shared_ptr<webrtc::MediaStream> srcObject() const override { return source_; }
  QImage frame() const override { return {}; }
  QSize videoSize() const override { return {}; }
  quint64 framesRendered() const override { return 0; }
  void setOnChanged(std::function<void()>) override {}
  void dispose() override { source_.reset(); }

 private:
  bool initialized_ = false;
  std::shared_ptr<webrtc::MediaStream> source_;
};

}  // namespace

std::shared_ptr<webrtc::VideoRenderer> makeBlankRenderer() { return std::make_shared<BlankRenderer>(); }

}  // namespace app
