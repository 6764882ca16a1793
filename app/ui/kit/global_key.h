// A view key that outlives rebuilds: a screen's state creates it once, hands it to the view that should carry
// it, and others find that view through it (the recording pipeline finds the stage boundary this way).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace app {

class GlobalKey {
 public:
  explicit GlobalKey(QString debugLabel = {}) : debugLabel_(std::move(debugLabel)) {}
  GlobalKey(const GlobalKey&) = delete;
  GlobalKey& operator=(const GlobalKey&) = delete;

  // The widget that carries the key now, or null when none does (not shown, or destroyed).
  QWidget* currentWidget() const { return widget_; }
  // Moves the key onto `widget` (null: detaches it).
  void attach(QWidget* widget) { widget_ = widget; }
  const QString& debugLabel() const { return debugLabel_; }

 private:
  QString debugLabel_;
  QPointer<QWidget> widget_;
};

}  // namespace app
