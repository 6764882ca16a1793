// The bug-report dialog: the user describes a problem, may leave an address for a reply, and sends both
// through BugReportService. When sending fails it keeps the text, shows why, and offers to hand the report to
// the mail program instead. A successful send closes it with true, and the caller thanks the user.
//
// States: editing (`sending` false) -> sending (after a valid "Send") -> closed with true, or back to editing
// with an error and the mail alternative, which then stays for the dialog's life. "Cancel" closes with false
// while editing. The dialog cannot be dismissed from outside; a result that arrives after it closed is dropped.
#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "app/services/bug_report_service.h"

class QLabel;
class QScrollArea;

namespace app {

class FilledActionButton;
class OverlayEntry;
class TextActionButton;
class TextArea;
class TextField;

class BugReportDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxMessageLength = 2000;
  static constexpr int kMinMessageLength = 10;
  static constexpr int kContentWidth = 460;
  static inline const QString kTitle = QStringLiteral("Report a bug");
  static inline const QString kTooShort = QStringLiteral("Please describe the problem in at least 10 characters.");
  static inline const QString kBadEmail =
      QStringLiteral("That email address does not look right. You can also leave it empty.");
  static inline const QString kStillHere = QStringLiteral(" Your text is still here.");
  static inline const QString kThanks = QStringLiteral("Thank you. Your report was sent.");
  static inline const QString kSendByEmail = QStringLiteral("Send by email instead");

  explicit BugReportDialog(std::unique_ptr<BugReportService> service, QWidget* parent = nullptr);
  ~BugReportDialog() override;
  void setEntry(OverlayEntry* entry);

  BugReportService& service() const { return *service_; }
  // "Sent with your report: Lumenvale 1.0.5, Linux and the system version. No recordings, ..."
  static QString noteText();

  // State.
  bool sending() const { return sending_; }
  bool offerEmail() const { return offerEmail_; }
  const std::optional<QString>& errorText() const { return errorText_; }

  // Parts.
  TextArea* messageField() const { return message_; }
  TextField* emailField() const { return email_; }
  QLabel* noteLabel() const { return note_; }
  QLabel* errorLabel() const { return error_; }
  TextActionButton* mailButton() const { return mail_; }
  TextActionButton* cancelButton() const { return cancel_; }
  FilledActionButton* sendButton() const { return send_; }

  // What "Send" runs.
  QCoro::Task<void> _send();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  int contentHeight(int inner) const;

  std::unique_ptr<BugReportService> service_;
  QPointer<OverlayEntry> entry_;
  bool sending_ = false;
  bool offerEmail_ = false;
  std::optional<QString> errorText_;

  QLabel* title_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  TextArea* message_ = nullptr;
  TextField* email_ = nullptr;
  QLabel* note_ = nullptr;
  QWidget* errorGap_ = nullptr;
  QLabel* error_ = nullptr;
  TextActionButton* mail_ = nullptr;
  TextActionButton* cancel_ = nullptr;
  FilledActionButton* send_ = nullptr;
};

// Opens the dialog over the window of `context`, with a service on the module's HTTP client. When it closes
// after a successful send and `context` is still there, a snack bar thanks the user for 4 seconds. Null when
// the window has no overlay host.
OverlayEntry* showBugReportDialog(QWidget* context);
// The same with a service of the caller's (tests).
OverlayEntry* showBugReportDialog(QWidget* context, std::unique_ptr<BugReportService> service);

}  // namespace app
