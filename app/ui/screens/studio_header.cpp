/*
 * Draws the studio's top band and turns its buttons and menus into controller calls. StudioHeader
 * keeps a first row with logo, title and two round buttons, and a second part that arrange() lays
 * out as a wrapping row when wide or as pill and join box alone when narrow. State comes in
 * through refresh(), which reads the controller and pushes the values into CodePill and the menus;
 * a menu choice goes to the controller and reaches the label only at the next refresh(). The
 * header registers no listener, so its owner has to call refresh() after a change.
 */
#include "app/ui/screens/studio_header.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QValidator>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"

namespace app {

namespace {

// The dot has this green in both forms of the pill; the compact form also derives its wash, text
// and border from it.
const QColor kLiveGreen = argb(0xFF14B88A);
const QColor kPillYellow = argb(0xFFFFE45C);
const QColor kPillNavy = argb(0xFF111633);

// White text on the brand gradient in a full capsule (the tagline pill and the Join button).
class GradientPill : public QWidget {
 public:
  // The callback decides what the pill is. With one it is a tappable button with a hand cursor;
  // with an empty one it is static text to a screen reader, and mouseReleaseEvent() ignores
  // clicks.
  GradientPill(QString text, QMargins padding, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), padding_(padding), onTap_(std::move(onTap)) {
    if (onTap_) {
      setCursor(Qt::PointingHandCursor);
      makeTappable(this, text_, [this] { onTap_(); });
    } else {
      makeAccessible(this, QAccessible::StaticText, text_);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // Both size policies are fixed, so the layout gives the pill this size. It has to measure with
  // the font that paintEvent() uses, or the padding would be wrong: a text 30.3 wide with 14 on
  // each side gives 31 + 28 = 59.
  QSize sizeHint() const override {
    const QFont f = uiFont(12.5, 800);
    return QSize(int(std::ceil(textWidth(f, text_))) + padding_.left() + padding_.right(),
                 int(std::ceil(QFontMetricsF(f).height())) + padding_.top() + padding_.bottom());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    paintRoundedBox(p, r, r.height() / 2, brandGradient(r), Qt::transparent, 0);
    p.setFont(uiFont(12.5, 800));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the pill does not count, so a press can be called off by dragging away.
    if (onTap_ && rect().contains(event->position().toPoint())) onTap_();
  }

 private:
  QString text_;
  QMargins padding_;
  std::function<void()> onTap_;
};

// The product name above the tagline.
class TitleBlock : public QWidget {
 public:
  explicit TitleBlock(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(3);
    // An empty widget that only reserves a line of ceil(27.3) = 28 in the column. The name itself
    // is painted by the block, into this widget's geometry.
    name_ = new QWidget(this);
    name_->setFixedHeight(int(std::ceil(26 * 1.05)));  // line height 1.05
    col->addWidget(name_);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new GradientPill(QStringLiteral("Record conversations, beautifully"), QMargins(12, 3, 12, 3), {}, this));
    row->addStretch(1);
    col->addLayout(row);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = uiFont(26, 900);
    // Fitted to the current width on each paint, so the name follows a resize without any stored
    // font size.
    p.setFont(fitFont(f, QStringLiteral("Lumenvale"), width()));
    p.setPen(LvPalette::of(this).text);
    p.drawText(name_->geometry(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lumenvale"));
  }

 private:
  QWidget* name_;
};

}  // namespace

// ---- CodePill --------------------------------------------------------------------------------------------

CodePill::CodePill(QWidget* parent) : QWidget(parent) {
  // Called although false is already the default, because setFill() also sets the height and the
  // size policy.
  setFill(false);
  makeAccessible(this, QAccessible::StaticText, text());
}

// With code "ABC123", a count of 0 gives "Code: ABC123" and a count of 2 gives "Code: ABC123  (2
// Live)".
QString CodePill::textFor(const QString& roomCode, int liveCount) {
  QString text = QStringLiteral("Code: ") + roomCode;
  if (liveCount >= 1) text += QStringLiteral("  (") + QString::number(liveCount) + QStringLiteral(" Live)");
  return text;
}

QString CodePill::text() const { return textFor(roomCode_, liveCount_); }

void CodePill::setState(QString roomCode, int liveCount) {
  // StudioHeader::refresh() calls this each time, changed or not; returning here spares a relayout
  // and a repaint.
  if (roomCode == roomCode_ && liveCount == liveCount_) return;
  // Both fields are stored before the accessible name is set, since text() is built from them.
  roomCode_ = std::move(roomCode);
  liveCount_ = liveCount;
  setAccessibleName(text());  // painted text: a screen reader reads the code and the live count from here
  updateGeometry();
  update();
}

// The wide form keeps the width of its size hint. The compact form ignores the hint, so the narrow
// row's stretch factors alone set its width and a long code cannot push the join box aside.
void CodePill::setFill(bool fill) {
  fill_ = fill;
  setFixedHeight(fill ? 40 : 48);
  setSizePolicy(fill ? QSizePolicy::Ignored : QSizePolicy::Fixed, QSizePolicy::Fixed);
  updateGeometry();
  update();
}

// Starts from the form's full font and fits it to the room at the current width, so the result can
// change with a resize as well as with the text.
QFont CodePill::textFont() const {
  const QFont f = fill_ ? uiFont(13, 800) : uiFont(20, 900, 1);
  return fitFont(f, text(), textRoom());
}

// Width left for the text after both side paddings, the dot and its gap. A wide pill of 200 leaves
// 200 - 36 - 21 = 143, a compact one of 120 leaves 120 - 24 - 16 = 80. The same numbers stand in
// sizeHint() and paintEvent(), and all three must change together.
double CodePill::textRoom() const {
  const double side = fill_ ? 12 : 18, dot = fill_ ? 9 + 7 : 11 + 10;
  return std::max(0.0, width() - 2 * side - dot);
}

// Measures the text in the unshrunk font, so a pill that gets its hint has room for it. A wide
// text of 140.4 gives ceil(197.4) + 1 = 199, which leaves textRoom() 142.
QSize CodePill::sizeHint() const {
  const double side = fill_ ? 12 : 18, dot = fill_ ? 9 + 7 : 11 + 10;
  const QFont f = fill_ ? uiFont(13, 800) : uiFont(20, 900, 1);
  return QSize(int(std::ceil(2 * side + dot + textWidth(f, text()))) + 1, fill_ ? 40 : 48);
}

QSize CodePill::minimumSizeHint() const { return QSize(fill_ ? 60 : 80, fill_ ? 40 : 48); }

CodePill::Colours CodePill::colours(const LvPalette& palette, bool fill) {
  if (fill) {
    // The live green on a faint wash of itself, over the see-through header and the backdrop's top: the text
    // takes the shade of that green that reads on what shows through.
    const QColor wash = withAlpha(kLiveGreen, 0.16);
    // White stands in for an empty backdrop list, on which front() must not be called.
    const QColor backdrop = palette.backdrop.empty() ? QColor(Qt::white) : palette.backdrop.front();
    // Layers are blended from the bottom up: the header over the backdrop first, then the wash
    // over that result.
    const QColor behind = blendOver(wash, blendOver(palette.header, backdrop));
    // 5:1 on the estimate, so that the backdrop's gradient and the text's edges still leave it above 4.5:1.
    return {wash, readableOn(kLiveGreen, behind, 5.0), withAlpha(kLiveGreen, 0.55)};
  }
  // The wide form has an opaque fill, so what lies behind cannot affect its contrast and fixed
  // colour pairs are enough. Dark and light themes swap the yellow and the navy.
  if (palette.isDark) return {kPillYellow, kPillNavy, Qt::white};
  return {kPillNavy, kPillYellow, kPillYellow};
}

void CodePill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  const auto [fillColour, textColour, border] = colours(pal, fill_);
  const double borderWidth = fill_ ? 1 : 2;
  paintRoundedBox(p, r, r.height() / 2, fillColour, border, borderWidth);
  const double side = fill_ ? 12 : 18, dotSize = fill_ ? 9 : 11, gap = fill_ ? 7 : 10;
  const QFont font = textFont();
  // Capped at the room, so that dot and text stay between the paddings even if the fitted font
  // still measures wider.
  const double tw = std::min(textRoom(), textWidth(font, text()));
  const double contentW = dotSize + gap + tw;
  // Dot and text are centred as one group. In a wide pill of 300 with a text of 150 the group is
  // 171 and starts at 64.5; when the text fills the room it starts at the side padding, 18.
  double x = std::max(side, (r.width() - contentW) / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(kLiveGreen);
  p.drawEllipse(QRectF(x, (r.height() - dotSize) / 2, dotSize, dotSize));
  x += dotSize + gap;
  p.setFont(font);
  p.setPen(textColour);
  // The extra unit of width keeps rounding in the text measurement from cutting the last letter.
  p.drawText(QRectF(x, 0, tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- JoinBox ---------------------------------------------------------------------------------------------

namespace {

// The code's length limit counts what is left after removing surrounding blanks, so a pasted " ABC123 " is
// taken whole rather than cut to " ABC12". An edit that would leave more is refused.
class TrimmedLengthValidator : public QValidator {
 public:
  TrimmedLengthValidator(int maxLength, QObject* parent) : QValidator(parent), maxLength_(maxLength) {}
  State validate(QString& input, int&) const override {
    // An empty or short code is acceptable too: the lower limit of four characters is checked in
    // join(), so that typing is not blocked on the way there.
    return input.trimmed().size() <= maxLength_ ? Acceptable : Invalid;
  }

 private:
  int maxLength_;
};

constexpr int kJoinCodeMaxLength = 6;

}  // namespace

JoinBox::JoinBox(QWidget* parent) : QWidget(parent) {
  setFixedHeight(40);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(12, 4, 4, 4);
  row_->setSpacing(6);
  field_ = new TextField(TextField::Params{{}, QStringLiteral("6-Char Code"), 0, true, true, 13}, this);
  // The line edit does not own a validator it is given; making it the validator's parent ties
  // their lifetimes.
  field_->edit()->setValidator(new TrimmedLengthValidator(kJoinCodeMaxLength, field_->edit()));
  field_->setObjectName("joinField");
  field_->edit()->setAccessibleName(QStringLiteral("Room code to join"));
  row_->addWidget(field_, 1);
  button_ = new GradientPill(QStringLiteral("Join"), QMargins(14, 8, 14, 8), [this] { join(); }, this);
  button_->setObjectName("joinButton");
  row_->addWidget(button_, 0, Qt::AlignVCenter);
  // Comes last because setFill() works on field_.
  setFill(false);
}

void JoinBox::setFill(bool fill) {
  fill_ = fill;
  if (fill) {
    // setFixedWidth() in the other branch pins both the minimum and the maximum, so both have to
    // be released before the field can stretch.
    field_->setMinimumWidth(0);
    field_->setMaximumWidth(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  } else {
    field_->setFixedWidth(112);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  updateGeometry();
}

void JoinBox::join() {
  const QString code = field_->text().trimmed();
  // Too short a code leaves everything as it was, the focus included, so the user can go on
  // typing.
  if (code.size() < 4) return;
  if (onJoin_) {
    // Started, not awaited: joining reports its own outcome.
    [](QCoro::Task<void> task) -> QCoro::Task<void> {
      // The lambda captures nothing and takes the task as a parameter, which moves it into the
      // coroutine's own frame. It therefore stays alive after join() returns and the temporary
      // lambda is gone. An exception ends here, as nobody awaits the outer task.
      try {
        co_await std::move(task);
      } catch (...) {
      }
    }(onJoin_(code));
  }
  // Clears whichever widget of the application has the focus, and does so even when no join
  // callback is set.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

void JoinBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  paintRoundedBox(p, QRectF(rect()), height() / 2.0, pal.card, pal.border, 1.2);
}

// ---- MenuButton ------------------------------------------------------------------------------------------

MenuButton::MenuButton(char16_t icon, QStringList options, std::function<void(int)> onChoose, QWidget* parent)
    : QWidget(parent), icon_(icon), options_(std::move(options)), onChoose_(std::move(onChoose)) {
  setFixedHeight(40);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // From the keyboard or a screen reader the menu opens with its first item in focus.
  makeTappable(this, label_, [this] { open(true); }, {QAccessible::ButtonMenu, {}, {}});
}

// The label starts empty and is set from outside; a choice in the menu does not change it here. A
// new text also changes the width hint and the name a screen reader reads.
void MenuButton::setLabel(QString label) {
  if (label == label_) return;
  label_ = std::move(label);
  setAccessibleName(label_);
  updateGeometry();
  update();
}

QSize MenuButton::sizeHint() const {
  // Left padding, icon, gap, text, arrow, right padding: 64 plus the text. paintEvent() takes the
  // same 64 off the width, so a label of 70.2 gives 135 and has 71 to be drawn in.
  return QSize(int(std::ceil(12 + 16 + 6 + textWidth(uiFont(13, 900), label_) + 18 + 12)), 40);
}

void MenuButton::open(bool fromKeyboard) {
  const LvPalette& pal = LvPalette::of(this);
  DropdownMenu::open(this, options_,
                     DropdownStyle{18, pal.isDark ? argb(0xFF3A3E50) : argb(0xFFFFFFFF), pal.text, 48},
                     onChoose_, fromKeyboard);
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  paintRoundedBox(p, r, r.height() / 2, pal.card, pal.border, 1.2);
  paintIcon(p, QRectF(12, 0, 16, r.height()), icon_, 16, pal.accent);
  const double room = r.width() - 12 - 16 - 6 - 18 - 12;
  p.setFont(fitFont(uiFont(13, 900), label_, room));
  p.setPen(pal.text);
  // The text starts at 34 = 12 + 16 + 6, just after the icon and its gap.
  p.drawText(QRectF(34, 0, room + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  paintIcon(p, QRectF(r.width() - 12 - 18, 0, 18, r.height()), Icons::dropDown, 18, pal.muted);
}

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) open();
}

// ---- StudioHeader ----------------------------------------------------------------------------------------

QString StudioHeader::panelLabel(int count) {
  // Used for the menu's options and for its label alike, so the two read the same: "1 panel", "3
  // panels".
  return QString::number(count) + QStringLiteral(" panel") + (count >= 2 ? QStringLiteral("s") : QString());
}

StudioHeader::StudioHeader(StudioController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* col = new QVBoxLayout(this);
  // The left and right margins add up to the 28 that resizeEvent() subtracts; change them
  // together.
  col->setContentsMargins(14, 10, 14, 10);
  col->setSpacing(10);

  auto* first = new QHBoxLayout();
  first->setSpacing(0);
  first->addWidget(new LogoTile(54, this));
  first->addSpacing(12);
  first->addWidget(new TitleBlock(this), 1);
  themeButton_ = new RoundIconButton(Icons::moon, QStringLiteral("Theme"), [this] {
    if (controller_) controller_->toggleTheme();
  }, this);
  settingsButton_ = new RoundIconButton(Icons::gear, QStringLiteral("Settings"), [this] {
    // Read at the time of the tap, so setOnSettings() and setAuth() may be called after
    // construction. With neither a replacement nor a controller the gear does nothing.
    if (onSettings_) {
      onSettings_(this, auth_);
    } else if (controller_) {
      showSettingsSheet(this, *controller_, auth_);
    }
  }, this);
  first->addWidget(themeButton_);
  first->addSpacing(8);
  first->addWidget(settingsButton_);
  col->addLayout(first);

  secondPart_ = new QWidget(this);
  col->addWidget(secondPart_);
  codePill_ = new CodePill(secondPart_);
  joinBox_ = new JoinBox(secondPart_);
  QStringList panelOptions;
  // Options are listed from one panel up, so the chosen index is one below the panel count: index
  // 2 is "3 panels".
  for (int n = 1; n <= 4; ++n) panelOptions << panelLabel(n);
  panelsMenu_ = new MenuButton(Icons::people, panelOptions, [this](int i) {
    if (controller_) controller_->setPanelCount(i + 1);
  }, secondPart_);
  aspectMenu_ = new MenuButton(Icons::crop169, {QStringLiteral("16:9 Landscape"), QStringLiteral("9:16 Vertical")},
                               [this](int i) {
                                 if (controller_) {
                                   controller_->setAspectRatio(i == 0 ? StudioAspectRatio::landscape16x9
                                                                      : StudioAspectRatio::vertical9x16);
                                 }
                               },
                               secondPart_);
  // Needs the pill, the join box and both menus to exist. The first resize may then switch to the
  // narrow row.
  arrange(true);
  refresh();
}

// The pointer may be null: the buttons and menus check it on each use, and refresh() then leaves
// the last shown code and labels in place.
void StudioHeader::setController(StudioController* controller) {
  controller_ = controller;
  refresh();
}

void StudioHeader::setOnJoinRoom(std::function<QCoro::Task<void>(QString)> onJoin) {
  joinBox_->setOnJoinRoom(std::move(onJoin));
}

void StudioHeader::refresh() {
  const LvPalette& pal = LvPalette::of(this);
  // The icon follows the palette, not the controller, so it is updated even without one; a new
  // theme has to be applied before refresh() is called.
  themeButton_->setIcon(pal.isDark ? Icons::sun : Icons::moon);
  if (!controller_) return;
  codePill_->setState(controller_->roomCode(), controller_->liveCount());
  panelsMenu_->setLabel(panelLabel(controller_->panelCount()));
  aspectMenu_->setLabel(controller_->aspectRatio() == StudioAspectRatio::landscape16x9
                            ? QStringLiteral("16:9 landscape")
                            : QStringLiteral("9:16 vertical"));
  update();
}

void StudioHeader::arrange(bool wide) {
  // wideRow_ starts as true, so without arranged_ the constructor's arrange(true) would return
  // before any layout was built.
  if (arranged_ && wide == wideRow_) return;
  arranged_ = true;
  wideRow_ = wide;
  // A widget holds one layout at a time, so the old one has to go before the new one is created.
  // After this method exactly one of flow_ and narrowRow_ is set, and resizeEvent() relies on
  // that.
  delete secondPart_->layout();  // items only; the widgets stay
  codePill_->setFill(!wide);
  joinBox_->setFill(!wide);
  if (wide) {
    flow_ = new FlowLayout(secondPart_, 8, true);
    flow_->addWidget(codePill_);
    flow_->addWidget(joinBox_);
    flow_->addWidget(panelsMenu_);
    flow_->addWidget(aspectMenu_);
    panelsMenu_->show();
    aspectMenu_->show();
    narrowRow_ = nullptr;
  } else {
    narrowRow_ = new QHBoxLayout(secondPart_);
    narrowRow_->setContentsMargins(0, 0, 0, 0);
    narrowRow_->setSpacing(8);
    // Both widgets ignore their width hints here, so the stretch factors split the row 5 to 6: a
    // row of 338 less the gap of 8 gives 150 and 180.
    narrowRow_->addWidget(codePill_, 5);
    narrowRow_->addWidget(joinBox_, 6);
    panelsMenu_->hide();
    aspectMenu_->hide();
    flow_ = nullptr;
  }
  updateGeometry();
}

void StudioHeader::resizeEvent(QResizeEvent*) {
  // The breakpoint applies to the width inside the margins: a header of 668 is wide, one of 667 is
  // narrow.
  const bool wide = width() - 28 >= kMenuBreakpoint;
  if (wide != wideRow_) {
    arrange(wide);
    updateGeometry();  // the band's height follows the arrangement
  }
  // The band is as tall as its rows; the wrapping row's height depends on the width.
  const int second = flow_ ? flow_->heightForWidth(width() - 28) : 40;
  // Changing the fixed height causes another layout pass and possibly another resize. Setting it
  // only when it differs lets that settle.
  if (secondPart_->height() != second || secondPart_->minimumHeight() != second) secondPart_->setFixedHeight(second);
}

void StudioHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  p.fillRect(rect(), pal.header);
  p.fillRect(QRectF(0, height() - 1, width(), 1), pal.border);
}

}  // namespace app
