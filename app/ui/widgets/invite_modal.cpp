/*
 * Lays out the dialog's body, wraps it in an alert dialog with its two actions, and runs the
 * invitation from typed contact to finished link. A tap on the create action starts
 * createInviteLink(), which awaits the controller and hands the result to showLink(); that fills
 * link_, the value share() and copy() both read. Two of the actions are coroutines that can
 * outlive the dialog, so after a suspension they go through a QPointer and ask isOpen() before
 * touching the view. The link box stays hidden until the first link arrives.
 */
#include "app/ui/widgets/invite_modal.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QCoro/QCoroTimer>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/share_sheet.h"
#include "app/ui/kit/alert_dialog.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/role_text.h"
#include "app/ui/kit/selectable_text.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

// The dialog keeps one dark look in both themes.
constexpr quint32 kSurface = 0xFF0F172A;
constexpr quint32 kFieldFill = 0xFF1E293B;
constexpr quint32 kSky = 0xFF38BDF8;
// Colours are written alpha first: 0x8A is 138 of 255, so white at about 54 %, and 0xB3 below is
// about 70 %.
constexpr quint32 kDimIcon = 0x8AFFFFFF;
constexpr quint32 kHelp = 0xB3FFFFFF;
constexpr quint32 kLinkFill = 0xFF064E3B;
constexpr quint32 kRaisedFill = 0xFF4F46E5;
constexpr int kContentWidth = 420;

const QString kLinkCopied = QStringLiteral("Link copied");
// The desktop has no share sheet: sharing a text puts it on the clipboard, and the note says so.
const QString kShareCopied = QStringLiteral("Invite copied. Paste it into a message to your guest.");
const QString kShareFailed = QStringLiteral("The invite could not be shared. Use Copy instead.");

// Starts an action's task without waiting for it; a failure is logged, never thrown into the event loop.
void startDetached(QCoro::Task<void> task) {
  // The task is passed as a parameter, so it lives in the wrapper's coroutine frame; a capture
  // would die with the temporary lambda at the end of this statement while the coroutine might
  // still be suspended. QCoro lets the coroutine run on after the returned task is discarded.
  [](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qWarning() << "[ui.invite] action failed:" << e.what();
    }
  }(std::move(task));
}

// Gives the three fields one look; they differ in label, hint, icon and icon colour.
TextField* inviteField(const QString& label, const QString& hint, char16_t icon, quint32 iconColour, QWidget* parent) {
  TextField::Params p;
  p.label = label;
  p.hint = hint;
  p.fontSize = 14;
  p.textWeight = 500;
  p.radius = 12;
  p.leadingIcon = icon;
  p.colours.fill = argb(kFieldFill);
  p.colours.border = argb(0x1FFFFFFF);
  p.colours.focus = argb(kSky);
  p.colours.text = Qt::white;
  p.colours.label = argb(kHelp);
  p.colours.hint = argb(0x61FFFFFF);
  p.colours.icon = argb(iconColour);
  auto* field = new TextField(p, parent);
  // The accessible name goes on the inner edit, the widget that receives the typing.
  field->edit()->setAccessibleName(label);
  return field;
}

// The title row: a person-add icon in sky blue, then the title in white.
class InviteTitle : public QWidget {
 public:
  explicit InviteTitle(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("inviteTitle"));
    // The title is painted rather than held by a label, so a screen reader learns its text and
    // heading role from here.
    makeAccessible(this, QAccessible::Heading, InviteModal::kTitle);
  }
  QSize sizeHint() const override {
    // Icon 24, gap 10, then the text; the sum of 34 is where paintEvent() starts the text, and
    // both must use the same font. Rounding up keeps the last letter from being cut.
    return QSize(int(std::ceil(24 + 10 + textWidth(uiFont(18, 700), InviteModal::kTitle))), 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the icon vertically: at the hinted height of 28 its top lies at 2.
    paintIcon(p, QRectF(0, (height() - 24) / 2.0, 24, 24), Icons::personAdd, 24, argb(kSky));
    p.setFont(uiFont(18, 700));
    p.setPen(Qt::white);
    p.drawText(QRectF(34, 0, width() - 34, height()), Qt::AlignLeft | Qt::AlignVCenter, InviteModal::kTitle);
  }
};

// The green box that holds the link, with "Share" and "Copy".
class LinkBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(p, QRectF(rect()), 8, argb(kLinkFill), Qt::transparent, 0);
  }
};

}  // namespace

