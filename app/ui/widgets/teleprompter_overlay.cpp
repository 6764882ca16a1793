// The teleprompter card: header controls, the line list with its auto-scroll, and the "Next Speaker" button.
// The script editor and the name dialog are in teleprompter_overlay_editor.cpp.
#include "app/ui/widgets/teleprompter_overlay.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"

namespace app {

namespace {

// Glyphs of the teleprompter (Material Icons code points).
constexpr char16_t kDocumentIcon = 0xe873;      // description
constexpr char16_t kTextSmallerIcon = 0xeadd;   // text_decrease
constexpr char16_t kTextBiggerIcon = 0xeae2;    // text_increase
constexpr char16_t kPauseCircleIcon = 0xe035;   // pause_circle_filled
constexpr char16_t kPlayCircleIcon = 0xe038;    // play_circle_filled
constexpr char16_t kEditNoteIcon = 0xe745;      // edit_note
constexpr char16_t kCloseIcon = 0xe5cd;         // close
constexpr char16_t kSkipNextIcon = 0xe044;      // skip_next

// The card.
constexpr double kCardRadius = 24;
constexpr double kBorderWidth = 1.4;
const QMarginsF kCardPadding(14, 12, 10, 14);
constexpr double kBlurSigma = 18;
constexpr double kBackdropScale = 0.25;
constexpr double kDividerHeight = 12;
constexpr double kNextHeight = 46;
constexpr double kNextGap = 8;
constexpr double kHeaderHeight = 38;  // the tallest header button (play: 26 + 2 * 6)

// A line row.
constexpr double kRowPadH = 12;
constexpr double kRowPadV = 8;
constexpr double kRowRadius = 10;
constexpr double kCurrentBorder = 2;
constexpr double kChipGap = 8;
constexpr double kChipPadH = 8;
constexpr double kChipPadV = 2;
constexpr double kChipRadius = 6;
constexpr double kChipBorder = 1;
constexpr double kLineHeight = 1.38;
// A notch reports 120 in angleDelta(), which wheelEvent() divides out before multiplying by this.
constexpr double kWheelStep = 48;  // logical pixels per wheel notch

QFont chipFont() { return uiFont(11, 900); }

// What the chips and lines must reach against what lies beneath them (4.5:1), with a margin for the
// anti-aliased edges of the glyphs.
constexpr double kReadableContrast = 4.8;

// A speaker chip's fill and text. The current cue's chip is filled with the line's colour and reads in black
// (white where the colour is too dark for black). The others are a 25 % tint of the colour over a deep base, so
// that the fill does not depend on the card beneath it, with the text in the line's colour, lightened where
// needed until it reads on that fill.
struct ChipColours {
  QColor fill, text;
};
// The alpha is forced to 255 first, because both the contrast tests and the fill need an opaque
// colour.
ChipColours chipColours(QColor colour, bool current) {
  colour.setAlpha(255);
  if (current) {
    const QColor black(Qt::black), white(Qt::white);
    // The better of the two contrasts wins, and a tie goes to black.
    return {colour, contrastRatio(black, colour) >= contrastRatio(white, colour) ? black : white};
  }
  const QColor fill = blendOver(withAlpha(colour, 0.25), argb(0xFF1E1B4B));
  QColor text = colour;
  // Each step mixes 5 % more white into the original colour, not into the previous result: step 4
  // is 20 % white. Step 20 is pure white, so the loop ends there even if the target was never
  // reached.
  for (int step = 1; step <= 20 && contrastRatio(text, fill) < kReadableContrast; ++step) {
    text = blendOver(withAlpha(Qt::white, step / 20.0), colour);
  }
  return {fill, text};
}
QFont lineFont(double size, bool current) { return uiFont(size, current ? 800 : 500); }

// ---- blur ----------------------------------------------------------------------------------------------

// One box-blur pass of radius r over `count` runs of `len` pixels (premultiplied ARGB), each run starting at
// `first + k * runStride` with `step` between its pixels; edges are clamped.
void boxBlurRuns(QRgb* data, int count, int runStride, int len, int step, int r, std::vector<QRgb>& line) {
  const int window = 2 * r + 1;
  // The scratch buffer belongs to the caller, so its allocation is reused from pass to pass.
  line.resize(size_t(len));
  for (int k = 0; k < count; ++k) {
    QRgb* run = data + ptrdiff_t(k) * runStride;
    // The run is copied first because the results are written back in place. Without the copy the
    // sliding window would read pixels that are already blurred.
    for (int i = 0; i < len; ++i) line[size_t(i)] = run[ptrdiff_t(i) * step];
    // Indices outside the run repeat its end pixels. This needs a `len` of at least 1, which a
    // non-null image gives.
    auto px = [&](int i) { return line[size_t(std::clamp(i, 0, len - 1))]; };
    int sa = 0, sr = 0, sg = 0, sb = 0;
    for (int i = -r; i <= r; ++i) {
      const QRgb c = px(i);
      sa += qAlpha(c), sr += qRed(c), sg += qGreen(c), sb += qBlue(c);
    }
    for (int i = 0; i < len; ++i) {
      // qRgba() takes the alpha last. All four sums are divided by the same window, so no colour
      // can exceed the alpha and the pixel stays valid premultiplied ARGB.
      run[ptrdiff_t(i) * step] = qRgba(sr / window, sg / window, sb / window, sa / window);
      // The window slides after the write, so the cost per pixel does not depend on r. With r = 1
      // at i = 0 the sums hold pixels -1, 0 and 1; taking out -1 and adding 2 makes them right for
      // i = 1.
      const QRgb out = px(i - r), in = px(i + r + 1);
      sa += qAlpha(in) - qAlpha(out), sr += qRed(in) - qRed(out);
      sg += qGreen(in) - qGreen(out), sb += qBlue(in) - qBlue(out);
    }
  }
}

// Three box passes in each direction approximate a gaussian of `sigma` pixels.
void gaussianBlur(QImage& img, double sigma) {
  // A sigma this small would change next to nothing, so the image is left as it is, including its
  // format.
  if (sigma <= 0.3 || img.isNull()) return;
  img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The pointer is taken only after the conversion, which may have replaced the pixel buffer. The
  // stride is counted in pixels, not bytes, to match the QRgb pointer.
  auto* data = reinterpret_cast<QRgb*>(img.bits());
  const int w = img.width(), h = img.height(), stride = int(img.bytesPerLine() / 4);
  const int n = 3;
  // Picks two odd box widths, wl and wl + 2, and how many of the three passes use the narrower
  // one, so that their combined variance comes close to sigma squared. For sigma 4.5: sqrt(82) is
  // 9.06, so wl = 9 and wu = 11; m = -117 / -40 = 2.9, rounded to 3, and all three passes are 9
  // wide with r = 4.
  int wl = int(std::floor(std::sqrt(12 * sigma * sigma / n + 1)));
  // The width must be odd so that the box has a centre pixel; an even one would shift the picture.
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const int m = int(std::lround((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4)));
  std::vector<QRgb> line;
  for (int i = 0; i < n; ++i) {
    const int r = ((i < m ? wl : wu) - 1) / 2;
    // The same routine serves both directions: for rows the pixels are 1 apart and the runs a
    // stride apart, for columns it is the other way round.
    boxBlurRuns(data, h, stride, w, 1, r, line);  // rows
    boxBlurRuns(data, w, 1, h, stride, r, line);  // columns
  }
}

// Finds the nearest BackdropBase among the ancestors, starting at the parent. Returns null if
// there is none, in which case cardFace() paints its gradients without a picture beneath.
BackdropBase* backdropBehind(const QWidget* widget) {
  for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    if (auto* b = qobject_cast<BackdropBase*>(w)) return b;
  }
  return nullptr;
}

// ---- buttons -------------------------------------------------------------------------------------------

// A compact icon button: the glyph centred in a square of at least 36 with 6 of padding, a round hover wash,
// a tooltip, and a push button's keyboard and accessibility (its text is the tooltip).
class IconButton : public QAbstractButton {
 public:
  IconButton(char16_t icon, QColor color, double iconSize, const QString& tooltip, QWidget* parent)
      : QAbstractButton(parent), icon_(icon), color_(color), iconSize_(iconSize) {
    setTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // A 22 glyph gives 34 and is raised to 36; the 26 play glyph gives 38, which is the
    // kHeaderHeight that layoutChildren() centres the buttons in.
    const int side = int(std::max(36.0, iconSize + 12));
    setFixedSize(side, side);
  }
  void setIcon(char16_t icon) {
    // refresh() calls this on each controller change, so an unchanged icon must not cost a
    // repaint.
    if (icon == icon_) return;
    icon_ = icon;
    update();
  }
  void setTip(const QString& tooltip) {
    setToolTip(tooltip);
    setText(tooltip);
    setAccessibleName(tooltip);
  }
  char16_t icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // Keyboard focus gets the same wash as hovering, so that Tab users can see where they are.
    if (isDown() || underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, isDown() ? 46 : 26));
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    paintIcon(p, r, icon_, iconSize_, color_);
  }
  // paintEvent() reads underMouse(), so the button has to be repainted when the pointer enters or
  // leaves.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  char16_t icon_;
  QColor color_;
  double iconSize_;
};

