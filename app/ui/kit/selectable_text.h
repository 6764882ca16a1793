// Text that the user can select and copy by hand (mouse, keyboard, the context menu's Copy), wrapped at word
// boundaries and, where one word is longer than the line (a link), anywhere in it. As tall as its whole text
// for its width; it never scrolls itself.
#pragma once

#include <QColor>
#include <QFont>
#include <QTextEdit>

namespace app {

class SelectableText : public QTextEdit {
  Q_OBJECT
 public:
  SelectableText(QString text, QFont font, QColor colour, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return toPlainText(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 200)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace app
