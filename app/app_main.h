// The module's entry: starts the cloud with a time limit and hands the root view to the engine.
#pragma once

#include <chrono>

#include <QCoro/QCoroTask>

namespace engine {
class Engine;
}

namespace app {

inline constexpr std::chrono::milliseconds kCloudStartLimit{10000};

// Initialises the default cloud app with the deployment's options and waits at most `limit`. True only when
// the initialisation succeeded within the limit; a start still running at the limit is not waited for and
// changes nothing afterwards.
QCoro::Task<bool> startCloud(engine::Engine* engine, std::chrono::milliseconds limit = kCloudStartLimit);

// The entry's work: cloud start-up, then the root view handed to the engine, unless the engine has shut down
// (hostEngine() no longer names it) while the cloud was starting.
QCoro::Task<void> runMain(engine::Engine* engine, std::chrono::milliseconds cloudLimit = kCloudStartLimit);

}  // namespace app