QString InviteModal::helpText() {
  // The number comes from kMaxPanels, so the sentence reads "Up to 4 panels active" and follows
  // the constant. This class states the limit but does not check it.
  return QStringLiteral(
             "No account ID or password needed. Enter their email or phone number to create a 1-tap studio link, "
             "then share it with them. Their panel is added when they join (Up to ") +
         QString::number(kMaxPanels) + QStringLiteral(" panels active).");
}

InviteModal::InviteModal(StudioController* controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("inviteModal"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  // The gaps differ, 14 under the help text and 10 between fields, so they are added one by one.
  col->setSpacing(0);

  auto* help = new RoleText(helpText(), uiFont(13, 400), [](const LvPalette&) { return argb(kHelp); }, this);
  help->setObjectName(QStringLiteral("inviteHelp"));
  col->addWidget(help);
  col->addSpacing(14);
  contact_ = inviteField(QStringLiteral("Email Address or Phone Number *"),
                         QStringLiteral("guest@example.com or +1 555 0100"), Icons::atSign, kSky, this);
  contact_->setObjectName(QStringLiteral("contactField"));
  col->addWidget(contact_);
  col->addSpacing(10);
  displayName_ = inviteField(QStringLiteral("Lower Third Display Name"), QStringLiteral("e.g. Dr. Maya Chen"),
                             Icons::badge, kDimIcon, this);
  displayName_->setObjectName(QStringLiteral("displayNameField"));
  col->addWidget(displayName_);
  col->addSpacing(10);
  title_ = inviteField(QStringLiteral("Lower Third Title / Role"), QStringLiteral("e.g. AI Researcher & Author"),
                       Icons::briefcase, kDimIcon, this);
  title_->setObjectName(QStringLiteral("titleField"));
  col->addWidget(title_);

  // The link box: hidden, with the 14 of space above it, until a link exists.
  linkBox_ = new QWidget(this);
  // linkBox_ is this outer area, named "linkArea"; the object name "linkBox" belongs to the
  // painted green box inside it.
  linkBox_->setObjectName(QStringLiteral("linkArea"));
  auto* area = new QVBoxLayout(linkBox_);
  area->setContentsMargins(0, 14, 0, 0);
  area->setSpacing(0);
  auto* box = new LinkBox(linkBox_);
  box->setObjectName(QStringLiteral("linkBox"));
  area->addWidget(box);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(10, 10, 10, 10);
  inner->setSpacing(0);
  linkText_ = new SelectableText(QString(), uiFont(12, 500), Qt::white, box);
  linkText_->setObjectName(QStringLiteral("linkText"));
  linkText_->setAccessibleName(QStringLiteral("Invite link"));
  inner->addWidget(linkText_);
  inner->addSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(4);
  // The callbacks hold a QPointer instead of this, so a tap handled after the view is gone does
  // nothing.
  QPointer<InviteModal> self(this);
  auto* shareButton = new DialogButton({QStringLiteral("Share"), Icons::share, 16, false, QColor(Qt::white), {}, 14, 36},
                                       [self] {
                                         if (self) self->share();
                                       }, box);
  shareButton->setObjectName(QStringLiteral("shareButton"));
  auto* copyButton = new DialogButton({QStringLiteral("Copy"), Icons::copy, 16, false, QColor(Qt::white), {}, 14, 36},
                                      [self] {
                                        // copy() is a coroutine and goes through startDetached()
                                        // to have its exceptions logged; share() is an ordinary
                                        // call.
                                        if (self) startDetached(self->copy());
                                      }, box);
  copyButton->setObjectName(QStringLiteral("copyButton"));
  buttons->addWidget(shareButton);
  buttons->addWidget(copyButton);
  buttons->addStretch(1);
  inner->addLayout(buttons);
  col->addWidget(linkBox_);
  // An explicit hide survives the showing of the dialog; without it the empty box would appear
  // together with its parent.
  linkBox_->hide();
}

bool InviteModal::isOpen() const {
  // Climbs to the nearest enclosing dialog box and asks it. A view placed outside an
  // AlertDialogBox counts as closed, so createInviteLink() would drop its link there and copy()
  // its note.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* box = qobject_cast<AlertDialogBox*>(w)) return box->isOpen();
  }
  return false;
}

