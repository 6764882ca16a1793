#include "app/ui/kit/overlay.h"
#include <QCoro/QCoroTimer>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QFontMetricsF>
#include <cmath>
#include <QVBoxLayout>

#include "app/ui/kit/buttons.h"
#include "app/ui/kit/focus_order.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

// A dialog box painted in the theme's surface colours: a title, the body as selectable text and a row of
// buttons. It is as tall as its whole text for the width it gets; when the window is too short for that, the
// body scrolls and the title and buttons stay in view.
class DialogBox : public QWidget {
 public:
  static constexpr int kSide = 24, kTop = 22, kBottom = 14, kGap = 12;
  static constexpr int kMinWidth = 280, kMaxWidth = 560;

  explicit DialogBox(QWidget* parent) : QWidget(parent) {}

  void setParts(QLabel* title, QLabel* body, QScrollArea* bodyScroll, QWidget* buttons) {
    title_ = title;
    body_ = body;
    bodyScroll_ = bodyScroll;
    buttons_ = buttons;
  }

  // Wide enough for the longest paragraph on one line, within the usual dialog widths.
  QSize sizeHint() const override {
    double natural = 0;
    for (QLabel* label : {title_, body_}) {
      if (!label) continue;
      const QFontMetricsF fm(label->font());
      for (const QString& line : label->text().split('\n')) natural = std::max(natural, fm.horizontalAdvance(line));
    }
    if (buttons_) natural = std::max(natural, double(buttons_->sizeHint().width()));
    const int w = std::clamp(int(std::ceil(natural)) + 2 * kSide + 2, kMinWidth, kMaxWidth);
    return QSize(w, heightForWidth(w));
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int inner = std::max(1, width - 2 * kSide);
    int h = kTop + kBottom;
    if (title_) h += title_->heightForWidth(inner) + kGap;
    if (body_) h += body_->heightForWidth(inner) + kGap;
    if (buttons_) h += buttons_->sizeHint().height();
    return h;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int inner = std::max(1, width() - 2 * kSide);
    int y = kTop;
    if (title_) {
      const int th = title_->heightForWidth(inner);
      title_->setGeometry(kSide, y, inner, th);
      y += th + kGap;
    }
    const int bh = buttons_ ? buttons_->sizeHint().height() : 0;
    if (bodyScroll_) {
      const int room = std::max(0, height() - kBottom - bh - kGap - y);
      // A scroll bar only when the body does not fit. Once shown, a scroll bar narrows the body, which then
      // wraps onto more lines and keeps it: a one-line body showed half a line and a squeezed scroll bar.
      const bool fits = !body_ || body_->heightForWidth(inner) <= room;
      bodyScroll_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
      bodyScroll_->setGeometry(kSide, y, inner, room);
      y += room + kGap;
    }
    if (buttons_) buttons_->setGeometry(kSide, y, inner, bh);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const LvPalette& pal = LvPalette::of(this);
    paintRoundedBox(p, QRectF(rect()), 24, pal.isDark ? argb(0xFF23263A) : argb(0xFFFFFFFF), pal.border, 1);
  }

 private:
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QScrollArea* bodyScroll_ = nullptr;
  QWidget* buttons_ = nullptr;
};

constexpr const char* kSnackFloorProperty = "lvSnackBarFloor";
constexpr int kSnackGap = 12;  // between a snack bar and what it keeps above

