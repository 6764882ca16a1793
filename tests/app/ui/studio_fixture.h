// A studio screen in a window with the overlay host, fed inputs whose actions are recorded, for the tests of
// the main column, the dock and the sheets.
#pragma once

#include <memory>
#include <vector>

#include <QApplication>
#include <QLabel>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/screens/studio_screen.h"
#include "ui_test_support.h"

namespace uitest {

struct StudioFixture {
  explicit StudioFixture(QSize size, bool dark = true) {
    loadFonts();
    controller = std::make_unique<app::StudioController>();
    if (controller->isDarkMode() != dark) controller->toggleTheme();
    window = std::make_unique<QWidget>();
    app::applyTheme(window.get(), app::lvThemeData(dark));
    window->resize(size);
    screen = new app::StudioScreen(inputs(), window.get());
    screen->setGeometry(window->rect());
    overlay = app::OverlayHost::install(window.get());
    window->show();
    QApplication::processEvents();
  }
  ~StudioFixture() {
    window.reset();  // before the controller the screen listens to
  }

  // The inputs as the root view would build them now: `camera` and `extra` shape them.
  // The inputs as the root view would build them now. Each action is a plain function that starts one of
  // the fixture's coroutines (a lambda coroutine would run on after the root view replaced the lambda).
  app::StudioScreenInputs inputs() {
    app::StudioScreenInputs in;
    in.controller = controller.get();
    in.isOccupied = [](int i) { return i == 0; };
    in.cameraControls = camera;
    in.cameraControls.onSelectCamera = [this](QString id) { return selectCamera(id); };
    in.cameraControls.onEndCall = [this] { return endCall(); };
    in.onToggleCamera = [this] { return toggleCamera(); };
    in.onRecord = [this](app::GlobalKey* stageKey, QWidget* context, std::vector<app::GlobalKey*> seats) {
      return record(stageKey, context, seats.size());
    };
    in.lastRecordingSummary = summary;
    in.canAddCaptions = canAddCaptions;
    in.offline = offline;
    in.seating = seating;
    in.onShare = [this] { return share(); };
    in.onAddCaptions = [this](QWidget* context) { return addCaptions(context); };
    return in;
  }
  QCoro::Task<void> selectCamera(QString id) {
    selected.push_back(id);
    co_return;
  }
  QCoro::Task<void> endCall() {
    ++endCalls;
    co_return;
  }
  QCoro::Task<void> toggleCamera() {
    ++toggles;
    if (onToggle) onToggle();
    co_return;
  }
  QCoro::Task<void> record(app::GlobalKey* stageKey, QWidget* context, size_t seats) {
    ++records;
    recordArgs = {stageKey, context, seats};
    co_return;
  }
  QCoro::Task<void> share() {
    ++shares;
    co_return;
  }
  QCoro::Task<void> addCaptions(QWidget* context) {
    captionContexts.push_back(context);
    co_return;
  }
  void apply() {
    screen->setInputs(inputs());
    QApplication::processEvents();
  }
  void resize(QSize size) {
    window->resize(size);
    screen->setGeometry(window->rect());
    QApplication::processEvents();
  }
  QString snackText() const {
    QWidget* snack = overlay->currentSnackBar();
    return snack ? snack->findChild<QLabel*>("snackText")->text() : QString();
  }

  std::unique_ptr<app::StudioController> controller;
  std::unique_ptr<QWidget> window;
  app::StudioScreen* screen = nullptr;
  app::OverlayHost* overlay = nullptr;

  app::CameraControls camera;
  app::PanelSeating seating;
  std::optional<QString> summary;
  bool canAddCaptions = false;
  bool offline = false;
  std::function<void()> onToggle;

  int toggles = 0, records = 0, endCalls = 0, shares = 0;
  std::vector<QString> selected;
  std::vector<QWidget*> captionContexts;
  struct {
    app::GlobalKey* stageKey = nullptr;
    QWidget* context = nullptr;
    size_t seats = 0;
  } recordArgs;
};

}  // namespace uitest
