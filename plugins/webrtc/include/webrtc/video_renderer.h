// A video renderer: shows the first video track of a source stream as the latest decoded frame.
//
// Used on the Qt main thread. Frames arrive on GStreamer threads; the renderer keeps only the newest one
// (no queue) and calls the change callback on the main thread at most once per turn of the event loop.
#pragma once

#include <functional>
#include <memory>

#include <QImage>
#include <QSize>
#include <QCoro/QCoroTask>

#include "webrtc/media.h"

namespace webrtc {

class VideoRenderer {
 public:
  virtual ~VideoRenderer() = default;

  // Must complete before a source is set; safe to call more than once.
  virtual QCoro::Task<void> initialize() = 0;
  virtual bool initialized() const = 0;

  // Shows the stream's first video track, replacing an earlier source; null clears it (and the frame).
  virtual void setSrcObject(std::shared_ptr<MediaStream> stream) = 0;
  virtual std::shared_ptr<MediaStream> srcObject() const = 0;

  // The newest frame (RGB32), or a null image while no frame has arrived since the source was set.
  // The image is never written to after it is returned.
  virtual QImage frame() const = 0;
  // The size of the newest frame, or an empty size.
  virtual QSize videoSize() const = 0;
  // Frames shown since the renderer was made.
  virtual quint64 framesRendered() const = 0;

  // Called on the main thread after a new frame (coalesced) or a change of source.
  virtual void setOnChanged(std::function<void()> callback) = 0;

  // Detaches the source and drops the callback; nothing is called afterwards. Safe to call more than once.
  virtual void dispose() = 0;
};

}  // namespace webrtc
