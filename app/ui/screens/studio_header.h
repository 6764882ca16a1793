// The studio header: logo, product name and tagline, theme and settings buttons; below them the room-code
// pill, the join box and (on a wide header) the panels and aspect menus.
#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/ui/theme/lv_theme.h"

class QHBoxLayout;

namespace app {

class AuthService;
class FlowLayout;
class RoundIconButton;
class StudioController;
class TextField;

// "Code: " + room code (+ "  (n Live)" with live peers), with a green dot. `fill` is the compact form used in
// the narrow header, where the pill stretches.
class CodePill : public QWidget {
  Q_OBJECT
 public:
  explicit CodePill(QWidget* parent = nullptr);
  void setState(QString roomCode, int liveCount);
  void setFill(bool fill);
  bool fill() const { return fill_; }
  QString text() const;
  static QString textFor(const QString& roomCode, int liveCount);
  struct Colours {
    QColor fill, text, border;
  };
  // What the pill paints with in `palette`, in the narrow (`fill`) or the wide form.
  static Colours colours(const LvPalette& palette, bool fill);
  QFont textFont() const;  // after shrinking to the room it has
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double textRoom() const;
  QString roomCode_;
  int liveCount_ = 0;
  bool fill_ = false;
};

// A capsule holding the join-code field and the "Join" button.
class JoinBox : public QWidget {
  Q_OBJECT
 public:
  explicit JoinBox(QWidget* parent = nullptr);
  TextField* field() const { return field_; }
  QWidget* joinButton() const { return button_; }
  void setFill(bool fill);
  bool fill() const { return fill_; }
  void setOnJoinRoom(std::function<QCoro::Task<void>(QString)> onJoin) { onJoin_ = std::move(onJoin); }
  // What the Join button and Enter in the field do: trim; ignore fewer than 4 characters; else start
  // onJoinRoom (not awaited) and drop keyboard focus. The field keeps its text.
  void join();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TextField* field_;
  QWidget* button_;
  QHBoxLayout* row_;
  bool fill_ = false;
  std::function<QCoro::Task<void>(QString)> onJoin_;
};

// A capsule menu button: icon, current label (shrinking to fit) and a drop-down arrow.
class MenuButton : public QWidget {
  Q_OBJECT
 public:
  MenuButton(char16_t icon, QStringList options, std::function<void(int)> onChoose, QWidget* parent = nullptr);
  void setLabel(QString label);
  const QString& label() const { return label_; }
  const QStringList& options() const { return options_; }
  void open(bool fromKeyboard = false);  // as a tap; from the keyboard the first item takes focus
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  char16_t icon_;
  QString label_;
  QStringList options_;
  std::function<void(int)> onChoose_;
};

class StudioHeader : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMenuBreakpoint = 640;

  StudioHeader(StudioController* controller, QWidget* parent = nullptr);
  void setController(StudioController* controller);
  void setOnJoinRoom(std::function<QCoro::Task<void>(QString)> onJoin);
  void setAuth(AuthService* auth) { auth_ = auth; }
  // Replaces what the gear opens (by default the settings sheet).
  void setOnSettings(std::function<void(QWidget* context, AuthService* auth)> open) { onSettings_ = std::move(open); }
  // Reads the controller again.
  void refresh();

  CodePill* codePill() const { return codePill_; }
  JoinBox* joinBox() const { return joinBox_; }
  MenuButton* panelsMenu() const { return panelsMenu_; }
  MenuButton* aspectMenu() const { return aspectMenu_; }
  RoundIconButton* themeButton() const { return themeButton_; }
  RoundIconButton* settingsButton() const { return settingsButton_; }
  bool showsMenus() const { return wideRow_; }

  static QString panelLabel(int count);


 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void arrange(bool wide);
  StudioController* controller_;
  AuthService* auth_ = nullptr;
  std::function<void(QWidget*, AuthService*)> onSettings_;
  RoundIconButton* themeButton_;
  RoundIconButton* settingsButton_;
  CodePill* codePill_;
  JoinBox* joinBox_;
  MenuButton* panelsMenu_;
  MenuButton* aspectMenu_;
  QWidget* secondPart_;
  FlowLayout* flow_ = nullptr;
  QHBoxLayout* narrowRow_ = nullptr;
  bool wideRow_ = true;
  bool arranged_ = false;
};

}  // namespace app
