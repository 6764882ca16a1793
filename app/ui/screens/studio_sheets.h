// The studio's bottom sheets: the panel every sheet draws, the option sheet with its tiles (the aspect and
// panels sheets), the rows of the More sheet, and the design sheet around the design panel.
//
// Sheets are modal, on a transparent background, and draw their own panel with rounded top corners. They are
// built from the state current when they open and keep nothing. A row or tile that leads on closes its sheet
// first and then runs its action.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "app/ui/kit/overlay.h"  // kSheetMaxWidth
#include "app/ui/widgets/design_tab.h"

class QScrollArea;

namespace app {

class OverlayEntry;
class StudioController;

// A sheet's panel: filled with one colour of the palette (dark or light variant), 28 rounded top corners, an
// optional hairline border in the palette's border colour. Dragging it down by more than 64 closes its sheet.
class SheetPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kCornerRadius = 28;
  SheetPanel(QColor darkFill, QColor lightFill, bool border, QWidget* parent = nullptr);
  QColor fillColor() const;
  // The open sheet that shows this panel, if any.
  OverlayEntry* entry() const;
  // Closes the sheet (no result); nothing when it is not shown in one.
  void closeSheet();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // The 44 by 4 drag handle centred at the top of `area`.
  void paintDragHandle(QPainter& painter, double top);

 private:
  QColor dark_, light_;
  bool border_;
  std::optional<double> pressY_;
};

// One choice of an option sheet: an icon on the brand gradient, a title above a subtitle, a check when
// selected.
class OptionTile : public QWidget {
  Q_OBJECT
 public:
  struct Spec {
    char16_t icon = 0;
    QString title;
    QString subtitle;
    bool selected = false;
    std::function<void()> onTap;
  };
  explicit OptionTile(Spec spec, QWidget* parent = nullptr);
  const Spec& spec() const { return spec_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {360, heightForWidth(360)}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Spec spec_;
};

// A sheet of option tiles under a title, with a drag handle.
class OptionSheet : public SheetPanel {
  Q_OBJECT
 public:
  OptionSheet(QString title, std::vector<OptionTile::Spec> tiles, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  QList<OptionTile*> tiles() const { return tiles_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {480, heightForWidth(480)}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  int layoutTiles(int width, bool apply) const;
  QString title_;
  QList<OptionTile*> tiles_;
};

// Opens an option sheet from `context`. Each tile's action runs after the sheet has closed.
OverlayEntry* showOptionSheet(QWidget* context, const QString& title, std::vector<OptionTile::Spec> tiles);

// One row of the More sheet: an icon, a label and an optional check. A row without an action only shows.
class SheetRow : public QWidget {
  Q_OBJECT
 public:
  SheetRow(char16_t icon, std::optional<QColor> iconColor, QString label, bool checked,
           std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  bool checked() const { return checked_; }
  bool acts() const { return bool(onTap_); }
  QSize sizeHint() const override { return {320, 52}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  char16_t icon_;
  std::optional<QColor> iconColor_;
  QString label_;
  bool checked_;
  std::function<void()> onTap_;
};

// A section title of the More sheet, in the muted colour.
class SheetSectionLabel : public QWidget {
  Q_OBJECT
 public:
  explicit SheetSectionLabel(QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override { return {320, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

// A sheet panel whose content scrolls when taller than the sheet: the More sheet and the design sheet.
class ScrollingSheet : public SheetPanel {
  Q_OBJECT
 public:
  ScrollingSheet(QColor darkFill, QColor lightFill, bool border, QMargins padding, bool dragHandle,
                 QWidget* parent = nullptr);
  // Items top to bottom; a number is that much space.
  void addWidget(QWidget* widget);
  void addSpace(int height);
  QWidget* body() const { return body_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {480, heightForWidth(480)}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int layoutBody(int width, bool apply) const;
  void layoutToViewport();
  QMargins padding_;
  bool dragHandle_;
  QScrollArea* scroll_;
  QWidget* body_;
  std::vector<std::pair<QPointer<QWidget>, int>> items_;  // widget or (null, space)
};

// The More sheet's and design sheet's panel colours.
inline constexpr quint32 kSheetDarkFill = 0xFF353949;
inline constexpr quint32 kSheetLightFill = 0xFFF1F3FF;

}  // namespace app
