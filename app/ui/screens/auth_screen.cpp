/*
 * Shows one form that serves both signing in and creating an account, with password reset and a
 * guest entry beside it. What it displays follows from createMode_, busy_ and error_, which
 * refresh() carries over to the widgets, so a change to one of them must be followed by that call.
 * Buttons and the Enter key lead to a check of the fields and then to _run(), which marks the
 * screen busy, awaits the service call and turns a failure into the error text. The fields and
 * buttons paint themselves in white tones over the glass backdrop.
 */
#include "app/ui/screens/auth_screen.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/services/auth_service.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"

namespace app {
namespace {

constexpr double kColumnWidth = 320;
// The floating label sits on the field's top line; the widget keeps room above the box for its upper half.
constexpr double kLabelRoom = 7;
constexpr double kLabelSize = 14;
// Gives 14 * 0.75 = 10.5.
constexpr double kFloatingLabelSize = kLabelSize * 0.75;
constexpr double kFieldPadH = 16;
constexpr double kFieldPadV = 14;
const QColor kErrorColor = argb(0xFFFFD6D6);
const QColor kButtonText = argb(0xFF4A3C9E);
const QString kTagline = QStringLiteral("Record conversations, beautifully");

// The fixed vertical policy keeps a label at its hinted height, so the gaps set in the column stay
// as given.
QLabel* whiteLabel(const QString& text, double size, int weight, double alpha, double spacing, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(uiFont(size, weight, spacing));
  label->setAlignment(Qt::AlignCenter);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, withAlpha(Qt::white, alpha));
  label->setPalette(p);
  return label;
}

}  // namespace

// ---- AuthField -------------------------------------------------------------------------------------------