class SnackBar : public QWidget {
 public:
  SnackBar(QWidget* parent, const SnackBarSpec& spec, std::function<void()> onAction, std::function<void()> onDismiss)
      : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    auto* text = new QLabel(spec.text, this);
    text->setObjectName("snackText");
    text->setAccessibleName(spec.text);  // read as shown: an "&" in a path is no mnemonic
    text->setTextFormat(Qt::PlainText);  // paths and servers' words, never markup to render
    text->setWordWrap(true);
    text->setFont(asWritten(uiFont(14, 500)));  // notices carry paths
    text->setStyleSheet("color: #F3EFF7");
    row->addWidget(text, 1);
    if (spec.actionLabel) {
      auto* action = new QPushButton(*spec.actionLabel, this);
      action->setObjectName("snackAction");
      action->setFlat(true);
      action->setFont(uiFont(14, 700));
      action->setStyleSheet("color: #C0C1FF; border: none; padding: 6px 10px");
      action->setCursor(Qt::PointingHandCursor);
      QObject::connect(action, &QPushButton::clicked, this, [onAction] { onAction(); });
      row->addWidget(action);
    }
    if (spec.persistent) {
      // It does not leave by itself: a close mark lets it go.
      auto* close = new IconActionButton(Icons::close, QStringLiteral("Dismiss"), 20, 36, this);
      close->setObjectName("snackDismiss");
      close->setColor(QColor(0xF3, 0xEF, 0xF7, 0xB3));
      close->setCursor(Qt::PointingHandCursor);
      QObject::connect(close, &QAbstractButton::clicked, this, [onDismiss] { onDismiss(); });
      row->addWidget(close);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintRoundedBox(p, QRectF(rect()), 10, argb(0xFF303036), Qt::transparent, 0);
  }
};

}  // namespace

// ---- OverlayEntry ----------------------------------------------------------------------------------------

OverlayEntry::OverlayEntry(QWidget* host, Kind kind, QWidget* content, bool dismissible, bool fullHeight,
                           std::function<void(QVariant)> onClosed, int maxWidth)
    : QWidget(host),
      kind_(kind),
      content_(content),
      dismissible_(dismissible),
      fullHeight_(fullHeight),
      maxWidth_(maxWidth),
      onClosed_(std::move(onClosed)) {
  setFocusPolicy(Qt::StrongFocus);
  content->setParent(this);
  content->show();
}

void OverlayEntry::relayout() {
  setGeometry(parentWidget()->rect());
  if (!content_) return;
  const QRect area = rect();
  if (kind_ == Kind::sheet) {
    const int maxH = fullHeight_ ? area.height() : int(area.height() * 0.9);
    const int w = maxWidth_ > 0 ? std::min(area.width(), maxWidth_) : area.width();
    int h = content_->hasHeightForWidth() ? content_->heightForWidth(w)
                                          : std::max(content_->sizeHint().height(), content_->minimumHeight());
    if (fullHeight_) h = maxH;
    h = std::clamp(h, 0, maxH);
    content_->setGeometry((area.width() - w) / 2, area.height() - h, w, h);
  } else {
    // As wide as the content asks (at least 280), as tall as its whole text for that width; the window's
    // margins of 24 limit both.
    content_->ensurePolished();
    const QSize hint = content_->sizeHint();
    const int w = std::min(std::max(hint.width(), 280), std::max(280, area.width() - 48));
    const int h = std::min(content_->hasHeightForWidth() ? content_->heightForWidth(w) : hint.height(),
                           std::max(0, area.height() - 48));
    content_->setGeometry((area.width() - w) / 2, (area.height() - h) / 2, w, h);
  }
}

void OverlayEntry::close(QVariant result) {
  if (closing_) return;
  closing_ = true;
  hide();
  auto callback = std::move(onClosed_);
  emit closed(result);
  auto* host = qobject_cast<OverlayHost*>(parentWidget());
  // What lay behind takes input again before the callback runs: it may open what follows from there.
  if (host) {
    host->updateInert();
    host->updateInputMask();
  }
  // Focus goes back to the control that opened the entry, unless the callback opened another one.
  QPointer<QWidget> opener = opener_;
  const bool hadFocus = openerHadFocus_;
  if (callback) callback(result);
  OverlayEntry* top = host ? host->topEntry() : nullptr;
  const bool focusElsewhere = top && top->isAncestorOf(host->window()->focusWidget());
  if (!focusElsewhere && (!top || (opener && top->isAncestorOf(opener)))) {
    if (opener && opener->isVisible() && opener->isEnabled()) {
      opener->setFocus(hadFocus ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
    } else if (top) {
      top->setFocus(Qt::OtherFocusReason);
    }
  }
  deleteLater();
}

bool OverlayEntry::focusNextPrevChild(bool next) {
  // The entry's controls in focus-chain order: those Tab can reach.
  QList<QWidget*> chain;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        !w->focusProxy()) {
      chain << w;
    }
  }
  if (chain.isEmpty()) {
    setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  QWidget* current = window()->focusWidget();
  while (current && current->focusProxy()) current = current->focusProxy();
  const qsizetype at = chain.indexOf(current);
  qsizetype to;
  if (at < 0) {
    to = next ? 0 : chain.size() - 1;
  } else {
    to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
  }
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void OverlayEntry::mousePressEvent(QMouseEvent* event) {
  // Presses on the content never reach here; this is the barrier.
  if (dismissible_ && content_ && !content_->geometry().contains(event->position().toPoint())) close();
  event->accept();
}

void OverlayEntry::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 138));
}

