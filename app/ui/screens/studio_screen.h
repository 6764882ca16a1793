// The studio's working screen: header, announcement strip, main column (with the stage), the design panel on
// wide windows, and the dock.
//
// The root view builds a new StudioScreenInputs on every change of the live session and hands it to
// setInputs(); the screen applies it in place, so its own state (the stage key, four seat keys, teleprompter
// key and the typed join code) lives as long as the screen.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/change_notifier.h"
#include "app/ui/widgets/design_tab.h"

class QScrollArea;
class QVBoxLayout;

namespace app {

class AuthService;
class GlobalKey;
class MainColumn;
class OverlayEntry;
class StageView;
class StudioController;
class StudioDock;
class StudioHeader;
class VideoFrameSource;
class OfflineNotice;

struct CameraOption {
  QString deviceId;
  QString label;  // may be empty
};

struct CameraControls {
  std::vector<CameraOption> cameras;
  std::optional<QString> selectedCameraId;
  std::function<QCoro::Task<void>(QString deviceId)> onSelectCamera;
  std::function<QCoro::Task<void>()> onEndCall;
  bool inCall = false;
  std::optional<QString> notice;
};

struct PanelSeating {
  std::vector<int> panels;
  std::function<bool(int)> guestAt;
  std::function<void(int from, int to)> moveGuest;
};

// The screen's inputs, in the root view's declared order.
struct StudioScreenInputs {
  bool offline = false;
  PanelSeating seating;
  CameraControls cameraControls;
  bool canAddCaptions = false;
  std::function<QCoro::Task<void>(QWidget* context)> onAddCaptions;
  std::optional<QString> lastRecordingSummary;
  std::function<QCoro::Task<void>()> onShare;
  std::function<bool(int)> isOccupied;
  StudioController* controller = nullptr;
  std::function<VideoFrameSource*(int)> videoFor;
  std::function<QCoro::Task<void>(GlobalKey* stageKey, QWidget* context, std::vector<GlobalKey*> seatKeys)> onRecord;
  std::function<QCoro::Task<void>()> onToggleCamera;
  std::function<QCoro::Task<void>(QString code)> onJoinRoom;
  AuthService* auth = nullptr;
};

class StudioScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideBreakpoint = 980;
  static constexpr int kSideColumnWidth = 380;

  explicit StudioScreen(StudioScreenInputs inputs, QWidget* parent = nullptr);
  ~StudioScreen() override;

  // New inputs from the root view; the state and every widget holding user input are kept.
  void setInputs(StudioScreenInputs inputs);
  const StudioScreenInputs& inputs() const { return inputs_; }

  // The state's keys, made once with the screen.
  GlobalKey* stageKey() const { return stageKey_.get(); }
  std::vector<GlobalKey*> seatKeys() const;
  GlobalKey* teleprompterKey() const { return teleprompterKey_.get(); }

  bool isWide() const { return wide_; }
  StudioHeader* header() const { return header_; }
  MainColumn* mainColumn() const { return mainColumn_; }
  StudioDock* dock() const { return dock_; }
  StageView* stage() const;
  OfflineNotice* offlineNotice() const;
  // The places that views built elsewhere fill (see studio_slots.h), by name: "announcements",
  // "designPanel" (the side column's), "carousel", "teleprompter".
  QWidget* slot(const QString& name) const;

  // The stage's greatest width in the wide layout for an available column height.
  static double wideStageWidth(double availableHeight, bool vertical);

  // Operations of the screen's state that its parts call.
  // The record button: records or stops through onRecord with the stage key, this screen and the seat keys.
  QCoro::Task<void> _record();
  // The teleprompter pill: shows or hides the teleprompter and, when shown, scrolls it into view.
  void _toggleTeleprompter();
  // The option sheets (studio_sheets.cpp): "Video shape", "How many people?" and the design sheet.
  OverlayEntry* _openAspectSheet();
  OverlayEntry* _openPanelsSheet();
  OverlayEntry* _openDesign(DesignTab tab);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void applyLayout();

  StudioScreenInputs inputs_;
  // State: created in this order, never replaced.
  std::unique_ptr<GlobalKey> stageKey_;
  std::array<std::unique_ptr<GlobalKey>, 4> seatKeys_;
  std::unique_ptr<GlobalKey> teleprompterKey_;

  StudioController* listenedController_ = nullptr;
  ChangeNotifier::Handle listenHandle_ = 0;
  bool wide_ = false;
  bool themedDark_ = false;
  bool themed_ = false;
  bool inPaletteChange_ = false;

  StudioHeader* header_ = nullptr;
  QWidget* body_ = nullptr;
  MainColumn* mainColumn_ = nullptr;
  QWidget* sideColumn_ = nullptr;
  StudioDock* dock_ = nullptr;
  std::map<QString, QPointer<QWidget>> slots_;
};

// The amber "no internet" banner.
class OfflineNotice : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kText =
      QStringLiteral("No internet. Check your Wi-Fi. Lumenvale keeps trying to reconnect.");
  explicit OfflineNotice(QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A clearly marked empty place for a view that another part of the screen provides.
class PlaceholderSlot : public QWidget {
  Q_OBJECT
 public:
  PlaceholderSlot(QString name, int height, QWidget* parent = nullptr);
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
};

}  // namespace app
