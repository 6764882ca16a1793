// The live session as the root view holds it (RootLiveSession): init is started without waiting, the
// notifier is the session itself.
#pragma once

#include <memory>

#include "app/live/live_session.h"
#include "app/lumenvale_app.h"

namespace app {

class LiveSessionRoot : public RootLiveSession {
 public:
  explicit LiveSessionRoot(StudioController& controller, LiveSessionEnvironment environment = {})
      : session_(std::make_unique<LiveSession>(controller, std::move(environment))) {}

  ChangeNotifier& notifier() override { return *session_; }
  void init() override { auto initialising = session_->init(); }
  void setIdTokenProvider(IdTokenProvider provider) override { session_->idTokenProvider = std::move(provider); }
  void dispose() override { session_->dispose(); }

  LiveSession& session() { return *session_; }

 private:
  std::unique_ptr<LiveSession> session_;
};

}  // namespace app
