// What the stage needs of a camera or remote video: the latest frame and whether to show it mirrored.
//
// The live session implements it for the own camera and for each remote renderer. Everything is called on the
// UI thread; `frameChanged` is emitted there whenever `currentFrame` would return a new picture, and the stage
// repaints the panel showing it. A null frame means nothing to show yet: the panel shows an empty box.
#pragma once

#include <QImage>
#include <QObject>

namespace app {

class VideoFrameSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~VideoFrameSource() override = default;

  virtual QImage currentFrame() const = 0;
  virtual bool mirrored() const = 0;

 signals:
  void frameChanged();
};

}  // namespace app
