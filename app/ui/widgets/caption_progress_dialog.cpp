/*
 * Paints a thin progress bar and a small dialog that stacks a title, a status, that bar and a note
 * in one column. Text and progress come in through setters, and the bar runs its timer only while
 * it has no value. There is no layout object, so sizeHint and resizeEvent must add up the same
 * heights and gaps. The text colours are set on each label and renewed when the palette or the
 * parent changes.
 */
#include "app/ui/widgets/caption_progress_dialog.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QLabel>
#include <QPainter>

#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

constexpr int kSide = 24, kTop = 22, kBottom = 24, kTitleGap = 12, kBarGap = 14, kNoteGap = 10;
constexpr int kWidth = 380;

}  // namespace

LinearProgressBar::LinearProgressBar(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Progress"));
  animation_.setInterval(16);
  connect(&animation_, &QTimer::timeout, this, [this] {
    // Each 16 ms tick adds 0.012, so one pass takes about 84 ticks, or 1.3 seconds. The fmod keeps
    // the phase below 1.
    phase_ = std::fmod(phase_ + 0.012, 1.0);
    update();
  });
  animation_.start();
}

void LinearProgressBar::setValue(std::optional<double> value) {
  // Clamping comes before the comparison, so 1.2 after 1.0 counts as no change and causes no
  // repaint.
  if (value) value = std::clamp(*value, 0.0, 1.0);
  if (value == value_) return;
  value_ = value;
  if (value_) {
    // The phase is kept, so a bar that loses its value again resumes its slide from where it
    // stopped.
    animation_.stop();
  } else if (!animation_.isActive()) {
    animation_.start();
  }
  update();
}

void LinearProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF track(rect());
  const double radius = track.height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(pal.accent, 0.2));
  p.drawRoundedRect(track, radius, radius);
  p.setBrush(pal.accent);
  if (value_) {
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * *value_, track.height()), radius, radius);
  } else {
    // A segment of a third of the track sliding across it.
    const double segment = track.width() / 3;
    // Both ends lie outside the track, which hides the jump back to phase 0. On a 240 wide track
    // the segment is 80 and its left edge runs from -80 to 240.
    const double left = -segment + (track.width() + segment) * phase_;
    p.setClipRect(track);
    p.drawRoundedRect(QRectF(left, track.top(), segment, track.height()), radius, radius);
  }
}

CaptionProgressDialog::CaptionProgressDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("captionProgressDialog"));
  setAccessibleName(QStringLiteral("Adding captions"));
  title_ = new QLabel(QStringLiteral("Adding captions"), this);
  title_->setObjectName(QStringLiteral("dialogTitle"));
  title_->setFont(uiFont(20, 800));
  status_ = new QLabel(QString::fromUtf8("Starting…"), this);
  status_->setObjectName(QStringLiteral("captionStatus"));
  status_->setWordWrap(true);
  status_->setFont(uiFont(14, 400));
  bar_ = new LinearProgressBar(this);
  note_ = new QLabel(QStringLiteral("Keep the app open until this finishes."), this);
  note_->setObjectName(QStringLiteral("captionNote"));
  note_->setWordWrap(true);
  note_->setFont(uiFont(12, 400));
  restyle();
  resize(sizeHint());
}

// The texts take the colours of the theme where the dialog is shown: it is made before it has a place.
void CaptionProgressDialog::restyle() {
  const LvPalette& pal = LvPalette::of(this);
  // Change events can come without a new palette, and this return spares the three style sheets
  // from being set again.
  if (pal == styledFor_) return;
  styledFor_ = pal;
  title_->setStyleSheet(QStringLiteral("color: %1").arg(pal.text.name()));
  status_->setStyleSheet(QStringLiteral("color: %1").arg(pal.text.name()));
  note_->setStyleSheet(QStringLiteral("color: %1").arg(pal.muted.name()));
  update();
}

void CaptionProgressDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) restyle();
  QWidget::changeEvent(event);
}

void CaptionProgressDialog::setStatus(const QString& status) {
  // An unchanged text cannot change the height, so repeated updates cost no relayout.
  if (status_->text() == status) return;
  status_->setText(status);
  // A longer status may need another line: the dialog's frame sizes it again.
  if (auto* entry = qobject_cast<OverlayEntry*>(parentWidget())) {
    entry->relayout();
  } else {
    resize(sizeHint());
  }
}

void CaptionProgressDialog::setProgress(std::optional<double> progress) { bar_->setValue(progress); }

QString CaptionProgressDialog::status() const { return status_->text(); }

QSize CaptionProgressDialog::sizeHint() const {
  // 380 less 24 on each side leaves 332 for the wrapped texts to be measured at.
  const int inner = kWidth - 2 * kSide;
  const int height = kTop + title_->heightForWidth(inner) + kTitleGap + status_->heightForWidth(inner) + kBarGap +
                     bar_->sizeHint().height() + kNoteGap + note_->heightForWidth(inner) + kBottom;
  return {kWidth, height};
}

void CaptionProgressDialog::resizeEvent(QResizeEvent*) {
  // The floor of 1 keeps the children's width positive when the dialog is narrower than its two
  // side margins, 48 in all.
  const int inner = std::max(1, width() - 2 * kSide);
  int y = kTop;
  // Puts a widget at the running y and moves y past it and its gap, so the calls below must stay
  // in visual order.
  const auto place = [&](QWidget* w, int h, int gapAfter) {
    w->setGeometry(kSide, y, inner, h);
    y += h + gapAfter;
  };
  place(title_, title_->heightForWidth(inner), kTitleGap);
  place(status_, status_->heightForWidth(inner), kBarGap);
  place(bar_, bar_->sizeHint().height(), kNoteGap);
  place(note_, note_->heightForWidth(inner), 0);
}

void CaptionProgressDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  paintRoundedBox(p, QRectF(rect()), 24, pal.isDark ? argb(0xFF23263A) : argb(0xFFFFFFFF), pal.border, 1);
}

}  // namespace app
