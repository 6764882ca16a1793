/*
 * Turns frame requests into a repaint while the view is visible or an offscreen render while it is
 * hidden, then runs the callbacks that waited for a drawn frame.
 */
#include "engine_view.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

namespace engine {

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void EngineView::setRoot(QWidget* root) {
  if (root_ == root) return;
  // The view owns its root, so the old one is deleted; the QPointer reads null if a root is
  // destroyed elsewhere.
  delete root_.data();
  root_ = root;
  if (root_) {
    root_->setParent(this);
    root_->setGeometry(rect());
    root_->show();
    setFocusProxy(root_);
  }
  scheduleFrame();
}

void EngineView::addNextFrameCallback(std::function<void()> callback) {
  nextFrame_.push_back(std::move(callback));
  scheduleFrame();
}

void EngineView::scheduleFrame() {
  if (isVisible()) {
    update();
    return;
  }
  if (frameScheduled_) return;
  frameScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    frameScheduled_ = false;
    if (isVisible()) {
      update();
      return;
    }
    if (!root_) return;  // nothing to draw yet; setRoot schedules again
    // A hidden view still draws its frame, offscreen.
    QImage frame(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    render(&frame);
    frameDrawn();
  });
}

void EngineView::paintEvent(QPaintEvent*) {
  // Deferred to a later turn of the event loop, since Qt paints the root after its parent.
  if (root_) QTimer::singleShot(0, this, [this] { frameDrawn(); });
}

void EngineView::resizeEvent(QResizeEvent* event) {
  if (root_) root_->setGeometry(QRect(QPoint(0, 0), event->size()));
  QWidget::resizeEvent(event);
}

void EngineView::frameDrawn() {
  // Emptied before the calls, so a callback can register another one without changing the list
  // being walked.
  auto callbacks = std::move(nextFrame_);
  nextFrame_.clear();
  for (auto& callback : callbacks) callback();
}

}  // namespace engine
