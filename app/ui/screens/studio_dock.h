// The dock: the control bar at the bottom of the studio screen. The record button, the end-call button, the
// camera and microphone pills and the More pill, plus what they open: the end-call confirmation and the More
// sheet (camera choice, invite, beauty, recording format).
//
// The dock reads the studio screen's current inputs on every refresh and in every action, so an action that
// finishes after an await sees what the root view has built since.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/ui/screens/studio_screen.h"

namespace app {

class OverlayEntry;
class PillButton;
class StudioScreen;

// The round record button: "REC" while idle, a white square while recording.
class RecButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDiameter = 88;
  RecButton(std::function<void()> onTap, QWidget* parent = nullptr);
  void setRecording(bool recording);
  bool recording() const { return recording_; }
  QSize sizeHint() const override { return {kDiameter, kDiameter}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool recording_ = false;
  std::function<void()> onTap_;
};

// The round end-call button; enabled only during a call, and a tap then asks for confirmation.
class EndCallButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDiameter = 66;
  EndCallButton(std::function<void()> onTap, QWidget* parent = nullptr);
  void setInCall(bool inCall) { setEnabled(inCall); }
  QSize sizeHint() const override { return {kDiameter, kDiameter}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::function<void()> onTap_;
};

class StudioDock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxRowWidth = 820;
  static inline const QString kCameraHint =
      QStringLiteral("Picture blank or the wrong camera? Open More, then choose your camera.");
  static inline const QString kEndCallTitle = QStringLiteral("End the call?");
  static inline const QString kEndCallWhileRecording = QStringLiteral(
      "Your recording will be stopped and saved. Then the call ends and your camera turns off.");
  static inline const QString kEndCallPlain = QStringLiteral("The call ends and your camera turns off.");

  explicit StudioDock(StudioScreen* screen, QWidget* parent = nullptr);

  // Reads the screen's inputs and the controller again.
  void refresh();

  RecButton* recButton() const { return rec_; }
  EndCallButton* endCallButton() const { return endCall_; }
  PillButton* cameraPill() const { return camera_; }
  PillButton* micPill() const { return mic_; }
  PillButton* morePill() const { return more_; }

  // The camera pill's action: toggle the camera, then show the session's notice or the camera hint.
  QCoro::Task<void> cameraAction();
  // Opens the More sheet from the dock.
  OverlayEntry* _more();
  // Asks whether to end the call; ends it only on "End call".
  OverlayEntry* _confirmEndCall();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  StudioScreen* screen_;
  RecButton* rec_;
  EndCallButton* endCall_;
  PillButton* camera_;
  PillButton* mic_;
  PillButton* more_;
};

}  // namespace app