AuthField::AuthField(QString label, Keyboard keyboard, bool obscure, QWidget* parent)
    : QWidget(parent), label_(std::move(label)) {
  // The line edit is made frameless and transparent because paintEvent draws the box, the outline
  // and the label beneath it.
  edit_ = new QLineEdit(this);
  edit_->setFrame(false);
  // Reads the member, since the label parameter has been moved from by now.
  edit_->setAccessibleName(label_);
  edit_->setFont(uiFont(15, 600));
  Qt::InputMethodHints hints = Qt::ImhNoPredictiveText;  // no autocorrection
  switch (keyboard) {
    case Keyboard::name: break;
    case Keyboard::email: hints |= Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase; break;
    // These hints only guide an input method; hiding the typed characters is up to the echo mode
    // set from obscure.
    case Keyboard::visiblePassword: hints |= Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData; break;
  }
  edit_->setInputMethodHints(hints);
  if (obscure) edit_->setEchoMode(QLineEdit::Password);
  QPalette p = edit_->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, Qt::white);  // also the cursor's colour
  p.setColor(QPalette::Highlight, withAlpha(Qt::white, 0.35));
  p.setColor(QPalette::HighlightedText, Qt::white);
  edit_->setPalette(p);
  edit_->setStyleSheet(QStringLiteral("background: transparent; border: none; lineedit-password-character: 8226;"));
  edit_->installEventFilter(this);
  // The label's place depends on whether the field is empty, so a text change must repaint this
  // widget and not just the edit.
  connect(edit_, &QLineEdit::textChanged, this, [this] { update(); });
  auto* layout = new QVBoxLayout(this);
  // The top margin is 7 + 14 = 21 against 14 below, because the box itself starts 7 pixels down;
  // inside the box the text has equal padding.
  layout->setContentsMargins(int(kFieldPadH), int(kLabelRoom + kFieldPadV), int(kFieldPadH), int(kFieldPadV));
  layout->addWidget(edit_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool AuthField::labelFloating() const { return edit_->hasFocus() || !edit_->text().isEmpty(); }

QSize AuthField::sizeHint() const {
  const double line = QFontMetricsF(edit_->font()).height();
  return QSize(int(kColumnWidth), int(std::ceil(kLabelRoom + 2 * kFieldPadV + line)));
}

bool AuthField::eventFilter(QObject* watched, QEvent* event) {
  // Focus changes both the outline and the label, yet the event goes to the edit, so it is watched
  // here and then passed on.
  if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void AuthField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool focused = edit_->hasFocus();
  const double lineWidth = focused ? 1.6 : 1.0;
  const QRectF box = QRectF(0, kLabelRoom, width(), height() - kLabelRoom);
  // A stroke is centred on its path; moving the path in by half the line width, 0.8 when focused,
  // keeps the whole stroke inside the box.
  const QRectF inner = box.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
  QPainterPath shape;
  shape.addRoundedRect(inner, 14, 14);
  // The fill comes before the clip is set, so it runs unbroken under the gap in the outline.
  p.fillPath(shape, withAlpha(Qt::white, 0.14));

  const bool floating = labelFloating();
  const QFont labelFont = uiFont(floating ? kFloatingLabelSize : kLabelSize, 400);
  const double labelWidth = textWidth(labelFont, label_);
  // The saved state keeps the clip to the outline alone; without the restore below, the label
  // would be cut away by its own gap.
  p.save();
  if (floating) {
    // The outline opens where the label crosses it.
    QPainterPath clip;
    clip.addRect(QRectF(rect()));
    QPainterPath gap;
    // Leaves 4 pixels free on either side of the label. The height of 15 reaches past the top edge
    // at y 7, so the stroke there is fully removed.
    gap.addRect(QRectF(kFieldPadH - 4, 0, labelWidth + 8, kLabelRoom * 2 + 1));
    p.setClipPath(clip.subtracted(gap));
  }
  p.setPen(QPen(focused ? QColor(Qt::white) : withAlpha(Qt::white, 0.35), lineWidth));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  p.restore();

  p.setFont(labelFont);
  p.setPen(withAlpha(Qt::white, 0.75));
  if (floating) {
    // Centred in a strip from 0 to 14, the label has its middle at y 7, right on the top edge of
    // the box.
    p.drawText(QRectF(kFieldPadH, 0, labelWidth + 2, kLabelRoom * 2), Qt::AlignLeft | Qt::AlignVCenter, label_);
  } else {
    // The resting label takes the edit's own rectangle and shows through it, as the edit is empty
    // and transparent then.
    p.drawText(QRectF(edit_->geometry()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  }
}

// ---- AuthTextButton --------------------------------------------------------------------------------------

AuthTextButton::AuthTextButton(QString text, bool underlined, QWidget* parent)
    : QAbstractButton(parent), underlined_(underlined) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QFont f = uiFont(13, 700);
  // The underline goes into the widget's font, so sizeHint() and paintEvent() work with the same
  // one.
  f.setUnderline(underlined_);
  setFont(f);
}

QSize AuthTextButton::sizeHint() const {
  // Leaves 12 pixels on each side of the text, rounded up so that a fractional width does not clip
  // the last letter.
  return QSize(int(std::ceil(textWidth(font(), text()))) + 24, 40);
}

void AuthTextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hasFocus() || underMouse()) {
    // Focus gives a stronger tint than hovering and wins when both apply. The tint is 32 pixels
    // tall within the 40 of the button.
    paintRoundedBox(p, QRectF(rect()).adjusted(2, 4, -2, -4), 18, withAlpha(Qt::white, hasFocus() ? 0.14 : 0.08),
                    Qt::transparent, 0);
  }
  p.setFont(font());
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- AuthMainButton --------------------------------------------------------------------------------------

AuthMainButton::AuthMainButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(46);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Changes the look only; refresh() is what disables the button and sets its caption.
void AuthMainButton::setBusy(bool busy) {
  busy_ = busy;
  update();
}

QColor AuthMainButton::fillColor() const { return busy_ ? withAlpha(Qt::white, 0.5) : QColor(Qt::white); }

void AuthMainButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  // Half the height makes a capsule: 23 at the fixed height of 46.
  paintRoundedBox(p, r, std::min(99.0, r.height() / 2), fillColor(), Qt::transparent, 0);
  // The focus ring is 2 pixels wide, in the text colour because white would not show on the white
  // fill. It is left out while busy.
  if (hasFocus() && !busy_) paintRoundedBox(p, r.adjusted(1, 1, -1, -1), r.height() / 2, Qt::transparent, kButtonText, 2);
  p.setFont(uiFont(15, 900));
  p.setPen(kButtonText);
  p.drawText(r, Qt::AlignCenter, text());
}

// ---- AuthScreen ------------------------------------------------------------------------------------------

