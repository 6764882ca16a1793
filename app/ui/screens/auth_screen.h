// The sign-in screen: sign in or create an account with e-mail and password, ask for a password-reset mail, or
// continue as a guest. Always in the dark theme, on the purple glass backdrop.
//
// It never navigates by itself: a success shows up as a new sign-in state, and the root view's gate replaces
// the screen (which deletes it, and the typed password with it). Results that arrive after that change nothing.
#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace app {

class AuthService;

// A field of the sign-in screen: white text on translucent white, an outlined box with a floating label.
class AuthField : public QWidget {
  Q_OBJECT
 public:
  enum class Keyboard { name, email, visiblePassword };
  AuthField(QString label, Keyboard keyboard, bool obscure, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  const QString& label() const { return label_; }
  bool labelFloating() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString label_;
  QLineEdit* edit_;
};

// A text button of the sign-in screen (white label; optionally underlined). Disabled, it ignores taps.
class AuthTextButton : public QAbstractButton {
  Q_OBJECT
 public:
  AuthTextButton(QString text, bool underlined, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool underlined_;
};

// The main button: a white pill, half transparent while busy.
class AuthMainButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AuthMainButton(QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  QColor fillColor() const;
  QSize sizeHint() const override { return {320, 46}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool busy_ = false;
};

class AuthScreen : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kMissingFields = QStringLiteral("Enter your email and password.");
  static inline const QString kMissingEmailForReset =
      QStringLiteral("Type your email above first, then tap \"Forgot password\".");
  static inline const QString kResetSent = QStringLiteral("Password reset email sent.");

  explicit AuthScreen(AuthService& auth, QWidget* parent = nullptr);

  AuthService& auth;

  // The state (read by tests).
  bool createMode() const { return createMode_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }
  AuthField* emailField() const { return email_; }
  AuthField* passwordField() const { return password_; }
  AuthField* nameField() const { return name_; }
  AuthMainButton* mainButton() const { return main_; }
  AuthTextButton* switchButton() const { return switch_; }
  AuthTextButton* forgotButton() const { return forgot_; }
  AuthTextButton* guestButton() const { return guest_; }
  QLabel* errorLabel() const { return errorLabel_; }

  // The screen's actions, as the buttons run them.
  void _submit();
  void _reset();
  void switchMode();
  QCoro::Task<void> _run(std::function<QCoro::Task<void>()> action);

 private:
  void refresh();

  AuthField* email_;
  AuthField* password_;
  AuthField* name_;
  QWidget* nameBlock_;
  QLabel* errorLabel_;
  QWidget* errorBlock_;
  AuthMainButton* main_;
  AuthTextButton* switch_;
  AuthTextButton* forgot_;
  AuthTextButton* guest_;
  bool createMode_ = false;
  bool busy_ = false;
  std::optional<QString> error_;
};

}  // namespace app
