// An alert dialog made of parts: a title view, a content view and the actions at its foot, on a rounded
// surface, shown through the overlay host. For dialogs whose content is more than a text (a form, an editor);
// OverlayHost::showDialog covers the plain ones.
//
// Sizing follows the kit's other dialogs: as wide as the content asks (or the style's content width), as tall
// as all its parts. In a window too short for that the content scrolls and the title and actions stay in
// view. When the content's layout changes (a part appears), the dialog takes its new size.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QScrollArea;

namespace app {

class OverlayEntry;
struct LvPalette;

class AlertDialogBox : public QWidget {
  Q_OBJECT
 public:
  struct Style {
    std::function<QColor(const LvPalette&)> background;  // the surface; by default the kit dialogs' colours
    double radius = 24;
    int contentWidth = 0;  // > 0: the content is this wide
    QMargins padding{24, 22, 24, 16};
    int titleGap = 16;     // between the title and the content
    int actionsGap = 20;   // between the content and the actions
  };
  AlertDialogBox(QWidget* title, QWidget* content, std::vector<QWidget*> actions, Style style,
                 QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  // The open dialog that shows this box, if any, and closing it.
  OverlayEntry* entry() const;
  bool isOpen() const;
  void closeDialog(QVariant result = {});
  // The content changed its parts (one appeared): measure it afresh and take its new height now.
  void contentChanged();

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int contentHeight(int innerWidth) const;
  int actionsHeight() const;
  void layoutParts();
  QWidget* title_;
  QWidget* content_;
  QScrollArea* scroll_;
  std::vector<QWidget*> actions_;
  Style style_;
  bool relayingOut_ = false;
};

// A dialog's button: a text button (a coloured label on no fill) or a raised one (a filled capsule), with an
// optional leading icon. Keyboard-focusable and a named button to assistive technology.
class DialogButton : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString label;
    char16_t icon = 0;
    double iconSize = 18;
    bool raised = false;
    std::optional<QColor> colour;  // label and icon; by default the palette's accent (text) or white (raised)
    std::optional<QColor> fill;    // raised only; by default the palette's accent
    double fontSize = 14;
    int height = 40;
  };
  DialogButton(Params params, std::function<void()> onTap, QWidget* parent = nullptr);
  const Params& params() const { return params_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  Params params_;
  std::function<void()> onTap_;
};

// Shows `box` from `context`'s window; null when that window has no overlay host.
OverlayEntry* showAlertDialog(QWidget* context, AlertDialogBox* box, bool barrierDismissible,
                              std::function<void(QVariant)> onClosed = {});

}  // namespace app
