// The engine's view: a plain widget that shows the module's root view filling its area and reports drawn
// frames. While hidden it still produces a frame (rendered offscreen), so a host can wait for the first frame
// before showing its window.
#pragma once

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

namespace engine {

class EngineView : public QWidget {
  Q_OBJECT
 public:
  explicit EngineView(QWidget* parent = nullptr);

  void setRoot(QWidget* root);
  QWidget* root() const { return root_; }

  void addNextFrameCallback(std::function<void()> callback);
  // Schedules a frame: painted when visible, rendered offscreen while hidden.
  void scheduleFrame();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void frameDrawn();

  QPointer<QWidget> root_;
  std::vector<std::function<void()>> nextFrame_;
  bool frameScheduled_ = false;
};

}  // namespace engine
