// A painted text in one colour role of the studio palette (or one fixed colour), wrapped at word boundaries
// to its width. It reads the palette while painting, so it shows right wherever it is moved (into a sheet or
// dialog) and after a theme switch without being rebuilt.
#pragma once

#include <functional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace app {

struct LvPalette;

class RoleText : public QWidget {
  Q_OBJECT
 public:
  using Role = std::function<QColor(const LvPalette&)>;
  RoleText(QString text, QFont font, Role role, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  QColor colour() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 200)}; }

  // The usual roles.
  static QColor textRole(const LvPalette& palette);
  static QColor mutedRole(const LvPalette& palette);
  static QColor accentRole(const LvPalette& palette);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  Role role_;
};

}  // namespace app
