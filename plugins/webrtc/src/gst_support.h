// Small helpers shared by the facility's parts: GStreamer's start-up, hand-over to the Qt main thread, and
// awaiting work done on other threads (blocking state changes, webrtcbin promises) from a coroutine.
//
// Coroutines in this plugin make their tasks as named locals and then co_await std::move(task): g++ 12
// destroys temporaries built inside a co_await expression (a lambda turned into std::function, a copied
// argument) twice.
#pragma once

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QString>
#include <QCoro/QCoroTask>

#include <gst/gst.h>

#include "webrtc/media.h"

namespace webrtc::detail {

// GStreamer's start-up runs once, on a thread of its own: on an account without a registry cache it rebuilds
// the plugin registry first, which takes most of a second. startGst() starts it and returns at once;
// waitForGst() starts it when nobody has and blocks until it is done, so it belongs on worker threads (every
// piece of work that touches GStreamer calls it first). The main thread never waits for it.
void startGst();
void waitForGst();

// Runs fn on the Qt main thread on a later turn of the event loop. Callers guard liveness themselves
// (weak pointers), because fn may run after the object that posted it is gone.
void postToMain(std::function<void()> fn);

template <class T>
struct Outcome {
  std::optional<T> value;
  QString error;
};

// A result that another thread delivers and a coroutine on the main thread awaits. resolve() may be called
// from any thread (the first call wins); the value is handed over on the main thread, where the awaiting
// coroutine resumes. A Completion dropped unresolved resolves with an error, so no awaiter hangs.
template <class T>
class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {}
  ~Completion() { resolve({std::nullopt, QStringLiteral("the operation was abandoned")}); }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  void resolve(Outcome<T> out) {
    if (state_->claimed.exchange(true)) return;
    postToMain([state = state_, out = std::move(out)]() mutable {
      state->result = std::move(out);
      if (state->waiter) std::exchange(state->waiter, nullptr).resume();
    });
  }

  struct State {
    std::atomic<bool> claimed{false};
    std::optional<Outcome<T>> result;     // main thread only
    std::coroutine_handle<> waiter;        // main thread only
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
    T await_resume() {
      Outcome<T>& out = *state->result;
      if (!out.value) throw WebrtcError(out.error);
      return std::move(*out.value);
    }
  };
  // Await with co_await completion->wait(); the Completion itself may be gone by then.
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

// Runs fn on a worker thread and completes on the awaiting (main) thread. An exception thrown by fn is
// rethrown here as WebrtcError.
template <class T>
QCoro::Task<T> runInThread(std::function<T()> fn) {
  auto completion = std::make_shared<Completion<T>>();
  auto awaiter = completion->wait();
  std::thread([completion, fn = std::move(fn)]() mutable {
    Outcome<T> out;
    try {
      out.value = fn();
    } catch (const std::exception& e) {
      out.error = QString::fromUtf8(e.what());
    }
    completion->resolve(std::move(out));
  }).detach();
  completion.reset();
  co_return co_await awaiter;
}

QCoro::Task<void> runInThreadVoid(std::function<void()> fn);

// A reply structure of a GstPromise, owned.
using StructurePtr = std::shared_ptr<GstStructure>;

// Makes a promise, hands it to emit (which passes it to an action signal) and completes with a copy of the
// reply (null when there is none). A reply with an "error" field becomes a WebrtcError.
QCoro::Task<StructurePtr> awaitGstPromise(std::function<void(GstPromise*)> emitSignal, QString what);

// Sets a pipeline to NULL and drops it, on a worker thread (state changes may block; they must never run on
// a streaming thread), then hands the memory it freed back to the system. Completes when done.
QCoro::Task<void> shutDownPipeline(GstElement* pipeline);
// The same without waiting, for destructors that may run on any thread.
void shutDownPipelineDetached(GstElement* pipeline);

// Handles a pipeline's bus messages as they are posted, so that none pile up: errors and warnings are logged
// with the tag, and a latency change makes the main thread recalculate the pipeline's latency (live
// branches added while playing need it, or the receivers stall).
void installBusHandler(GstElement* pipeline, const char* tag);

// The first error message on the element's bus, if any, as "text (debug)".
std::optional<QString> popBusError(GstElement* pipeline, GstClockTime timeout);

bool fakeMediaEnabled();
QString newId(const char* prefix);

}  // namespace webrtc::detail
