// LiveSession operations that belong to the call and recording features and are not built yet. Each keeps
// the session whole in the meantime (no call is ever started, no recording runs) and moves to its own file
// (live_session_calls.cpp, live_session_remote_video.cpp, live_session_recording.cpp, ...) when its feature
// arrives; delete the body here then.
#include "app/live/live_session.h"

namespace app {

void LiveSession::_announceIdentity() {}

QCoro::Task<void> LiveSession::_startCall() { co_return; }

QCoro::Task<void> LiveSession::_stopCall() { co_return; }

void LiveSession::_disposeCall() {}

void LiveSession::_callSetCameraOn(bool) {}

VideoFrameSource* LiveSession::_remoteVideoFor(int) { return nullptr; }

}  // namespace app