// The wide indigo "Next Speaker" button.
class NextSpeakerButton : public QAbstractButton {
 public:
  explicit NextSpeakerButton(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Next Speaker"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(int(kNextHeight));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QColor fill = argb(0xFF4338CA);
    // Pressed is tested first, since the pointer is normally over the button then too.
    if (isDown()) fill = fill.darker(112);
    else if (underMouse() || hasFocus()) fill = fill.lighter(112);
    paintRoundedBox(p, r, 14, fill, Qt::transparent, 0);
    const QFont font = uiFont(15, 900);
    const double labelW = textWidth(font, text());
    // The icon (24), the gap (8) and the label are centred as one group: with a label of 120 in a
    // width of 300 the total is 152, the icon starts at 74 and the text at 106. In a button that
    // is too narrow the group starts at 0 and runs out on the right.
    const double total = 24 + 8 + labelW;
    const double x = std::max(0.0, (r.width() - total) / 2);
    paintIcon(p, QRectF(x, 0, 24, r.height()), kSkipNextIcon, 24, Qt::white);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(x + 32, 0, r.width() - x - 32, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

}  // namespace

// ---- TeleprompterLineList ------------------------------------------------------------------------------

TeleprompterLineList::TeleprompterLineList(TeleprompterOverlay* overlay) : QWidget(overlay), overlay_(overlay) {
  setObjectName(QStringLiteral("teleprompterLines"));
  setCursor(Qt::PointingHandCursor);
  // The animation only supplies a number from 0 to 1 and asks for repaints; emphasisOf() turns it
  // into the fade between the old and the new cue.
  highlight_.setStartValue(0.0);
  highlight_.setEndValue(1.0);
  highlight_.setDuration(kHighlightMs);
  connect(&highlight_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // The rows are painted: to a screen reader the list reads as the line being spoken now, and says when the
  // cue moves on.
  makeAccessible(this, QAccessible::StaticText, QString());
  setAccessibleDescription(QStringLiteral("Teleprompter, current line"));
}

// The text given to screen readers, such as "Anna: Hello". It is empty when the cue points outside
// the script, and a line without a speaker label gives just its text.
QString TeleprompterLineList::currentLineText() const {
  if (cue_ < 0 || cue_ >= int(lines_.size())) return {};
  const TeleprompterLine& line = lines_[size_t(cue_)];
  return line.speakerLabel.isEmpty() ? line.text : line.speakerLabel + QStringLiteral(": ") + line.text;
}

// The current cue's chip has a longer text than the others, so a row's chip width and line breaks
// change when the cue reaches or leaves it.
QString TeleprompterLineList::chipTextFor(const TeleprompterLine& line, bool current) {
  const QString label = line.speakerLabel.toUpper();
  if (!current) return label;
  return QStringLiteral("\U0001F399\uFE0F ") + label + QStringLiteral(" \u2022 SPEAKING NOW");
}

// Takes over the script and the cue, doing as little layout as the change allows: nothing when all
// is the same, two rows when only the cue moved, and every row otherwise.
void TeleprompterLineList::setScript(const TeleprompterScript& script, int cueIndex) {
  if (script.lines == lines_ && script.fontSize == fontSize_ && cueIndex == cue_ && laidOutWidth_ == width()) return;
  if (cueIndex != cue_) {
    // The old cue is noted before cue_ is overwritten, because its row fades out while the new one
    // fades in.
    previousCue_ = cue_;
    // start() does nothing on a running animation, so it is stopped first to make a quick second
    // cue change fade from 0 again.
    highlight_.stop();
    // While the list is hidden no fade runs, and emphasisOf() then gives the new cue its full
    // emphasis at once.
    if (isVisible()) highlight_.start();
  }
  // This has to be worked out before the members below are overwritten; afterwards the comparisons
  // would always hold.
  const bool onlyTheCue = script.lines == lines_ && script.fontSize == fontSize_ && laidOutWidth_ == width() &&
                         rows_.size() == lines_.size();
  lines_ = script.lines;
  fontSize_ = script.fontSize;
  const int before = cue_;
  // makeRow() looks at cue_ to decide which row is current, so it must be set before any row is
  // rebuilt.
  cue_ = cueIndex;
  if (onlyTheCue) {
    // Only the rows that stop and start being current look different.
    for (int i : {before, cue_}) {
      if (i >= 0 && i < rowCount()) rows_[size_t(i)] = makeRow(size_t(i));
    }
    // The two rebuilt rows may have a new height and have no position yet, so all the rows are
    // stacked again.
    placeRows();
  } else {
    layoutRows();
  }
  const QString spoken = currentLineText();
  // Set only when the text differs, so that a font or width change does not report a new name to
  // assistive technology.
  if (spoken != accessibleName()) setAccessibleName(spoken);
  update();
}

void TeleprompterLineList::setCountdown(int countdown) {
  if (countdown == countdown_) return;
  countdown_ = countdown;
  update();
}

// The largest useful offset: 900 of content in a height of 300 gives 600. It is 0 when everything
// fits.
double TeleprompterLineList::maxScrollExtent() const { return std::max(0.0, contentHeight_ - height()); }

// _tick() waits for this. Before the rows are laid out the extent could still be 0, and the first
// tick would take that for the end of the script and stop playing.
bool TeleprompterLineList::hasScrollPosition() const { return laidOutWidth_ >= 0 && isVisible() && height() > 0; }

// Stores the offset without clamping it. The wheel and the thumb clamp theirs before calling, and
// _tick() compares with the extent first.
void TeleprompterLineList::jumpTo(double offset) {
  if (offset == offset_) return;
  offset_ = offset;
  update();
}

// In widget coordinates, so a row that is scrolled out of view has a rectangle above or below the
// widget. An index out of range gives an empty one.
QRectF TeleprompterLineList::rowRect(int index) const {
  if (index < 0 || index >= rowCount()) return {};
  const Row& r = rows_[size_t(index)];
  return QRectF(0, r.top - offset_, width(), r.height);
}

// Repeats the chip geometry of paintRow(); the two must be changed together. A chip 20 high on a
// first line of 27.6 sits 3.8 below the top of that line.
QRectF TeleprompterLineList::chipRect(int index) const {
  if (index < 0 || index >= rowCount()) return {};
  const Row& r = rows_[size_t(index)];
  const double border = index == cue_ ? kCurrentBorder : 0;
  return QRectF(kRowPadH + border, r.top - offset_ + kRowPadV + border + (r.firstLineHeight - r.chipHeight) / 2,
                r.chipWidth, r.chipHeight);
}

// The position is moved into content coordinates by adding the offset. The margins between rows
// belong to no row and give -1.
int TeleprompterLineList::rowAt(QPointF position) const {
  const double y = position.y() + offset_;
  for (int i = 0; i < rowCount(); ++i) {
    const Row& r = rows_[size_t(i)];
    if (y >= r.top && y < r.top + r.height && position.x() >= 0 && position.x() < width()) return i;
  }
  return -1;
}

QString TeleprompterLineList::chipText(int index) const {
  return index >= 0 && index < rowCount() ? rows_[size_t(index)].chip : QString();
}

// Lines before the cue have been spoken and are dimmed; the cue and what follows it stay at full
// strength.
double TeleprompterLineList::rowOpacity(int index) const { return index < cue_ ? kDimmedOpacity : 1.0; }

// How strongly a row is highlighted, from 0 to 1. With the fade at 0.25 the new cue has 0.25 and
// the previous one 0.75; once the fade has ended the cue has 1 and all the others 0.
double TeleprompterLineList::emphasisOf(int index) const {
  const bool animating = highlight_.state() == QAbstractAnimation::Running;
  const double t = animating ? highlight_.currentValue().toDouble() : 1.0;
  if (index == cue_) return t;
  if (animating && index == previousCue_) return 1.0 - t;
  return 0;
}

// Measures one row and lays out its text from the current width, font size and cue. It leaves
// `top` unset, so placeRows() has to follow before the row is painted or hit-tested.
TeleprompterLineList::Row TeleprompterLineList::makeRow(size_t i) const {
  const QFontMetricsF chipMetrics(chipFont());
  // A font size of 20 gives a line box of 27.6.
  const double lineBox = kLineHeight * fontSize_;
  const TeleprompterLine& line = lines_[i];
  const bool current = int(i) == cue_;
  const double border = current ? kCurrentBorder : 0;
  Row row;
  row.chip = chipTextFor(line, current);
  row.chipWidth = chipMetrics.horizontalAdvance(row.chip) + 2 * (kChipPadH + kChipBorder);
  row.chipHeight = chipMetrics.height() + 2 * (kChipPadV + kChipBorder);
  // The chip shares the first line, which therefore grows when the chip is taller than the text's
  // line box.
  row.firstLineHeight = std::max(lineBox, row.chipHeight);
  // The current row loses its border on both sides too: a width of 320 leaves 292 there and 296
  // elsewhere. The floor of 1 keeps the width positive in a very narrow list.
  const double textWidth = std::max(1.0, width() - 2 * (kRowPadH + border));
  const double indent = row.chipWidth + kChipGap;

  const QFont font = lineFont(fontSize_, current);
  const QFontMetricsF metrics(font);
  // The line box is `lineBox` high with the glyphs' ascent and descent scaled into it.
  const double baseline = metrics.ascent() * lineBox / (metrics.ascent() + metrics.descent());
  auto layoutText = [&](bool chipAlone) {
    auto text = std::make_shared<QTextLayout>(line.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setTextOption(option);
    // The shaped glyphs are kept between paints, which matters because scrolling repaints the same
    // rows over and over.
    text->setCacheEnabled(true);
    text->beginLayout();
    // With the chip on a line of its own, the text starts below that line.
    double top = chipAlone ? row.firstLineHeight : 0;
    bool overflow = false;
    for (int n = 0;; ++n) {
      QTextLine tl = text->createLine();
      if (!tl.isValid()) break;
      // Only the first text line is indented past the chip; the later ones use the full width.
      const bool besideChip = n == 0 && !chipAlone;
      const double available = besideChip ? std::max(1.0, textWidth - indent) : textWidth;
      tl.setLineWidth(available);
      // The half pixel of tolerance absorbs rounding in the measured width.
      if (besideChip && tl.naturalTextWidth() > available + 0.5) overflow = true;
      const double boxHeight = besideChip ? row.firstLineHeight : lineBox;
      const double lineTop = top + (boxHeight - lineBox) / 2;
      // setPosition() places the top of the line, not its baseline, so the line's own ascent is
      // taken off again.
      tl.setPosition(QPointF(besideChip ? indent : 0, lineTop + baseline - tl.ascent()));
      top += boxHeight;
    }
    text->endLayout();
    // The height never drops below the first line, so the chip has its room even when there is no
    // text.
    return std::make_tuple(text, std::max(top, row.firstLineHeight), overflow);
  };
  auto [text, paragraph, overflow] = layoutText(false);
  if (overflow && !line.text.isEmpty()) {
    // The first word does not fit beside the chip: the text starts on the next line.
    row.chipAlone = true;
    // This second run cannot report an overflow, since no line is beside the chip in it.
    std::tie(text, paragraph, overflow) = layoutText(true);
  }
  row.text = text;
  // A paragraph of 27.6 makes a row of 43.6, or 47.6 for the current cue with its border of 2
  // above and below.
  row.height = 2 * (border + kRowPadV) + paragraph;
  return row;
}

// Stacks the rows from their heights and updates the content height. Each row has a margin above
// and below, so two neighbours are two margins apart.
void TeleprompterLineList::placeRows() {
  double y = 0;
  for (Row& row : rows_) {
    row.top = y + kRowMargin;
    y = row.top + row.height + kRowMargin;
  }
  contentHeight_ = y;
}

void TeleprompterLineList::layoutRows() {
  // The width is recorded because resizeEvent() and setScript() compare it with the present one to
  // tell whether the line breaks still hold.
  laidOutWidth_ = width();
  rows_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) rows_.push_back(makeRow(i));
  placeRows();
}

void TeleprompterLineList::resizeEvent(QResizeEvent*) {
  // A change of height alone only alters how much of the list is seen, not how the lines break.
  if (laidOutWidth_ != width()) layoutRows();
}

// The thumb's share of the track is the visible share of the content. With a height of 300,
// content of 900 and an offset of 300 of 600, it is 100 long and starts at 100. The result is
// empty when there is nothing to scroll, which also turns off dragging.
QRectF TeleprompterLineList::thumbRect() const {
  const double max = maxScrollExtent();
  if (max <= 0 || contentHeight_ <= 0) return {};
  const double track = height();
  const double thumb = std::max(24.0, track * track / contentHeight_);
  const double t = std::clamp(offset_ / max, 0.0, 1.0);
  return QRectF(width() - 6, t * (track - thumb), 4, thumb);
}

void TeleprompterLineList::paintRow(QPainter& p, int index, const Row& row, double y) {
  const TeleprompterLine& line = lines_[size_t(index)];
  const bool current = index == cue_;
  const QColor colour = QColor::fromRgba(line.color);
  // The opacity applies to the box, the chip and the text alike. It is put back to 1 at the end,
  // because the thumb and the countdown use the same painter.
  p.setOpacity(rowOpacity(index));
  const QRectF box(0, y, width(), row.height);
  // The box follows the fade and not `current`, so the previous cue's box is still drawn while it
  // fades out.
  if (const double e = emphasisOf(index); e > 0) {
    paintRoundedBox(p, box, kRowRadius, QColor(255, 255, 255, int(std::lround(255 * 0.16 * e))),
                    withAlpha(colour, e), kCurrentBorder);
  }
  const double border = current ? kCurrentBorder : 0;
  const QPointF origin(kRowPadH + border, y + kRowPadV + border);

  const QRectF chip(origin.x(), origin.y() + (row.firstLineHeight - row.chipHeight) / 2, row.chipWidth,
                    row.chipHeight);
  const ChipColours chipColour = chipColours(colour, current);
  paintRoundedBox(p, chip, kChipRadius, chipColour.fill, colour, kChipBorder);
  p.setFont(chipFont());
  p.setPen(chipColour.text);
  p.drawText(chip, Qt::AlignCenter, row.chip);

  // The text layout has no colour of its own and draws with the painter's pen.
  p.setPen(Qt::white);
  row.text->draw(&p, origin);
  p.setOpacity(1);
}

// Lays a dark veil over the lines and centres the number and its note on it as one block.
void TeleprompterLineList::paintCountdown(QPainter& p) {
  const QRectF area(rect());
  paintRoundedBox(p, area, 16, QColor(0, 0, 0, int(std::lround(255 * 0.28))), Qt::transparent, 0);
  const QFont number = uiFont(84, 900);
  const QFont note = uiFont(14, 700);
  const QFontMetricsF nm(number), tm(note);
  const double numberBox = 84;  // line height 1.0
  const double total = numberBox + tm.height();
  const double top = (area.height() - total) / 2;
  // The same scaling of the ascent into a fixed box as in makeRow().
  const double baseline = top + nm.ascent() * numberBox / (nm.ascent() + nm.descent());
  p.setPen(Qt::white);
  p.setFont(number);
  const QString value = QString::number(countdown_);
  p.drawText(QPointF((area.width() - nm.horizontalAdvance(value)) / 2, baseline), value);
  p.setFont(note);
  const QString ready = QStringLiteral("Get ready\u2026");
  p.drawText(QPointF((area.width() - tm.horizontalAdvance(ready)) / 2, top + numberBox + tm.ascent()), ready);
}

void TeleprompterLineList::paintEvent(QPaintEvent* event) {
  // The card beneath (its face) is painted by the overlay; the backdrop under it comes from its cached picture.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(rect());
  const QRectF dirty(event->rect());
  for (int i = 0; i < rowCount(); ++i) {
    const Row& row = rows_[size_t(i)];
    const double y = row.top - offset_;
    if (y + row.height < dirty.top()) continue;
    // The rows are in order from top to bottom, so the first one below the dirty area ends the
    // loop.
    if (y > dirty.bottom()) break;
    paintRow(p, i, row, y);
  }
  if (const QRectF thumb = thumbRect(); !thumb.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, draggingThumb_ ? 140 : 80));
    p.drawRoundedRect(thumb, 2, 2);
  }
  // Painted last, so that its veil covers the lines and the thumb.
  if (countdown_ > 0) paintCountdown(p);
}

void TeleprompterLineList::wheelEvent(QWheelEvent* event) {
  // Exact pixel deltas, as touchpads send them, are preferred; otherwise the angle is converted.
  // One notch away from the user is +48, which takes an offset of 100 to 52.
  const double delta =
      !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0 * kWheelStep;
  jumpTo(std::clamp(offset_ - delta, 0.0, maxScrollExtent()));
  // An accepted event does not go on to the parent, so nothing behind the list scrolls along, even
  // at either end.
  event->accept();
}

void TeleprompterLineList::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  const QRectF thumb = thumbRect();
  // The area that grabs the thumb is 14 wide although the thumb is only 4, to make it easier to
  // hit. A press there never counts as a press on a row.
  if (!thumb.isEmpty() && at.x() >= width() - 14 && at.y() >= thumb.top() && at.y() <= thumb.bottom()) {
    draggingThumb_ = true;
    dragStartY_ = at.y();
    dragStartOffset_ = offset_;
    update();
    return;
  }
  pressedRow_ = rowAt(at);
}

