/*
 * Connects the studio screen to the live session. Each build copies the session's present values
 * into the inputs and adds callbacks that ask the session again when they run, so the plain fields
 * age until the next build while the callbacks stay current. The installed factories create the
 * session's root and later take the session back out of it for each build.
 */
#include "app/studio_wiring.h"

#include "app/live/live_session.h"
#include "app/live/live_session_root.h"
#include "app/ui/kit/global_key.h"

namespace app {

namespace {

// The screen waits for the run, not for its outcome (the session reports that itself).
QCoro::Task<void> addCaptionsIn(LiveSession* session, QWidget* context) {
  auto adding = session->addCaptions(context);
  co_await std::move(adding);
}

}  // namespace

StudioScreenInputs buildStudioInputs(LiveSession& live, StudioController& controller, AuthService* auth) {
  // The callbacks copy this bare pointer, so the session must outlive the inputs and whatever
  // holds them.
  LiveSession* session = &live;
  StudioScreenInputs inputs;
  inputs.offline = live.offline;

  inputs.seating.panels = live.seatTargets();  // read once per build
  inputs.seating.guestAt = [session](int panel) { return session->guestAt(panel); };
  inputs.seating.moveGuest = [session](int from, int to) { session->moveGuest(from, to); };

  for (const auto& device : live.cameras) inputs.cameraControls.cameras.push_back({device.deviceId, device.label});
  inputs.cameraControls.selectedCameraId = live.selectedCameraId;
  inputs.cameraControls.onSelectCamera = [session](QString id) { return session->selectCamera(std::move(id)); };
  inputs.cameraControls.onEndCall = [session] { return session->endCall(); };
  inputs.cameraControls.inCall = live.call != nullptr;
  inputs.cameraControls.notice = live.errorMessage;

  // Also false while a caption run is under way, so the screen does not offer a second one.
  inputs.canAddCaptions = live.canAddCaptions() && !live.captioning;
  inputs.onAddCaptions = [session](QWidget* context) { return addCaptionsIn(session, context); };
  inputs.lastRecordingSummary = live.lastRecordingSummary;
  // recordContext is read when the share starts, not when the inputs are built.
  inputs.onShare = [session] { return session->shareLastRecording(session->recordContext); };
  inputs.isOccupied = [session](int panel) { return session->isOccupied(panel); };
  inputs.controller = &controller;
  inputs.videoFor = [session](int panel) { return session->videoFor(panel); };
  inputs.onRecord = [session](GlobalKey* stageKey, QWidget* context, std::vector<GlobalKey*> seatKeys) {
    std::vector<QWidget*> seats;
    // A missing key still adds a null entry, so positions keep matching the seats: keys {a, null,
    // c} give three widgets with null in the middle.
    for (GlobalKey* key : seatKeys) seats.push_back(key ? key->currentWidget() : nullptr);
    return session->toggleRecording(stageKey ? stageKey->currentWidget() : nullptr, context, std::move(seats));
  };
  inputs.onToggleCamera = [session] { return session->toggleCamera(); };
  inputs.onJoinRoom = [session](QString code) { return session->joinRoom(std::move(code)); };
  inputs.auth = auth;
  return inputs;
}

void installStudioWiring(RootViewFactories& factories) {
  factories.liveSession = [](StudioController& controller) -> std::unique_ptr<RootLiveSession> {
    return std::make_unique<LiveSessionRoot>(controller);
  };
  factories.studioInputs = [](_LumenvaleAppState& state) {
    // The cast holds only because the factory above makes a LiveSessionRoot; change the two
    // together. The root must exist by now, since it is used unchecked.
    auto* root = static_cast<LiveSessionRoot*>(state.live());
    return buildStudioInputs(root->session(), state.controller, state.auth());
  };
}

}  // namespace app
