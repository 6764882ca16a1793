#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace engine {

struct BinaryMessenger::State {
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers;
  bool alive = true;
  BufferPool buffers;
  // Queued work runs in the context of this object, so it is dropped with the messenger.
  QObject context;
};

namespace {

// Runs fn on a later turn of the main thread's event loop.
void later(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

BinaryMessenger::BinaryMessenger() : state_(std::make_shared<State>()) {}

BinaryMessenger::~BinaryMessenger() {
  state_->alive = false;
  state_->handlers.clear();
}

void BinaryMessenger::send(const std::string& channel, Bytes message, BinaryReply onReply) {
  std::weak_ptr<State> weak = state_;
  later(&state_->context, [weak, channel, message = std::move(message), onReply = std::move(onReply)]() mutable {
    auto state = weak.lock();
    if (!state || !state->alive) return;
    // The reply goes back on a later turn again, never inside the handler's answer.
    BinaryReply deliver = [weak, onReply](const Bytes& reply) {
      auto state = weak.lock();
      if (!state || !onReply) return;
      later(&state->context, [onReply, reply] { onReply(reply); });
    };
    const auto it = state->handlers.find(channel);
    if (it == state->handlers.end() || !*it->second) {
      deliver({});
      return;
    }
    auto handler = it->second;  // a handler may replace itself while running
    (*handler)(message, std::move(deliver));
    state->buffers.give(std::move(message));  // handlers do not keep the message they were given
  });
}

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (handler) {
    state_->handlers[channel] = std::make_shared<BinaryMessageHandler>(std::move(handler));
  } else {
    state_->handlers.erase(channel);
  }
}

BufferPool& BinaryMessenger::buffers() { return state_->buffers; }

bool BinaryMessenger::hasHandler(const std::string& channel) const {
  return state_->handlers.count(channel) != 0;
}

}  // namespace engine