AuthScreen::AuthScreen(AuthService& service, QWidget* parent) : QWidget(parent), auth(service) {
  setObjectName(QStringLiteral("AuthScreen"));
  applyTheme(this, lvThemeData(true));  // dark, whatever the studio's setting

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's size, so the stretches below can centre the form in a tall
  // window, while a short one scrolls.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 3px; min-height: 24px; }"
      "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
      "{ background: none; height: 0; }"));
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(new PurpleGlassBackdrop(scroll, this));

  auto* page = new QWidget();
  page->setAutoFillBackground(false);
  scroll->setWidget(page);
  auto* pageRows = new QVBoxLayout(page);
  pageRows->setContentsMargins(28, 20, 28, 20);
  pageRows->addStretch(1);
  auto* centreRow = new QHBoxLayout();
  pageRows->addLayout(centreRow);
  pageRows->addStretch(1);
  auto* column = new QWidget(page);
  column->setMaximumWidth(int(kColumnWidth));
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  centreRow->addStretch(1);
  // The factor of 100 against 1 on each side gives the column nearly all the width until it
  // reaches its maximum. A page 400 wide leaves 344 inside the margins: the column takes 320 and
  // 12 remain on each side.
  centreRow->addWidget(column, 100);
  centreRow->addStretch(1);

  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* logo = new LogoTile(78, column);
  logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  col->addWidget(logo, 0, Qt::AlignHCenter);
  col->addSpacing(12);
  col->addWidget(whiteLabel(QStringLiteral("Lumenvale"), 28, 900, 1.0, -0.5, column));
  col->addSpacing(2);
  col->addWidget(whiteLabel(kTagline, 13, 700, 0.85, 0, column));
  // Each field brings 7 pixels of label room above its box, so the spacing is 22 - 7 = 15 for a
  // visible gap of 22. The gaps of 10 between fields are reduced to 3 in the same way.
  col->addSpacing(int(22 - kLabelRoom));

  // The name field and the gap after it share a block, so hiding the block in sign-in mode closes
  // up the space as well.
  nameBlock_ = new QWidget(column);
  auto* nameRows = new QVBoxLayout(nameBlock_);
  nameRows->setContentsMargins(0, 0, 0, 0);
  nameRows->setSpacing(0);
  name_ = new AuthField(QStringLiteral("Your name"), AuthField::Keyboard::name, false, nameBlock_);
  nameRows->addWidget(name_);
  nameRows->addSpacing(int(10 - kLabelRoom));
  col->addWidget(nameBlock_);

  email_ = new AuthField(QStringLiteral("Email"), AuthField::Keyboard::email, false, column);
  col->addWidget(email_);
  col->addSpacing(int(10 - kLabelRoom));
  password_ = new AuthField(QStringLiteral("Password"), AuthField::Keyboard::visiblePassword, true, column);
  col->addWidget(password_);

  errorBlock_ = new QWidget(column);
  auto* errorRows = new QVBoxLayout(errorBlock_);
  // The gap above the message belongs to the block and disappears with it when there is no error.
  errorRows->setContentsMargins(0, 10, 0, 0);
  errorLabel_ = new QLabel(errorBlock_);
  errorLabel_->setObjectName(QStringLiteral("authError"));
  errorLabel_->setAlignment(Qt::AlignCenter);
  errorLabel_->setWordWrap(true);
  errorLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  errorLabel_->setFont(uiFont(12.5, 700));
  QPalette ep = errorLabel_->palette();
  ep.setColor(QPalette::WindowText, kErrorColor);
  errorLabel_->setPalette(ep);
  errorRows->addWidget(errorLabel_);
  col->addWidget(errorBlock_);

  col->addSpacing(14);
  main_ = new AuthMainButton(column);
  col->addWidget(main_);
  col->addSpacing(4);
  auto* links = new QHBoxLayout();
  links->setContentsMargins(0, 0, 0, 0);
  // The caption depends on the mode and is filled in by refresh() at the end of the constructor.
  switch_ = new AuthTextButton(QString(), false, column);
  forgot_ = new AuthTextButton(QStringLiteral("Forgot password?"), false, column);
  links->addWidget(switch_);
  links->addStretch(1);
  links->addWidget(forgot_);
  col->addLayout(links);
  col->addSpacing(14);
  guest_ = new AuthTextButton(QStringLiteral("Continue as guest"), true, column);
  col->addWidget(guest_, 0, Qt::AlignHCenter);
  // The column is only as tall as its content: nothing in it grows, and any slack stays below it.
  for (QWidget* w : {static_cast<QWidget*>(nameBlock_), errorBlock_, static_cast<QWidget*>(main_), static_cast<QWidget*>(switch_),
                     static_cast<QWidget*>(forgot_), static_cast<QWidget*>(guest_)}) {
    w->setSizePolicy(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  }
  col->addStretch(1);

  connect(main_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) _submit();
  });
  // Enter submits the form as the main button does: from the password field always, from the others once the
  // e-mail and the password are both there (before that it moves on to the next field).
  auto enterIn = [this](AuthField* field, AuthField* next) {
    connect(field->edit(), &QLineEdit::returnPressed, this, [this, next] {
      // The fields stay editable during a request, so Enter can still arrive here and must be
      // ignored, or a second request would start.
      if (busy_) return;
      // Spaces alone do not count as an e-mail, but they do count as a password; _submit() tests
      // the same way.
      const bool filled = !email_->edit()->text().trimmed().isEmpty() && !password_->edit()->text().isEmpty();
      // Without a next field, as for the password, the form is submitted even when incomplete, so
      // that _submit() can show what is missing.
      if (filled || !next) {
        _submit();
      } else {
        next->edit()->setFocus(Qt::TabFocusReason);
      }
    });
  };
  enterIn(name_, email_);
  enterIn(email_, password_);
  enterIn(password_, nullptr);
  connect(switch_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) switchMode();
  });
  connect(forgot_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) _reset();
  });
  connect(guest_, &QAbstractButton::clicked, this, [this] {
    if (busy_) return;
    // The action captures the service and not the screen, so it does not touch the screen if that
    // is destroyed during the wait. The service has to outlive the call.
    AuthService* service = &auth;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    _run([service]() -> QCoro::Task<void> { co_await service->continueAsGuest(); });
  });
  refresh();
}

