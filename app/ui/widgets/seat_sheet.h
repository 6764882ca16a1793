// The seat sheet: what a tap on a stage panel opens. It says who sits in the panel and offers what fits:
//   - one's own panel: the edit tile ("Edit name & title");
//   - a panel with a connected remote guest: the edit tile, then "Move to panel" chips, one per other panel,
//     saying when the move swaps the guest with another one;
//   - an empty panel: how guests arrive (with the room code), "Invite a guest", and one "Move ... here" tile
//     per guest seated elsewhere, in panel order.
// Panels are numbered for the user from 1. The kind and the move targets are fixed when the sheet opens; every
// tile and chip closes the sheet first and then acts. UI thread only.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

namespace app {

class OverlayEntry;
class StudioController;
struct PanelSeating;

// Opens the seat sheet of `panel` (0-3) from `context`. Null when `context`'s window has no overlay host.
OverlayEntry* showSeatSheet(QWidget* context, StudioController* controller, int panel, const PanelSeating& seating);

// One row of the seat sheet: an icon and a text that wraps, in the text colour and a heavy weight.
class SeatTile : public QWidget {
  Q_OBJECT
 public:
  SeatTile(char16_t icon, bool accentIcon, QString label, std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  char16_t icon() const { return icon_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {360, heightForWidth(360)}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  char16_t icon_;
  bool accentIcon_;
  QString label_;
  std::function<void()> onTap_;
};

}  // namespace app