bool OverlayEntry::escape() {
  if (cancel_) {
    auto cancel = cancel_;  // it may close the entry
    cancel();
  } else if (dismissible_) {
    close();
  }
  return true;
}

void OverlayEntry::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    escape();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- OverlayHost -----------------------------------------------------------------------------------------

// Watches the whole application for where the next sheet comes from: the widget a mouse press lands on, and
// stock buttons pressed without a mouse (a screen reader's press), which only say so by their pressed signal.
class OpenerWatch : public QObject {
 public:
  explicit OpenerWatch(OverlayHost* host) : QObject(host), host_(host) { qApp->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
      // Seen first where it lands, then on its way up: the first sight counts.
      const auto stamp = static_cast<QInputEvent*>(event)->timestamp();
      if (event == lastEvent_ && stamp == lastStamp_) return false;
      lastEvent_ = event;
      lastStamp_ = stamp;
      auto* w = static_cast<QWidget*>(watched);
      if (w->window() == host_->window()) {
        while (w && !(w->focusPolicy() & Qt::TabFocus) && w != host_->parentWidget()) w = w->parentWidget();
        host_->notePress(w);
      }
    } else if (event->type() == QEvent::Polish) {
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (button && !button->property("lvOpenerWatched").toBool()) {
        button->setProperty("lvOpenerWatched", true);
        QPointer<QAbstractButton> b(button);
        QPointer<OverlayHost> host(host_);
        connect(button, &QAbstractButton::pressed, this, [host, b] {
          if (host && b) host->notePress(b);
        });
      }
    }
    return false;
  }

 private:
  OverlayHost* host_;
  const QEvent* lastEvent_ = nullptr;
  quint64 lastStamp_ = 0;
};


OverlayHost::OverlayHost(QWidget* root) : QWidget(root) {
  setObjectName("lvOverlayHost");
  setAttribute(Qt::WA_NoSystemBackground);
  root->installEventFilter(this);
  // Tab follows the screen's views as they read, and each sheet's controls likewise.
  keepTabOrder(root);
  watchWindow();
  // The widget a press lands on is where a sheet opened by that press came from.
  new OpenerWatch(this);
  snackTimer_.setSingleShot(true);
  connect(&snackTimer_, &QTimer::timeout, this, &OverlayHost::hideCurrentSnackBar);
  relayout();
  updateInputMask();
  raise();
  show();
}

OverlayHost* OverlayHost::install(QWidget* root) {
  if (auto* existing = root->findChild<OverlayHost*>("lvOverlayHost", Qt::FindDirectChildrenOnly)) return existing;
  return new OverlayHost(root);
}