QCoro::Task<void> InviteModal::createInviteLink() {
  // A contact of spaces alone ends here, before the controller is asked. Name and title may stay
  // empty.
  if (contact_->text().trimmed().isEmpty()) co_return;
  // Taken before the await, because this may be deleted during it; from there on members are
  // reached through self.
  QPointer<InviteModal> self(this);
  // The texts go exactly as typed; the controller trims them.
  const QString link =
      co_await controller_->inviteParticipantByContact(contact_->text(), displayName_->text(), title_->text());
  // Closed meanwhile: the link is dropped; the panel the controller seated stays.
  if (!self || !self->isOpen()) co_return;
  self->showLink(link);
}

void InviteModal::showLink(const QString& link) {
  // Setting link_ is what enables share() and copy(). A later link replaces the earlier one here
  // and in the text.
  link_ = link;
  // The introduction is part of the selectable text but not of link_, so Copy yields the bare
  // link.
  linkText_->setText(kLinkIntro + QLatin1Char('\n') + link);
  // Shown before the dialog is told, since a hidden widget takes no room in the layout.
  linkBox_->show();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* box = qobject_cast<AlertDialogBox*>(w)) {
      box->contentChanged();  // the dialog grows to show the whole box at once
      break;
    }
  }
}

void InviteModal::share() {
  if (!link_) return;
  const QString text = kSharePrefix + *link_;
  std::shared_ptr<ShareSheet> sheet = Facilities::get<ShareSheet>();
  // With no share sheet registered, a default one made for this call takes over.
  if (!sheet) sheet = std::make_shared<EngineShareSheet>();
  const share_sheet::ShareOutcome outcome = sheet->shareText(text);
  // Outcomes other than these two bring no note.
  if (outcome == share_sheet::ShareOutcome::copiedToClipboard) snack(kShareCopied);
  else if (outcome == share_sheet::ShareOutcome::failed) snack(kShareFailed);
}

QCoro::Task<void> InviteModal::copy() {
  if (!link_) co_return;
  // Guards the second half of the method; the link itself is read before the suspension, while the
  // view still exists.
  QPointer<InviteModal> self(this);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(*link_);
  // The note follows on a later turn of the event loop, as a platform call's reply does; a dialog closed in
  // the meantime says nothing.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!self || !self->isOpen()) co_return;
  self->snack(kLinkCopied);
}

void InviteModal::snack(const QString& text) {
  // Without an overlay host above the view the note is silently dropped.
  if (OverlayHost* host = OverlayHost::of(this)) {
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 4000;
    host->showSnackBar(std::move(spec));
  }
}

OverlayEntry* InviteModal::show(QWidget* context, StudioController* controller) {
  // Checked before anything is allocated, so a refused call leaves no widgets behind.
  if (!context || !controller || !OverlayHost::of(context)) return nullptr;
  auto* modal = new InviteModal(controller);
  // The box takes its buttons in its constructor, so Close must exist before the box it closes.
  // The callback shares this holder, which is filled once the box is made and turns null when the
  // box is deleted.
  auto boxRef = std::make_shared<QPointer<AlertDialogBox>>();
  auto* close = new DialogButton({QStringLiteral("Close"), 0, 18, false, argb(0xCCFFFFFF)}, [boxRef] {
    if (*boxRef) (*boxRef)->closeDialog();
  });
  close->setObjectName(QStringLiteral("closeButton"));
  QPointer<InviteModal> modalRef(modal);
  auto* create = new DialogButton({QStringLiteral("Create Invite Link"), Icons::send, 16, true, QColor(Qt::white),
                                   argb(kRaisedFill)},
                                  [modalRef] {
                                    if (modalRef) startDetached(modalRef->createInviteLink());
                                  });
  create->setObjectName(QStringLiteral("createButton"));
  AlertDialogBox::Style style;
  // Ignores the palette, which keeps the surface dark in either theme.
  style.background = [](const LvPalette&) { return argb(kSurface); };
  style.radius = 20;
  style.contentWidth = kContentWidth;
  // The view must end up beneath the box in the parent chain: isOpen() and showLink() find the box
  // by climbing from it.
  auto* box = new AlertDialogBox(new InviteTitle(), modal, {close, create}, std::move(style));
  box->setObjectName(QStringLiteral("inviteDialog"));
  makeAccessible(box, QAccessible::Dialog, kTitle);
  *boxRef = box;
  return showAlertDialog(context, box, true);
}

}  // namespace app
