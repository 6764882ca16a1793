// The settings sheet, opened from the studio header's gear: profile fields, recording quality, the recording
// and theme switches, invite, news, bug report, the privacy and terms pages, and, with a sign-in service, the
// account section with sign-out and account deletion (and its dialog).
//
// The sheet follows the controller: every notification re-reads the values it shows; the two text fields keep
// what is typed. Rows that lead elsewhere close the sheet first and then open what follows from the window's
// overlay host, which outlives the sheet and the studio screen.
#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/core/change_notifier.h"

class QLabel;

namespace app {

class AnnouncementService;
class AuthService;
class ChoiceChip;
class OverlayEntry;
class OverlayHost;
class StudioController;
class Switch;
class TextField;

// What the sheet's rows open that other views provide. Each is filled once by the view that provides it; an
// empty one leaves its row doing nothing beyond closing the sheet where the row does that.
struct SettingsSheetHooks {
  // "Invite via email / phone": the invite dialog, opened after the sheet has closed.
  std::function<void(QWidget* context, StudioController& controller)> showInviteModal;
  // "News & updates": the news list, opened after the sheet has closed.
  std::function<void(QWidget* context, AnnouncementService& news)> showAnnouncementList;
  // The unread dot at "News & updates": whether any announcement is unread.
  std::function<bool(AnnouncementService& news)> hasUnreadAnnouncements;
  // "Report a bug": the bug-report dialog, over the open sheet.
  std::function<void(QWidget* context)> showBugReportDialog;
};
SettingsSheetHooks& settingsSheetHooks();

// One row of the sheet: a leading icon, a bold title, an optional subtitle and something at its end (a switch,
// a dot). A tap runs the row's action; a switch row's tap flips its switch.
class SettingsRow : public QAbstractButton {
  Q_OBJECT
 public:
  struct Params {
    char16_t icon = 0;
    QString title;
    std::optional<QString> subtitle;
    std::optional<QColor> iconColor;   // default: the palette's accent
    std::optional<QColor> titleColor;  // default: the palette's text
    bool smallSubtitle = true;         // 12 (else the default size, 14)
  };
  SettingsRow(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  const Params& params() const { return params_; }
  // A widget shown at the row's end (the row owns it).
  void setTrailing(QWidget* trailing);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void showTitle();
  double textLeft() const;
  double textRoom(int width) const;
  Params params_;
  QPointer<QWidget> trailing_;
};

class SettingsSheet : public QWidget {
  Q_OBJECT
 public:
  static inline const QStringList kQualityLabels = {QStringLiteral("Auto"), QStringLiteral("360p"),
                                                    QStringLiteral("540p"), QStringLiteral("HD 720p"),
                                                    QStringLiteral("Full HD 1080p")};

  SettingsSheet(StudioController& controller, AuthService* auth, QPointer<OverlayHost> host, QWidget* parent = nullptr);
  ~SettingsSheet() override;

  // Reads the controller and the services again (the text fields keep their text).
  void rebuild();
  // Closes the sheet (when it is shown in one).
  void closeSheet();
  void setEntry(OverlayEntry* entry);

  TextField* nameField() const { return nameField_; }
  TextField* titleField() const { return titleField_; }
  const std::vector<ChoiceChip*>& qualityChips() const { return chips_; }
  // The row titled `title`, or null.
  SettingsRow* row(const QString& title) const;
  QList<SettingsRow*> rows() const;
  Switch* switchOf(const QString& rowTitle) const;
  bool showsUnreadDot() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void openLink(const QString& path);

  StudioController& controller_;
  AuthService* auth_;
  QPointer<OverlayHost> host_;
  QPointer<OverlayEntry> entry_;
  ChangeNotifier::Handle listener_ = 0;
  ChangeNotifier::Handle newsListener_ = 0;
  QWidget* content_ = nullptr;
  TextField* nameField_ = nullptr;
  TextField* titleField_ = nullptr;
  std::vector<ChoiceChip*> chips_;
  std::vector<QLabel*> labels_;
  QWidget* newsDot_ = nullptr;
  QWidget* accountSection_ = nullptr;
};

// Opens the settings sheet over the window of `context` (the header's gear).
SettingsSheet* showSettingsSheet(QWidget* context, StudioController& controller, AuthService* auth);

// The delete-account dialog over `host`. `onDeleted` runs after a deletion, once the dialog has closed.
class DeleteAccountDialog : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("Delete your account?");
  static inline const QString kBody = QStringLiteral(
      "This permanently deletes your Lumenvale account and its data. This cannot be undone. Recordings already "
      "saved on your device are not affected.");
  static inline const QString kNeedsPassword = QStringLiteral("Enter your password to confirm.");
  static inline const QString kDeleted = QStringLiteral("Your account was deleted.");

  DeleteAccountDialog(AuthService& auth, QWidget* parent = nullptr);
  TextField* passwordField() const { return password_; }
  QAbstractButton* deleteButton() const { return delete_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  std::optional<QString> error() const { return error_; }
  void setEntry(OverlayEntry* entry);

  // What "Delete" runs.
  QCoro::Task<void> confirm();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void setError(std::optional<QString> error);
  AuthService& auth_;
  QPointer<OverlayEntry> entry_;
  TextField* password_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* errorGap_ = nullptr;
  QAbstractButton* delete_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  std::optional<QString> error_;
};

// Runs the delete-account dialog over `host`; after a deletion a snack bar says so.
DeleteAccountDialog* confirmDeleteAccount(OverlayHost* host, AuthService& auth);

}  // namespace app