OverlayHost* OverlayHost::of(const QWidget* widget) {
  // The nearest ancestor (or the window) that carries a host.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = w->findChild<OverlayHost*>("lvOverlayHost", Qt::FindDirectChildrenOnly)) return host;
  }
  return nullptr;
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    if (event->type() == QEvent::Resize) relayout();
    raise();
    if (event->type() == QEvent::ChildAdded) {
      // A screen put in while an entry is open is behind it.
      if (topEntry()) QTimer::singleShot(0, this, [this] { updateInert(); });
    }
  }
  if (watched == parent() && event->type() == QEvent::ParentChange) watchWindow();
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // A floor bar moved with the layout: the snack bar follows.
      if (snack_ && watched != parent() && watched->property(kSnackFloorProperty).toBool()) {
        placeSnackBar();
        updateInputMask();
      }
      break;
    default:
      break;
  }
  if (watched == watchedWindow_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Escape that no control took: the top entry's, else the snack bar's.
    if (OverlayEntry* top = topEntry()) return top->escape();
    if (snack_) {
      hideCurrentSnackBar();
      return true;
    }
  }
  return false;
}

void OverlayHost::notePress(QWidget* widget) {
  lastPressed_ = widget;
  lastPressedAt_.start();
}

void OverlayHost::watchWindow() {
  QWidget* w = window();
  if (w == watchedWindow_) return;
  // The root stays watched whatever window it is in: its resizes lay the host out.
  if (watchedWindow_ && watchedWindow_ != parentWidget()) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = w;
  if (w && w != parentWidget()) w->installEventFilter(this);
}

void OverlayHost::keepSnackBarsAbove(QWidget* bar) {
  if (bar) bar->setProperty(kSnackFloorProperty, true);
}

void OverlayHost::relayout() {
  setGeometry(parentWidget()->rect());
  for (OverlayEntry* e : entries()) e->relayout();
  placeSnackBar();
}

void OverlayHost::placeSnackBar() {
  if (!snack_) return;
  // Above the highest shown floor bar (the dock), else near the window's bottom edge.
  int bottom = height() - 16;
  for (QWidget* floor : parentWidget()->findChildren<QWidget*>()) {
    if (!floor->property(kSnackFloorProperty).toBool()) continue;
    if (!floor->property("lvSnackFloorWatched").toBool()) {
      floor->setProperty("lvSnackFloorWatched", true);
      floor->installEventFilter(this);
    }
    if (!floor->isVisible()) continue;
    const int top = floor->mapTo(parentWidget(), QPoint(0, 0)).y();
    if (top > 0 && top - kSnackGap < bottom) bottom = top - kSnackGap;
  }
  const int w = std::min(width() - 32, 560);
  const int h = snack_->heightForWidth(w) > 0 ? snack_->heightForWidth(w) : snack_->sizeHint().height();
  QRect place((width() - w) / 2, std::max(0, bottom - h), w, h);
  // Never over the open sheet or dialog, whose controls it would hide and whose clicks it would take: below
  // it when there is room above the floor, else above it, else along the window's top edge (over a dialog's
  // title at worst, never its actions).
  if (OverlayEntry* top = topEntry(); top && top->content() && top->content()->isVisible()) {
    const QRect box(top->content()->mapTo(this, QPoint(0, 0)), top->content()->size());
    if (place.intersects(box.adjusted(0, -kSnackGap, 0, kSnackGap))) {
      if (box.bottom() + 1 + kSnackGap + h <= bottom) {
        place.moveTop(box.bottom() + 1 + kSnackGap);
      } else if (box.top() - kSnackGap - h >= 0) {
        place.moveTop(box.top() - kSnackGap - h);
      } else {
        place.moveTop(std::min(kSnackGap, std::max(0, box.top() - h)));
      }
    }
  }
  snack_->setGeometry(place);
}

void OverlayHost::updateInert() {
  OverlayEntry* top = topEntry();
  for (QObject* o : parentWidget()->children()) {
    if (o == this || !o->isWidgetType()) continue;
    setInert(static_cast<QWidget*>(o), top != nullptr);
  }
  for (QObject* o : children()) {
    if (auto* e = qobject_cast<OverlayEntry*>(o)) setInert(e, top && e != top);
  }
}