void TeleprompterLineList::mouseMoveEvent(QMouseEvent* event) {
  if (!draggingThumb_) return;
  const QRectF thumb = thumbRect();
  // The thumb travels less far than the content: with a height of 300, a thumb of 100 and an
  // extent of 600, moving it by 10 scrolls by 30. The floor of 1 avoids a division by zero.
  const double travel = std::max(1.0, height() - thumb.height());
  // The offset is worked out from where the drag began, so rounding does not add up and the thumb
  // stays with the pointer after overshooting an end.
  jumpTo(std::clamp(dragStartOffset_ + (event->position().y() - dragStartY_) * maxScrollExtent() / travel, 0.0,
                    maxScrollExtent()));
}

void TeleprompterLineList::mouseReleaseEvent(QMouseEvent* event) {
  if (draggingThumb_) {
    draggingThumb_ = false;
    update();
    return;
  }
  // The row is looked up again at the release. If auto-scroll has moved another row under the
  // pointer, or the pointer has left the row, nothing is selected.
  const int row = rowAt(event->position());
  if (row >= 0 && row == pressedRow_ && onSelect_) onSelect_(row);
  pressedRow_ = -1;
}

// ---- TeleprompterOverlay -------------------------------------------------------------------------------

TeleprompterOverlay::TeleprompterOverlay(StudioController* controller, QWidget* parent, TimerFactory timers)
    : QWidget(parent), controller_(controller), timers_(std::move(timers)) {
  setObjectName(QStringLiteral("teleprompterOverlay"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QColor cyan = argb(0xFF7CE8FF);
  smaller_ = new IconButton(kTextSmallerIcon, Qt::white, 22, QStringLiteral("Smaller text"), this);
  bigger_ = new IconButton(kTextBiggerIcon, Qt::white, 22, QStringLiteral("Bigger text"), this);
  play_ = new IconButton(kPlayCircleIcon, cyan, 26, QStringLiteral("Start auto-scroll"), this);
  edit_ = new IconButton(kEditNoteIcon, Qt::white, 24, QStringLiteral("Edit script"), this);
  close_ = new IconButton(kCloseIcon, argb(0xB3FFFFFF), 22, QStringLiteral("Close teleprompter"), this);
  list_ = new TeleprompterLineList(this);
  next_ = new NextSpeakerButton(this);

  connect(smaller_, &QAbstractButton::clicked, this, [this] { changeFontSize(-2); });
  connect(bigger_, &QAbstractButton::clicked, this, [this] { changeFontSize(+2); });
  connect(play_, &QAbstractButton::clicked, this, [this] { controller_->toggleTeleprompterPlay(); });
  connect(edit_, &QAbstractButton::clicked, this, [this] { _openScriptEditorModal(); });
  connect(close_, &QAbstractButton::clicked, this, [this] { controller_->toggleTeleprompterVisibility(); });
  connect(next_, &QAbstractButton::clicked, this, [this] { controller_->advanceToNextSpeakerCue(); });
  list_->setOnSelect([this](int index) { controller_->selectCueIndex(index); });

  installShadowCaster(this, [this]() -> std::optional<ShadowSpec> {
    // After castShadowFrom() has named another widget this caster stays installed but yields
    // nothing, so there is one shadow and not two.
    if (!shown_ || shadowFrom_ != this) return std::nullopt;
    return cardShadow();
  });

  // The guarded pointer turns the callback into a no-op if it is called once the overlay is gone.
  QPointer<TeleprompterOverlay> self(this);
  listener_ = controller_->addListener([self] {
    if (self) self->_onControllerChanged();
  });
  // The listener reports only later changes, so the state the controller is already in is applied
  // here.
  refresh();
  _syncScrolling();
}

TeleprompterOverlay::~TeleprompterOverlay() {
  // The timer's callback holds a bare `this`, so it must not fire again after this point.
  if (scrollTimer_) scrollTimer_->cancel();
  // The controller is used here, so it has to outlive the overlay.
  controller_->removeListener(listener_);
}

ShadowSpec TeleprompterOverlay::cardShadow() {
  return ShadowSpec{kCardRadius, withAlpha(argb(0xFF8B5CF6), 0.35), QPointF(0, 10), 28};
}

void TeleprompterOverlay::castShadowFrom(QWidget* holder) {
  shadowFrom_ = holder;
  QPointer<TeleprompterOverlay> self(this);
  installShadowCaster(holder, [self, holder]() -> std::optional<ShadowSpec> {
    // A holder named earlier keeps its callback but fails this test, so only the latest one casts
    // the shadow.
    if (!self || !self->shown_ || self->shadowFrom_ != holder) return std::nullopt;
    return cardShadow();
  });
}

QString TeleprompterOverlay::proposedScriptName(const SavedScriptList& saved) {
  auto used = [&](const QString& name) {
    return std::any_of(saved.begin(), saved.end(), [&](const auto& entry) {
      auto it = entry.find(QStringLiteral("name"));
      return it != entry.end() && it->second == name;
    });
  };
  // Counting starts one past the number of saved scripts and skips names in use: with "Script 1"
  // and "Script 3" saved, 3 is taken and the result is "Script 4". The list is finite, so a free
  // name is always found.
  for (size_t n = saved.size() + 1;; ++n) {
    const QString name = QStringLiteral("Script %1").arg(n);
    if (!used(name)) return name;
  }
}

// A closed card asks for no space, since the overlay itself is not hidden, only its children are.
QSize TeleprompterOverlay::sizeHint() const { return QSize(shown_ ? 480 : 0, shown_ ? kHeight : 0); }

QSize TeleprompterOverlay::minimumSizeHint() const { return QSize(0, shown_ ? kHeight : 0); }

// The order matters little to the timer, but refreshing first means the list has its new rows
// before scrolling begins.
void TeleprompterOverlay::_onControllerChanged() {
  refresh();
  _syncScrolling();
}

void TeleprompterOverlay::refresh() {
  const bool visible = controller_->teleprompterVisible();
  // applied_ makes the first call go through even when shown_ happens to match already; otherwise
  // the height and the children would never be set.
  if (visible != shown_ || !applied_) {
    applied_ = true;
    shown_ = visible;
    setFixedHeight(visible ? kHeight : 0);
    for (QWidget* child : {static_cast<QWidget*>(smaller_), static_cast<QWidget*>(bigger_),
                           static_cast<QWidget*>(play_), static_cast<QWidget*>(edit_), static_cast<QWidget*>(close_),
                           static_cast<QWidget*>(list_), static_cast<QWidget*>(next_)}) {
      child->setVisible(visible);
    }
    // The size hints depend on shown_, so the surrounding layout has to ask for them again.
    updateGeometry();
    if (shadowFrom_ && shadowFrom_->parentWidget()) shadowFrom_->parentWidget()->update();  // the shadow
  }
  const bool playing = controller_->teleprompterPlaying();
  // The constructor always makes play_ an IconButton, so the cast holds.
  auto* play = static_cast<IconButton*>(play_);
  play->setIcon(playing ? kPauseCircleIcon : kPlayCircleIcon);
  play->setTip(playing ? QStringLiteral("Pause auto-scroll") : QStringLiteral("Start auto-scroll"));
  // The script comes after the visibility, because setScript() starts the fade only if the list is
  // visible.
  list_->setScript(controller_->teleprompterScript(), controller_->cueIndex());
  list_->setCountdown(controller_->teleprompterCountdown());
}

void TeleprompterOverlay::_syncScrolling() {
  const bool run = controller_->teleprompterVisible() && controller_->teleprompterPlaying();
  if (!run) {
    if (scrollTimer_) scrollTimer_->cancel();
    return;
  }
  // Still playing after a change elsewhere in the studio: the running rhythm goes on undisturbed.
  if (autoScrolling()) return;
  // When this is reached from within _tick(), the old timer's callback is still running. Moving
  // the timer aside keeps it, and the callback with it, alive instead of destroying it in
  // mid-call.
  if (inTick_) retiredTimer_ = std::move(scrollTimer_);
  scrollTimer_ = timers_(kScrollTick, [this] { _tick(); });
}

void TeleprompterOverlay::_tick() {
  if (!list_->hasScrollPosition()) return;
  // toggleTeleprompterPlay() can lead back into _syncScrolling() through the controller's
  // listener; the flag tells it that a tick is under way.
  inTick_ = true;
  const double next = list_->offset() + kScrollStep;
  // A script that fits has an extent of 0, so playing stops at the first tick.
  if (next >= list_->maxScrollExtent()) {
    controller_->toggleTeleprompterPlay();  // stops playing; the list stays where it is
  } else {
    list_->jumpTo(next);
  }
  inTick_ = false;
}

void TeleprompterOverlay::changeFontSize(double delta) {
  // At either limit the clamp returns the same size again. The list is not touched here: it gets
  // the new size when refresh() next reads the script.
  const double size = std::clamp(controller_->teleprompterScript().fontSize + delta, kMinFontSize, kMaxFontSize);
  controller_->updateTeleprompterSettings(size);
}

QRectF TeleprompterOverlay::contentRect() const {
  // The insets are 15.4 left, 13.4 top, 11.4 right and 15.4 bottom, so a card 480 wide has its
  // content from 15.4 to 468.6.
  return QRectF(rect()).marginsRemoved(kCardPadding + QMarginsF(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth));
}

void TeleprompterOverlay::layoutChildren() {
  const QRectF c = contentRect();
  double x = c.right();
  // The buttons are placed from the right edge inwards, hence the reversed order. In a card 480
  // wide they take 4 * 36 + 38 = 182, which puts the leftmost one at 286.6, rounded to 287.
  for (QWidget* b : {static_cast<QWidget*>(close_), static_cast<QWidget*>(edit_), static_cast<QWidget*>(play_),
                     static_cast<QWidget*>(bigger_), static_cast<QWidget*>(smaller_)}) {
    x -= b->width();
    // Only the position handed over is rounded; x keeps its fraction so that the errors do not add
    // up.
    b->move(int(std::lround(x)), int(std::lround(c.top() + (kHeaderHeight - b->height()) / 2)));
  }
  const double listTop = c.top() + kHeaderHeight + kDividerHeight;
  const double nextTop = c.bottom() - kNextHeight;
  // The list takes whatever is left between the divider and the "Next Speaker" button.
  const QRect listRect = QRectF(c.left(), listTop, c.width(), nextTop - kNextGap - listTop).toAlignedRect();
  list_->setGeometry(listRect);
  next_->setGeometry(QRectF(c.left(), nextTop, c.width(), kNextHeight).toAlignedRect());
  // The list's own rows follow its width in its resize handler.
}

void TeleprompterOverlay::resizeEvent(QResizeEvent*) { layoutChildren(); }

const QImage& TeleprompterOverlay::blurredBackdrop(QWidget* backdrop, const FaceKey& key) {
  // The card's position is not part of this key: the picture covers the whole backdrop, so a card
  // that moves only reads another part of it.
  const BackdropKey want{backdrop, key.backdropSize, key.dark};
  if (want == blurredKey_ && !blurred_.isNull()) return blurred_;
  blurredKey_ = want;
  // The backdrop's own painting (its children are not behind the card), at a quarter of its size: a blur this
  // wide cannot tell that from a full-size one, and it costs a sixteenth.
  blurred_ = QImage((QSizeF(key.backdropSize) * kBackdropScale).toSize().expandedTo(QSize(1, 1)),
                    QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and what the backdrop leaves unpainted would show them.
  blurred_.fill(Qt::transparent);
  {
    // The inner block ends this painter before the blur works on the image's pixels directly.
    QPainter bp(&blurred_);
    bp.scale(kBackdropScale, kBackdropScale);
    // The empty flags leave out DrawChildren. With it the backdrop would also render this overlay,
    // which is itself in the middle of painting.
    backdrop->render(&bp, QPoint(0, 0), QRegion(backdrop->rect()), QWidget::RenderFlags());
  }
  // The sigma shrinks with the picture: 18 on screen is 4.5 at a quarter of the size.
  gaussianBlur(blurred_, kBlurSigma * kBackdropScale);
  return blurred_;
}

// Builds the card's picture without its border, title or buttons, and keeps it until something in
// the key changes. Scrolling therefore repaints from the stored picture and blurs nothing.
const QImage& TeleprompterOverlay::cardFace() {
  FaceKey key;
  key.size = size();
  key.dpr = devicePixelRatioF();
  BackdropBase* backdrop = backdropBehind(this);
  if (backdrop) {
    key.hasBackdrop = true;
    // mapTo() needs an ancestor, which backdropBehind() guarantees.
    key.atBackdrop = mapTo(backdrop, QPoint(0, 0));
    key.backdropSize = backdrop->size();
    key.dark = LvPalette::of(backdrop).isDark;
  } else {
    key.dark = LvPalette::of(this).isDark;
  }
  if (key == faceKey_ && !face_.isNull()) return face_;
  faceKey_ = key;

  const QSize device = (QSizeF(size()) * key.dpr).toSize().expandedTo(QSize(1, 1));
  face_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the painter below works in logical coordinates while the image has device
  // pixels: 480 wide becomes 960 at a ratio of 2.
  face_.setDevicePixelRatio(key.dpr);
  face_.fill(Qt::transparent);
  QPainter p(&face_);
  // The blurred picture is stretched to four times its size, which would look blocky without
  // smoothing.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (backdrop) {
    const QImage& blurred = blurredBackdrop(backdrop, key);
    // The part of the small picture that lies behind the card: a card at (40, 100) and 480 wide
    // reads from (10, 25) over a width of 120.
    const QRectF source(QPointF(key.atBackdrop) * kBackdropScale, QSizeF(size()) * kBackdropScale);
    p.drawImage(QRectF(rect()), blurred, source);
  }
  p.fillRect(rect(), evenGradient(QRectF(rect()), {withAlpha(argb(0xFFD9CCFF), 0.46), withAlpha(argb(0xFF9B87F5), 0.38),
                                                   withAlpha(argb(0xFFC4A8FF), 0.3)}));
  if (!key.dark) {
    // Over the light backdrop the frosted card is too pale for its white text: a deep violet layer gives it
    // the depth the dark backdrop gives it, so that the lines read at 4.5:1 or better.
    p.fillRect(rect(), evenGradient(QRectF(rect()), {withAlpha(argb(0xFF312E81), 0.8), withAlpha(argb(0xFF4C1D95), 0.8)}));
  }
  // The rounded shape: the corners outside it are cleared once, cheaper than a clip under every layer.
  p.setRenderHint(QPainter::Antialiasing);
  // Clear mode erases whatever is covered and ignores the brush colour, so the black below is
  // never seen. Antialiasing leaves the rounded edge partly transparent.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
  QPainterPath corners;
  corners.addRect(QRectF(rect()));
  p.fillPath(corners.subtracted(shape), Qt::black);
  p.end();
  return face_;
}

void TeleprompterOverlay::paintEvent(QPaintEvent* event) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QImage& face = cardFace();
  const QRect dirty = event->rect();
  const double dpr = face.devicePixelRatio();
  // Only the dirty part is copied. The source is in the image's own pixels, so (10, 20) is read
  // from (20, 40) at a ratio of 2.
  p.drawImage(QRectF(dirty), face, QRectF(QPointF(dirty.topLeft()) * dpr, QSizeF(dirty.size()) * dpr));
  paintRoundedBox(p, QRectF(rect()), kCardRadius, Qt::NoBrush, withAlpha(Qt::white, 0.55), kBorderWidth);

  const QRectF c = contentRect();
  const double headerMid = c.top() + kHeaderHeight / 2;
  paintIcon(p, QRectF(c.left(), headerMid - 10, 20, 20), kDocumentIcon, 20, Qt::white);
  const QFont title = uiFont(17, 900, -0.2);
  p.setFont(title);
  p.setPen(Qt::white);
  const double titleLeft = c.left() + 28;
  // The title ends 4 before the leftmost button and is elided to fit. In a very narrow card the
  // width would turn negative, so it is held at 0.
  const double titleRight = smaller_->x() - 4;
  const QString text = QFontMetricsF(title).elidedText(QStringLiteral("Teleprompter"), Qt::ElideRight,
                                                       std::max(0.0, titleRight - titleLeft));
  p.drawText(QRectF(titleLeft, c.top(), std::max(0.0, titleRight - titleLeft), kHeaderHeight),
             Qt::AlignLeft | Qt::AlignVCenter, text);
  const double dividerY = c.top() + kHeaderHeight + kDividerHeight / 2;
  p.setPen(QPen(argb(0x3DFFFFFF), 1));
  // Without antialiasing the thin line stays crisp at a fractional position instead of being
  // smeared over two pixel rows.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawLine(QPointF(c.left(), dividerY), QPointF(c.right(), dividerY));
}

// Returns the sheet it has opened, or null when there is no overlay host, so a caller has to check
// the result.
ScriptEditorSheet* TeleprompterOverlay::_openScriptEditorModal() {
  OverlayHost* host = OverlayHost::of(this);
  if (!host) {
    qWarning() << "[ui.teleprompter] no overlay host for the script editor";
    return nullptr;
  }
  // Created only once a host is known, since it has no parent until it is handed over.
  auto* sheet = new ScriptEditorSheet(controller_);
  host->showBottomSheet(sheet, SheetOptions{});
  return sheet;
}

}  // namespace app
