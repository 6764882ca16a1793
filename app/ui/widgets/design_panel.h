// The design panel: where the studio's look is chosen, on three tabs (lower thirds; beauty and light;
// backgrounds). It holds no studio state of its own: every control reads the StudioController and calls one of
// its operations, and the panel refreshes in place on every notification (widgets holding typed text are kept).
//
// Files: design_panel.cpp (the panel, the tab bar, the lower-thirds tab with its template cards and brand dots),
// design_panel_look.cpp (the beauty-and-light tab and the backgrounds tab with its tiles),
// design_panel_editors.cpp (the name-and-title editor of one panel).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/core/change_notifier.h"
#include "app/models/lighting_settings.h"
#include "app/models/lower_third_style.h"
#include "app/models/participant.h"
#include "app/ui/widgets/design_tab.h"

class QLabel;
class QVBoxLayout;

namespace app {

class BackgroundArt;
class Slider;
class StudioController;
class Switch;

// The editor of one panel's name and title in the design panel; the one place that makes it.
QWidget* makeParticipantEditor(StudioController* controller, int index, QWidget* parent);

// Children laid out in a grid of `columns` equal cells of width to height `aspect`, `spacing` apart, as tall as
// its rows.
class RatioGrid : public QWidget {
  Q_OBJECT
 public:
  RatioGrid(int columns, double aspect, int spacing, QWidget* parent = nullptr);
  void addCell(QWidget* cell);
  const std::vector<QWidget*>& cells() const { return cells_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {352, heightForWidth(352)}; }
  QSize minimumSizeHint() const override { return {100, heightForWidth(100)}; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  int columns_;
  double aspect_;
  int spacing_;
  std::vector<QWidget*> cells_;
};

// One lower-third preset: a preview of its banner over a grey gradient and its name; a tap selects it.
class TemplateCard : public QWidget {
  Q_OBJECT
 public:
  TemplateCard(LowerThirdStyle preset, std::function<void()> onTap, QWidget* parent = nullptr);
  const LowerThirdStyle& preset() const { return preset_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  // The participant every preview shows.
  static Participant sampleParticipant();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  LowerThirdStyle preset_;
  std::function<void()> onTap_;
  bool selected_ = false;
};

// One brand colour choice (none: the automatic choice, drawn as a gradient with a sparkle).
class BrandDot : public QWidget {
  Q_OBJECT
 public:
  BrandDot(std::optional<QRgb> choice, std::function<void()> onTap, QWidget* parent = nullptr);
  std::optional<QRgb> choice() const { return choice_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<QRgb> choice_;
  std::function<void()> onTap_;
  bool selected_ = false;
};

// One background: its art (pictures decoded 360 wide), a label strip and, when selected, a check.
class BackgroundTile : public QWidget {
  Q_OBJECT
 public:
  BackgroundTile(VirtualBackgroundMode mode, std::function<void()> onTap, QWidget* parent = nullptr);
  VirtualBackgroundMode mode() const { return mode_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  VirtualBackgroundMode mode_;
  std::function<void()> onTap_;
  bool selected_ = false;
  QImage art_;  // the tile's art at its current size
};

// One lighting slider: label and value over a continuous slider.
struct LightingSlider {
  QString label;
  double min, max;
  QLabel* valueLabel = nullptr;
  Slider* slider = nullptr;
};

class DesignPanel : public QWidget {
  Q_OBJECT
 public:
  DesignPanel(StudioController* controller, DesignTab initialTab, bool inSheet, QWidget* parent = nullptr);
  ~DesignPanel() override;

  DesignTab tab() const { return tab_; }
  // As a tap on the tab bar.
  void setTab(DesignTab tab);
  bool inSheet() const { return inSheet_; }

  // The views on show, for tests and the screen.
  QWidget* tabBar() const { return tabBar_; }
  QWidget* page(DesignTab tab) const;
  Switch* showAllSwitch() const { return showAll_; }
  const std::vector<TemplateCard*>& templateCards() const { return templateCards_; }
  QWidget* templateStrip() const { return templateStrip_; }  // the grid or the sideways list
  QWidget* brandRow() const { return brandRow_; }  // the sideways list of brand colours
  const std::vector<BrandDot*>& brandDots() const { return brandDots_; }
  const std::vector<QWidget*>& participantEditors() const { return editors_; }
  Switch* beautySwitch() const { return beauty_; }
  const std::vector<LightingSlider>& sliders() const { return sliders_; }
  QWidget* resetButton() const { return reset_; }
  const std::vector<BackgroundTile*>& backgroundTiles() const { return tiles_; }

  static QString tabLabel(DesignTab tab);
  // Brand colours offered, in order; the first (none) is the automatic choice.
  static const std::vector<std::optional<QRgb>>& brandChoices();
  // What a brand choice is called to assistive technology ("Automatic", "Blue", ...).
  static QString brandChoiceName(std::optional<QRgb> choice);
  // The tab bar's item for `tab`: what keyboard and assistive technology reach and press.
  QWidget* tabItem(DesignTab tab) const;
  // Text of a slider's value: exactly two decimals.
  static QString valueText(double value);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* _lowerThirds();
  QWidget* _lighting();
  QWidget* _backgrounds();
  void refresh();
  void syncEditors();

  StudioController* controller_;
  DesignTab tab_;
  bool inSheet_;
  ChangeNotifier::Handle listener_ = 0;
  QWidget* tabBar_ = nullptr;
  QWidget* pages_[3] = {nullptr, nullptr, nullptr};
  Switch* showAll_ = nullptr;
  std::vector<TemplateCard*> templateCards_;
  QWidget* templateStrip_ = nullptr;
  QWidget* brandRow_ = nullptr;
  std::vector<BrandDot*> brandDots_;
  QVBoxLayout* editorsBox_ = nullptr;
  std::vector<QWidget*> editors_;
  Switch* beauty_ = nullptr;
  std::vector<LightingSlider> sliders_;
  QWidget* reset_ = nullptr;
  std::vector<BackgroundTile*> tiles_;
};

}  // namespace app