QWidget* OverlayHost::openerNow() const {
  // The control whose action runs now, else the one just pressed with the pointer, else the focused one.
  QWidget* opener = activatingControl();
  if (!opener && lastPressed_ && lastPressedAt_.isValid() && lastPressedAt_.elapsed() < 2000) opener = lastPressed_;
  if (!opener) opener = window()->focusWidget();
  QWidget* root = parentWidget();
  if (!opener || !(root == opener || root->isAncestorOf(opener))) return nullptr;
  // Opened from an entry that is closing: focus goes back where that one's would have gone.
  for (QWidget* w = opener; w && w != root; w = w->parentWidget()) {
    if (auto* e = qobject_cast<OverlayEntry*>(w)) return e->isClosing() ? e->opener() : opener;
  }
  return opener;
}

void OverlayHost::updateInputMask() {
  // Without a modal entry the host lets input through, except over a snack bar.
  const bool modal = topEntry() != nullptr;
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  if (modal) {
    placeSnackBar();  // clear of the entry that opened or came to the top
    clearMask();
  } else if (snack_) {
    placeSnackBar();
    setMask(QRegion(snack_->geometry()));
  } else {
    clearMask();
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }
  raise();
}

QList<OverlayEntry*> OverlayHost::entries() const {
  QList<OverlayEntry*> list;
  for (QObject* o : children()) {
    if (auto* e = qobject_cast<OverlayEntry*>(o); e && !e->isClosing()) list << e;
  }
  return list;
}

OverlayEntry* OverlayHost::topEntry() const {
  const auto list = entries();
  return list.isEmpty() ? nullptr : list.last();
}

OverlayEntry* OverlayHost::push(OverlayEntry* entry) {
  watchWindow();
  entry->opener_ = openerNow();
  entry->openerHadFocus_ = entry->opener_ && entry->opener_->hasFocus();
  // To assistive technology the entry is a dialog named as its content is.
  makeAccessible(entry, QAccessible::Dialog, entry->content() ? entry->content()->accessibleName() : QString());
  entry->relayout();
  entry->show();
  entry->raise();
  if (snack_) snack_->raise();
  // Focus moves in first, then what lies behind turns inert.
  entry->setFocus(Qt::OtherFocusReason);
  updateInert();
  updateInputMask();
  return entry;
}

OverlayEntry* OverlayHost::showBottomSheet(QWidget* content, SheetOptions options) {
  return push(new OverlayEntry(this, OverlayEntry::Kind::sheet, content, options.dismissible, options.fullHeight,
                               std::move(options.onClosed), options.maxWidth));
}

OverlayEntry* OverlayHost::showDialogContent(QWidget* content, bool barrierDismissible,
                                             std::function<void(QVariant)> onClosed) {
  return push(new OverlayEntry(this, OverlayEntry::Kind::dialog, content, barrierDismissible, false,
                               std::move(onClosed)));
}

OverlayEntry* OverlayHost::showDialog(DialogSpec spec) {
  auto* box = new DialogBox(nullptr);
  box->setObjectName("dialogBox");
  const LvPalette& pal = LvPalette::of(this);
  QLabel* title = nullptr;
  if (!spec.title.isEmpty()) {
    title = new QLabel(spec.title, box);
    title->setObjectName("dialogTitle");
    title->setAccessibleName(spec.title);
    title->setTextFormat(Qt::PlainText);
    title->setFont(uiFont(20, 800));
    title->setStyleSheet(QString("color: %1").arg(pal.text.name()));
    title->setWordWrap(true);
  }
  auto* bodyScroll = new QScrollArea(box);
  bodyScroll->setWidgetResizable(true);
  bodyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QLabel(spec.body);
  body->setObjectName("dialogBody");
  body->setAccessibleName(spec.body);
  // Plain text: a body may carry words from a server or a file name, never markup to render.
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body->setFont(asWritten(uiFont(14, 400)));  // a body may name a path the user types elsewhere
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Its height comes from its width: the label's minimum size hint (its text at its narrowest, several lines
  // tall) is not the least height it needs.
  body->setMinimumHeight(1);
  body->setStyleSheet(QString("color: %1; background: transparent").arg(pal.muted.name()));
  bodyScroll->setWidget(body);
  makeSeeThrough(bodyScroll);
  auto* buttons = new QWidget(box);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  // The buttons exist before the box is shown, so the first layout already counts them.
  auto entryRef = std::make_shared<QPointer<OverlayEntry>>();
  for (const DialogAction& action : spec.actions) {
    auto* button = new QPushButton(action.label, buttons);
    button->setFlat(true);
    button->setFont(uiFont(14, 700));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("color: %1; border: none; padding: 8px 12px").arg(pal.accent.name()));
    connect(button, &QPushButton::clicked, box, [entryRef, action] {
      if (*entryRef) (*entryRef)->close(action.result);
      if (action.onTap) action.onTap();
    });
    row->addWidget(button);
  }
  box->setParts(title, body, bodyScroll, buttons);
  if (title) box->setAccessibleName(spec.title);
  OverlayEntry* entry = showDialogContent(box, spec.barrierDismissible, std::move(spec.onClosed));
  *entryRef = entry;
  entry->relayout();
  return entry;
}