// Sets everything that depends on the state in one pass, so it can be called at any time after
// construction and as often as needed.
void AuthScreen::refresh() {
  nameBlock_->setVisible(createMode_);
  errorBlock_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  main_->setBusy(busy_);
  main_->setText(busy_ ? QStringLiteral("Please wait…")
                       : (createMode_ ? QStringLiteral("Create account") : QStringLiteral("Sign in")));
  switch_->setText(createMode_ ? QStringLiteral("I have an account") : QStringLiteral("Create account"));
  // The two captions differ in width and sizeHint() measures the text, so the row of links has to
  // be laid out again.
  switch_->updateGeometry();
  forgot_->setVisible(!createMode_);
  // While busy no button reacts; the fields stay editable.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(main_), static_cast<QAbstractButton*>(switch_),
                             static_cast<QAbstractButton*>(forgot_), static_cast<QAbstractButton*>(guest_)}) {
    b->setEnabled(!busy_);
  }
  update();
}

// Drops the old message, which belonged to the other mode, but leaves the typed text, so an e-mail
// entered for signing in is still there for a new account.
void AuthScreen::switchMode() {
  createMode_ = !createMode_;
  error_.reset();
  refresh();
}

// Checks the fields before anything is sent; a missing one shows a message without the screen
// turning busy. Trimming serves the emptiness test only, and the service receives the e-mail as
// typed.
void AuthScreen::_submit() {
  const QString email = email_->edit()->text();
  const QString password = password_->edit()->text();
  if (email.trimmed().isEmpty() || password.isEmpty()) {
    error_ = kMissingFields;
    refresh();
    return;
  }
  AuthService* service = &auth;
  if (createMode_) {
    const QString name = name_->edit()->text();
    // The strings are captured by value, because the fields can be edited, or be gone, while the
    // request is under way.
    _run([service, email, name, password]() -> QCoro::Task<void> { co_await service->signUp(email, name, password); });
  } else {
    _run([service, email, password]() -> QCoro::Task<void> { co_await service->signIn(email, password); });
  }
}

// Needs only the e-mail. Its check works as in _submit(), with a message of its own.
void AuthScreen::_reset() {
  const QString email = email_->edit()->text();
  if (email.trimmed().isEmpty()) {
    error_ = kMissingEmailForReset;
    refresh();
    return;
  }
  AuthService* service = &auth;
  // Unlike the other actions, this one uses the screen after its wait, so it holds a guarded
  // pointer that turns null when the screen is destroyed.
  QPointer<AuthScreen> self(this);
  _run([service, email, self]() -> QCoro::Task<void> {
    // A failure here throws past the snack bar and ends up in _run(), which shows it as the error
    // text.
    co_await service->sendPasswordReset(email);
    if (!self) co_return;
    if (OverlayHost* host = OverlayHost::of(self)) host->showSnackBar({kResetSent, 4000});
  });
}

// Runs one service call with the screen marked busy. It does not test busy_ itself; the handlers
// that lead here do so first. The action is taken by value because a lambda coroutine reads its
// captures from the lambda object, which must live until the wait is over; as a parameter it is
// kept in this coroutine's frame.
QCoro::Task<void> AuthScreen::_run(std::function<QCoro::Task<void>()> action) {
  QPointer<AuthScreen> self(this);
  busy_ = true;
  error_.reset();
  // Shows the busy state and clears the last error before the action starts.
  refresh();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    // The exception is only stored here, since error_ may not be written until the check below has
    // shown that the screen still exists.
    failure = std::current_exception();
  }
  if (!self) co_return;  // the gate has replaced the screen
  if (failure) error_ = AuthService::message(failure);
  // Reached after success and failure alike, so the buttons come back in both cases.
  busy_ = false;
  refresh();
}

}  // namespace app
