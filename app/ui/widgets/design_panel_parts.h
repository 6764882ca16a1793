// Small views the design panel's files share (private to design_panel*).
#pragma once

#include <functional>

#include <QLabel>
#include <QScrollArea>

#include "app/ui/theme/lv_theme.h"

namespace app::design {

enum class Role { text, muted, accent };

// Glyphs of the bundled icon font (Material Icons code points).
inline constexpr char16_t kSparkle = 0xe65f;      // auto_awesome
inline constexpr char16_t kInfo = 0xe88e;         // info
inline constexpr char16_t kCheckCircle = 0xe86c;  // check_circle

// A label in one of the palette's text roles; follows theme changes.
class RoleLabel : public QLabel {
 public:
  RoleLabel(const QString& text, double size, int weight, Role role, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void restyle();
  Role role_;
};

// A flat text button in the accent colour.
class TextButton : public QWidget {
 public:
  TextButton(QString label, std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void click() {
    if (onTap_) onTap_();
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString label_;
  std::function<void()> onTap_;
};

// A strip `height` high that scrolls its row of items sideways, `spacing` apart.
QScrollArea* sidewaysList(int height, int spacing, const std::vector<QWidget*>& items, QWidget* parent);

}  // namespace app::design
