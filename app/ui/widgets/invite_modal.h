// The "Add Speaker via Email or Phone" dialog. The host types a guest's e-mail address or phone number and,
// optionally, the name and title for the guest's lower third; "Create Invite Link" seats the guest in a panel
// through the controller and shows the link it returns, which the host shares or copies. Nothing is sent to the
// guest by the studio itself. Opened from the settings sheet, the More sheet and an empty panel's seat sheet.
//
// The fields start empty and the link absent each time the dialog opens. A result that arrives after the
// dialog closed is dropped (the guest's panel, already seated by the controller, stays). UI thread only; the
// controller must outlive a pending invitation.
#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace app {

class AlertDialogBox;
class OverlayEntry;
class SelectableText;
class StudioController;
class TextField;

class InviteModal : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("Add Speaker via Email or Phone");
  static inline const QString kSharePrefix = QStringLiteral("Join my Lumenvale studio: ");
  static inline const QString kLinkIntro =
      QStringLiteral("Invite link ready (nothing is sent automatically). Share it with your guest:");
  static constexpr int kMaxPanels = 4;
  static QString helpText();

  explicit InviteModal(StudioController* controller, QWidget* parent = nullptr);

  // Opens the dialog from `context`; the entry's closed signal marks its end. Null without an overlay host.
  static OverlayEntry* show(QWidget* context, StudioController* controller);

  StudioController* controller() const { return controller_; }
  TextField* contactField() const { return contact_; }
  TextField* displayNameField() const { return displayName_; }
  TextField* titleField() const { return title_; }
  const std::optional<QString>& link() const { return link_; }
  QWidget* linkBox() const { return linkBox_; }
  SelectableText* linkText() const { return linkText_; }

  // "Create Invite Link": nothing when the contact is blank; otherwise seats the guest and shows the link.
  QCoro::Task<void> createInviteLink();
  // "Share": the share sheet's text form with the prefix and the link.
  void share();
  // "Copy": the link on the clipboard, then the "Link copied" note while the dialog is still open.
  QCoro::Task<void> copy();
  // Whether the dialog that shows this view is still open.
  bool isOpen() const;

 private:
  void showLink(const QString& link);
  void snack(const QString& text);

  StudioController* controller_;
  TextField* contact_;
  TextField* displayName_;
  TextField* title_;
  std::optional<QString> link_;
  QWidget* linkBox_;
  SelectableText* linkText_;
};

}  // namespace app
