/*
 * Shows a form for a problem report, sends it through BugReportService and reports the outcome.
 * showBugReportDialog puts the widget into the window's OverlayHost and then hands it the
 * OverlayEntry, through which it closes and asks for a new layout. Three fields, sending_,
 * errorText_ and offerEmail_, hold the state; rebuild() copies them to the widgets and has to run
 * after they change. _send() checks the input, waits for the service, and then either closes with
 * true, which brings up the thanks, or keeps the text and offers mail instead.
 */
#include "app/ui/widgets/bug_report_dialog.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/facilities/facilities.h"
#include "app/facilities/url_launcher.h"
#include "app/services/http_client.h"
#include "app/ui/kit/buttons.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/focus_order.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/text_area.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {
namespace {

// heightForWidth() and resizeEvent() both add up these distances and must stay in step: at the
// height the first returns, the second leaves exactly the content's height for the scroll area.
constexpr int kSide = 24, kTop = 22, kTitleGap = 16, kActionsGap = 20, kBottom = 16;
const QColor kErrorColour = argb(0xFFE53E4D);
constexpr char16_t kMailIcon = 0xe158;  // mail

void colour(QLabel* label, const QColor& c) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, c);
  label->setPalette(p);
}

bool looksLikeEmail(const QString& email) {
  static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  return pattern.match(email).hasMatch();
}

}  // namespace

BugReportDialog::BugReportDialog(std::unique_ptr<BugReportService> service, QWidget* parent)
    : QWidget(parent), service_(std::move(service)) {
  setObjectName(QStringLiteral("BugReportDialog"));
  setAccessibleName(kTitle);
  // Label colours are taken from the parent's palette once, here; paintEvent() looks its colours
  // up anew on each paint.
  const LvPalette& pal = LvPalette::of(parent);

  title_ = new QLabel(kTitle, this);
  title_->setObjectName(QStringLiteral("bugTitle"));
  title_->setFont(uiFont(20, 800));
  colour(title_, pal.text);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  passFocusThrough(scroll_);  // the fields and buttons are the stops; a nameless pane would be read as nothing
  // Has no parent yet; setWidget() below takes ownership once the layout is filled.
  content_ = new QWidget();
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  // 1. The report.
  message_ = new TextArea(TextArea::Params{QStringLiteral("What happened?"),
                                           QStringLiteral("What you did, and what went wrong"), 4, 8,
                                           kMaxMessageLength},
                          content_);
  message_->setObjectName(QStringLiteral("bugMessage"));
  message_->edit()->setInputMethodHints(Qt::ImhMultiLine);
  col->addWidget(message_);
  col->addSpacing(4);
  // 3. The reply address.
  email_ = new TextField(TextField::Params{QStringLiteral("Email (optional, only if you want a reply)"), {}, 0, false,
                                           false, 14},
                         content_);
  email_->setObjectName(QStringLiteral("bugEmail"));
  email_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  email_->edit()->setAccessibleName(QStringLiteral("Email (optional, only if you want a reply)"));
  col->addWidget(email_);
  col->addSpacing(12);
  // 5. What is sent along.
  note_ = new QLabel(noteText(), content_);
  note_->setObjectName(QStringLiteral("bugNote"));
  note_->setWordWrap(true);
  note_->setFont(uiFont(12, 400));
  colour(note_, pal.muted);
  col->addWidget(note_);
  // 6. Why the last try did not work.
  errorGap_ = new QWidget(content_);
  errorGap_->setFixedHeight(10);
  col->addWidget(errorGap_);
  error_ = new QLabel(content_);
  error_->setObjectName(QStringLiteral("bugError"));
  error_->setTextFormat(Qt::PlainText);  // the service's words may come from the server
  error_->setWordWrap(true);
  error_->setFont(uiFont(14, 700));
  colour(error_, kErrorColour);
  col->addWidget(error_);
  // 7. The mail alternative.
  mail_ = new TextActionButton(kSendByEmail, kMailIcon, content_);
  mail_->setObjectName(QStringLiteral("bugMail"));
  col->addWidget(mail_, 0, Qt::AlignLeft);
  scroll_->setWidget(content_);

  cancel_ = new TextActionButton(QStringLiteral("Cancel"), 0, this);
  send_ = new FilledActionButton(QStringLiteral("Send"), 0, this);

  // While a report is on its way this does nothing, and before setEntry() there is no entry to
  // close. The false tells the opener that nothing was sent.
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    if (entry_ && !sending_) entry_->close(false);
  });
  // The returned task can be dropped: a QCoro task starts at once and keeps running without its
  // handle.
  connect(send_, &QAbstractButton::clicked, this, [this] {
    if (!sending_) _send();
  });
  connect(mail_, &QAbstractButton::clicked, this, [this] {
    // Reads the text at the moment of the click, so later edits go into the mail; without a
    // registered launcher nothing happens.
    if (auto launcher = Facilities::get<UrlLauncher>()) launcher->launchUrl(service_->mailtoUri(message_->text()));
  });
  connect(message_->edit(), &QPlainTextEdit::textChanged, this, [this] {
    // The field grows with its text up to eight lines: the dialog follows.
    if (entry_) entry_->relayout();
  });
  // Brings the widgets in line with the initial state; there is no entry yet, so no relayout is
  // asked for.
  rebuild();
}

BugReportDialog::~BugReportDialog() = default;

// Called after construction, since the entry only exists once the dialog has been handed to the
// host. Escape goes through the button's click(), which a disabled button ignores, so it too has
// no effect during sending.
void BugReportDialog::setEntry(OverlayEntry* entry) {
  entry_ = entry;
  // A tap outside keeps what was typed; Escape is as deliberate as "Cancel" and does what it does.
  if (entry_) entry_->setCancel([this] { cancel_->click(); });
}

