/*
 * Turns a read-only text edit into a label-like block whose height follows its text. The
 * constructor removes frame, margin, bars and fill, and the height is measured on a copy of the
 * document. New text or a new width makes the layout ask again.
 */
#include "app/ui/kit/selectable_text.h"

#include <cmath>
#include <memory>

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

namespace app {

SelectableText::SelectableText(QString text, QFont font, QColor colour, QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Any margin would be added to the measured height and shift the text from its neighbours'
  // edges.
  document()->setDocumentMargin(0);
  setFont(font);
  document()->setDefaultFont(font);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, colour);
  setPalette(p);
  // HexArgb keeps the colour's alpha, so opaque black becomes "#ff000000".
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }").arg(colour.name(QColor::HexArgb)));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setText(text);
}

void SelectableText::setText(const QString& text) {
  // Plain text, so markup in `text` is shown as typed and not interpreted.
  setPlainText(text);
  updateGeometry();
}

int SelectableText::heightForWidth(int width) const {
  // Measured on a clone, since setting a trial width on the live document would lay out the
  // visible text again. The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<QTextDocument> doc(document()->clone());
  doc->setTextWidth(std::max(1, width));
  return int(std::ceil(doc->size().height()));
}

QSize SelectableText::sizeHint() const { return QSize(200, heightForWidth(width() > 0 ? width() : 200)); }

void SelectableText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // `sizeHint` depends on the current width, so a resize makes the earlier hint stale.
  updateGeometry();
}

}  // namespace app
