#include "app/ui/kit/overlay.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/kit/painting.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

// A dialog box painted in the theme's surface colours.
class DialogBox : public QWidget {
 public:
  explicit DialogBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const LvPalette& pal = LvPalette::of(this);
    paintRoundedBox(p, QRectF(rect()), 24, pal.isDark ? argb(0xFF23263A) : argb(0xFFFFFFFF), pal.border, 1);
  }
};

class SnackBar : public QWidget {
 public:
  SnackBar(QWidget* parent, const SnackBarSpec& spec, std::function<void()> onAction) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    auto* text = new QLabel(spec.text, this);
    text->setObjectName("snackText");
    text->setWordWrap(true);
    text->setFont(uiFont(14, 500));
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
                           std::function<void(QVariant)> onClosed)
    : QWidget(host),
      kind_(kind),
      content_(content),
      dismissible_(dismissible),
      fullHeight_(fullHeight),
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
    int h = content_->hasHeightForWidth() ? content_->heightForWidth(area.width())
                                          : std::max(content_->sizeHint().height(), content_->minimumHeight());
    if (fullHeight_) h = maxH;
    h = std::clamp(h, 0, maxH);
    content_->setGeometry(0, area.height() - h, area.width(), h);
  } else {
    const QSize hint = content_->sizeHint();
    const int w = std::min(std::max(hint.width(), 280), std::max(280, area.width() - 48));
    const int h = std::min(content_->hasHeightForWidth() ? content_->heightForWidth(w) : hint.height(),
                           area.height() - 48);
    content_->setGeometry((area.width() - w) / 2, (area.height() - h) / 2, w, h);
  }
}

void OverlayEntry::close(QVariant result) {
  if (closing_) return;
  closing_ = true;
  hide();
  auto callback = std::move(onClosed_);
  emit closed(result);
  if (callback) callback(result);
  if (auto* host = qobject_cast<OverlayHost*>(parentWidget())) host->updateInputMask();
  deleteLater();
}

void OverlayEntry::mousePressEvent(QMouseEvent* event) {
  // Presses on the content never reach here; this is the barrier.
  if (dismissible_ && content_ && !content_->geometry().contains(event->position().toPoint())) close();
  event->accept();
}

void OverlayEntry::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && dismissible_) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- OverlayHost -----------------------------------------------------------------------------------------

OverlayHost::OverlayHost(QWidget* root) : QWidget(root) {
  setObjectName("lvOverlayHost");
  setAttribute(Qt::WA_NoSystemBackground);
  root->installEventFilter(this);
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
  }
  return false;
}

void OverlayHost::relayout() {
  setGeometry(parentWidget()->rect());
  for (OverlayEntry* e : entries()) e->relayout();
  if (snack_) {
    const int w = std::min(width() - 32, 560);
    const int h = snack_->heightForWidth(w) > 0 ? snack_->heightForWidth(w) : snack_->sizeHint().height();
    snack_->setGeometry((width() - w) / 2, height() - h - 16, w, h);
  }
}

void OverlayHost::updateInputMask() {
  // Without a modal entry the host lets input through, except over a snack bar.
  const bool modal = topEntry() != nullptr;
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  if (modal) {
    clearMask();
  } else if (snack_) {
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
  entry->relayout();
  entry->show();
  entry->raise();
  if (snack_) snack_->raise();
  entry->setFocus();
  updateInputMask();
  return entry;
}

OverlayEntry* OverlayHost::showBottomSheet(QWidget* content, SheetOptions options) {
  return push(new OverlayEntry(this, OverlayEntry::Kind::sheet, content, options.dismissible, options.fullHeight,
                               std::move(options.onClosed)));
}

OverlayEntry* OverlayHost::showDialogContent(QWidget* content, bool barrierDismissible,
                                             std::function<void(QVariant)> onClosed) {
  return push(new OverlayEntry(this, OverlayEntry::Kind::dialog, content, barrierDismissible, false,
                               std::move(onClosed)));
}

OverlayEntry* OverlayHost::showDialog(DialogSpec spec) {
  auto* box = new DialogBox(nullptr);
  const LvPalette& pal = LvPalette::of(this);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(24, 22, 24, 14);
  col->setSpacing(12);
  if (!spec.title.isEmpty()) {
    auto* title = new QLabel(spec.title, box);
    title->setObjectName("dialogTitle");
    title->setFont(uiFont(20, 800));
    title->setStyleSheet(QString("color: %1").arg(pal.text.name()));
    title->setWordWrap(true);
    col->addWidget(title);
  }
  auto* body = new QLabel(spec.body, box);
  body->setObjectName("dialogBody");
  body->setWordWrap(true);
  body->setFont(uiFont(14, 400));
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setStyleSheet(QString("color: %1").arg(pal.muted.name()));
  col->addWidget(body);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  col->addLayout(row);
  OverlayEntry* entry = showDialogContent(box, spec.barrierDismissible, std::move(spec.onClosed));
  for (const DialogAction& action : spec.actions) {
    auto* button = new QPushButton(action.label, box);
    button->setFlat(true);
    button->setFont(uiFont(14, 700));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("color: %1; border: none; padding: 8px 12px").arg(pal.accent.name()));
    QPointer<OverlayEntry> guard(entry);
    connect(button, &QPushButton::clicked, entry, [guard, action] {
      if (guard) guard->close(action.result);
      if (action.onTap) action.onTap();
    });
    row->addWidget(button);
  }
  entry->relayout();
  return entry;
}

void OverlayHost::showSnackBar(SnackBarSpec spec) {
  snackQueue_.push_back(std::move(spec));
  if (!snack_) nextSnackBar();
}

void OverlayHost::hideCurrentSnackBar() {
  snackTimer_.stop();
  if (snack_) {
    snack_->hide();
    snack_->deleteLater();
    snack_ = nullptr;
  }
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
  snack_ = new SnackBar(this, spec, [self, onAction] {
    if (self) QTimer::singleShot(0, self, [self] { if (self) self->hideCurrentSnackBar(); });
    if (onAction) onAction();
  });
  snack_->show();
  snack_->raise();
  relayout();
  updateInputMask();
  if (!spec.persistent) snackTimer_.start(std::max(0, spec.durationMs));
}

}  // namespace app
