// The "Adding captions" dialog's content: the run's status text, a linear progress bar (indeterminate while
// there is no value) and the note to keep the app open. It shows what it is given; the caption run updates it.
#pragma once

#include <optional>

#include <QTimer>
#include <QWidget>

#include "app/ui/theme/lv_theme.h"

class QLabel;

namespace app {

class LinearProgressBar : public QWidget {
 public:
  explicit LinearProgressBar(QWidget* parent = nullptr);
  // 0 to 1, or none for an indeterminate bar (a moving segment).
  void setValue(std::optional<double> value);
  std::optional<double> value() const { return value_; }
  QSize sizeHint() const override { return {240, 4}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<double> value_;
  QTimer animation_;
  double phase_ = 0;  // of the indeterminate segment, 0 to 1
};

class CaptionProgressDialog : public QWidget {
 public:
  explicit CaptionProgressDialog(QWidget* parent = nullptr);

  void setStatus(const QString& status);
  void setProgress(std::optional<double> progress);
  QString status() const;
  std::optional<double> progress() const { return bar_->value(); }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  LvPalette styledFor_;  // the palette the texts were coloured for
  QLabel* title_;
  QLabel* status_;
  LinearProgressBar* bar_;
  QLabel* note_;
};

}  // namespace app