void OverlayHost::showSnackBar(SnackBarSpec spec) {
  if (spec.persistent) {
    // A newer persistent notice makes an older one stale, shown or waiting: it takes that one's place at once.
    std::erase_if(snackQueue_, [](const SnackBarSpec& queued) { return queued.persistent; });
    if (snack_ && snackPersistent_) {
      snackQueue_.push_front(std::move(spec));
      hideCurrentSnackBar();
      return;
    }
  }
  snackQueue_.push_back(std::move(spec));
  if (!snack_) {
    nextSnackBar();
  } else if (snackPersistent_ && !snackTimer_.isActive()) {
    // Someone waits behind a persistent bar: it leaves once it has been on screen for its display time.
    snackTimer_.start(std::max<qint64>(0, snackDurationMs_ - snackShown_.elapsed()));
  }
}

void OverlayHost::hideCurrentSnackBar() {
  snackTimer_.stop();
  if (snack_) {
    snack_->hide();
    snack_->deleteLater();
    snack_ = nullptr;
  }
  snackPersistent_ = false;
  nextSnackBar();
}

void OverlayHost::nextSnackBar() {
  if (snack_ || snackQueue_.empty()) {
    updateInputMask();
    return;
  }
  SnackBarSpec spec = std::move(snackQueue_.front());
  snackQueue_.pop_front();
  auto onAction = spec.onAction;
  QPointer<OverlayHost> self(this);
  // The bar's own hide: a press that lands after a newer bar took its place leaves the newer one alone.
  auto shown = std::make_shared<QPointer<QWidget>>();
  auto hideShown = [self, shown] {
    QTimer::singleShot(0, self, [self, shown] {
      if (self && *shown && self->snack_ == *shown) self->hideCurrentSnackBar();
    });
  };
  snack_ = new SnackBar(this, spec, [hideShown, onAction] {
    hideShown();
    if (onAction) onAction();
  }, hideShown);
  *shown = snack_;
  snackPersistent_ = spec.persistent;
  snackDurationMs_ = std::max(0, spec.durationMs);
  snackShown_.start();
  snack_->show();
  snack_->raise();
  relayout();
  updateInputMask();
  // A persistent bar leaves by its own timer only when another waits behind it.
  if (!spec.persistent || !snackQueue_.empty()) snackTimer_.start(snackDurationMs_);
}

QCoro::Task<void> showMessageDialog(QWidget* context, QString title, QString message) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) co_return;
  auto closed = std::make_shared<bool>(false);
  DialogSpec spec;
  spec.title = std::move(title);
  spec.body = std::move(message);
  spec.actions.push_back(DialogAction{QStringLiteral("OK"), {}, {}});
  spec.onClosed = [closed](QVariant) { *closed = true; };
  QPointer<OverlayEntry> entry = host->showDialog(std::move(spec));
  while (!*closed && entry) {
    auto waiting = QCoro::sleepFor(std::chrono::milliseconds(50));
    co_await std::move(waiting);
  }
}

}  // namespace app
