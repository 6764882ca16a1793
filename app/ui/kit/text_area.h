// A multi-line text field in the look of TextField: a rounded box in the palette's field colour with a label
// that sits inside it while it is empty and unfocused and floats above the text otherwise, a hint shown while
// it is focused and empty, and, with a limit, a character counter ("12/2000") under its right edge.
//
// The box is `minLines` lines tall and grows with its text up to `maxLines`, then scrolls. With `maxLength`
// the field takes no more than that many characters: typing or pasting beyond it keeps only what fits.
// Disabled, it dims and takes no input.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace app {

class TextArea : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString label;
    QString hint;
    int minLines = 4;
    int maxLines = 8;
    int maxLength = 0;  // 0: no limit and no counter
  };
  explicit TextArea(Params params, QWidget* parent = nullptr);

  QPlainTextEdit* edit() const { return edit_; }
  QString text() const { return edit_->toPlainText(); }
  void setText(const QString& text) { edit_->setPlainText(text); }
  bool labelFloating() const;
  QString counterText() const;  // empty without a limit
  int visibleLines() const;     // lines the box is tall enough for now

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void restyle();
  void enforceLimit(int position, int added);
  double lineHeight() const;
  int linesFor(int width) const;
  QRect boxRect() const;

  Params params_;
  QPlainTextEdit* edit_;
  bool enforcing_ = false;
};

}  // namespace app