QString BugReportDialog::noteText() {
  return QStringLiteral("Sent with your report: Lumenvale ") + BugReportService::appVersion() + QStringLiteral(", ") +
         BugReportService::platformLabel() +
         QStringLiteral(" and the system version. No recordings, scripts, room codes or logs are attached.");
}

void BugReportDialog::rebuild() {
  message_->setEnabled(!sending_);  // both fields dim while disabled
  email_->setEnabled(!sending_);
  errorGap_->setVisible(errorText_.has_value());
  error_->setVisible(errorText_.has_value());
  error_->setText(errorText_.value_or(QString()));
  mail_->setVisible(offerEmail_);
  cancel_->setEnabled(!sending_);
  send_->setEnabled(!sending_);
  send_->setBusy(sending_);
  content_->adjustSize();
  if (entry_) entry_->relayout();
  // The content may have changed without a change of the dialog's size, in which case Qt sends no
  // resize event. Passing null works because the handler never reads its argument.
  resizeEvent(nullptr);
  update();
}

// Runs on the UI thread and gives control back at the co_await. The early returns come before
// sending_ is set, so the form stays usable after a failed check.
QCoro::Task<void> BugReportDialog::_send() {
  // 1.-3. What the user wrote, checked before anything is sent.
  const QString message = message_->text().trimmed();
  const QString email = email_->text().trimmed();
  // Counts after trimming, so blanks alone do not make a message long enough.
  if (message.size() < kMinMessageLength) {
    errorText_ = kTooShort;
    rebuild();
    co_return;
  }
  // An empty address is allowed, as the reply is optional.
  if (!email.isEmpty() && !looksLikeEmail(email)) {
    errorText_ = kBadEmail;
    rebuild();
    co_return;
  }
  // 4. Sending: fields and buttons disabled, the ring in "Send".
  sending_ = true;
  errorText_.reset();
  rebuild();
  // 5.-6.
  QPointer<BugReportDialog> self(this);
  const std::optional<QString> result = co_await service_->send(message, email);
  if (!self || !self->entry_ || self->entry_->isClosing()) co_return;
  // 7. Accepted.
  if (!result) {
    self->entry_->close(true);
    co_return;
  }
  // 8. Refused or failed: the text stays, and the mail program is offered.
  self->sending_ = false;
  // Stays set during later tries, so the mail button does not vanish again when the user presses
  // "Send" once more.
  self->offerEmail_ = true;
  self->errorText_ = *result + kStillHere;
  self->rebuild();
}

// The note and the error wrap, so the height depends on the width; hidden parts take no room in
// the layout.
int BugReportDialog::contentHeight(int inner) const { return content_->layout()->totalHeightForWidth(inner); }

int BugReportDialog::heightForWidth(int width) const {
  const int inner = std::max(1, width - 2 * kSide);
  return kTop + title_->sizeHint().height() + kTitleGap + contentHeight(inner) + kActionsGap +
         send_->sizeHint().height() + kBottom;
}

QSize BugReportDialog::sizeHint() const {
  const int w = kContentWidth + 2 * kSide;
  return QSize(w, heightForWidth(w));
}

void BugReportDialog::resizeEvent(QResizeEvent*) {
  // At least 1, so that a very narrow dialog never passes a zero or negative width to the layout.
  const int inner = std::max(1, width() - 2 * kSide);
  int y = kTop;
  const int th = title_->sizeHint().height();
  title_->setGeometry(kSide, y, inner, th);
  y += th + kTitleGap;
  const int bh = send_->sizeHint().height();
  const int by = height() - kBottom - bh;
  // What is left between title and buttons. The buttons are placed from the bottom edge up, so in
  // a low window the content scrolls while they stay in place.
  const int room = std::max(0, by - kActionsGap - y);
  // A scroll bar only when the content does not fit (one left over from an earlier size would narrow it).
  scroll_->setVerticalScrollBarPolicy(contentHeight(inner) <= room ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  scroll_->setGeometry(kSide, y, inner, room);
  const int sw = send_->sizeHint().width();
  send_->setGeometry(width() - kSide - sw, by, sw, bh);
  const int cw = cancel_->sizeHint().width();
  cancel_->setGeometry(width() - kSide - sw - 8 - cw, by, cw, bh);
}

void BugReportDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  // In the light palette a tinted surface, so that the white fields stand out from it.
  paintRoundedBox(p, QRectF(rect()), 24, pal.isDark ? argb(0xFF23263A) : argb(0xFFF1F3FF), pal.border, 1);
}

OverlayEntry* showBugReportDialog(QWidget* context) {
  return showBugReportDialog(context, std::make_unique<BugReportService>(HttpClient::shared()));
}

// Returns null when the context has no overlay host; the service is then destroyed unused.
OverlayEntry* showBugReportDialog(QWidget* context, std::unique_ptr<BugReportService> service) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) return nullptr;
  auto* dialog = new BugReportDialog(std::move(service), host);  // in the window's theme from the start
  QPointer<QWidget> caller(context);
  QPointer<OverlayHost> guard(host);
  // Runs when the dialog closes, by which time the caller or the host may be gone, hence the
  // guarded pointers. Only a result of true, given after an accepted report, shows the thanks.
  OverlayEntry* entry = host->showDialogContent(dialog, false, [caller, guard](QVariant result) {
    if (!result.toBool() || !caller || !guard) return;
    SnackBarSpec thanks;
    thanks.text = BugReportDialog::kThanks;
    thanks.durationMs = 4000;
    guard->showSnackBar(thanks);
  });
  dialog->setEntry(entry);
  // The constructor could not ask for a layout without an entry, so it is done here.
  entry->relayout();
  return entry;
}

}  // namespace app
