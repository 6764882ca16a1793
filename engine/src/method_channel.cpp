/*
 * Carries method calls over a binary messenger in both directions, with the codec turning calls
 * and replies into bytes and back. An incoming message is decoded and passed to the handler
 * together with a MethodResult, and its byte buffers then go back to the messenger's pool.
 * Outgoing calls end in sendEncoded, which reports the reply through a callback; the coroutine
 * forms wrap that callback in a signal they await. An undecodable message becomes a decode_error
 * on either side.
 */
#include "engine/method_channel.h"

#include <QDebug>
#include <QCoro/QCoroSignal>

#include <QObject>

namespace engine {

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

MethodResult::~MethodResult() {
  // A result dropped without an answer still replies, so the caller is not left waiting.
  if (reply_) answer(NotImplemented{});
}

void MethodResult::success(EncodableValue value) { answer(MethodReply(std::move(value))); }

void MethodResult::error(std::string code, std::string message, EncodableValue details) {
  answer(MethodError{std::move(code), std::move(message), std::move(details)});
}

void MethodResult::notImplemented() { answer(NotImplemented{}); }

void MethodResult::answer(const MethodReply& reply) {
  if (!reply_) return;
  // Taken out before the call, so the first answer wins and a later one, the destructor's
  // included, finds nothing to send.
  auto reply_fn = std::move(reply_);
  reply_ = nullptr;
  reply_fn(codec::encodeReply(reply));
}

namespace {

// The large byte lists of a handled call's arguments, back to the pool they were decoded into.
void giveBack(EncodableValue& value, BufferPool& pool) {
  if (auto* bytes = value.getIf<ByteList>()) {
    pool.give(std::move(*bytes));
  } else if (auto* list = value.getIf<EncodableList>()) {
    for (auto& item : *list) giveBack(item, pool);
  } else if (auto* map = value.getIf<EncodableMap>()) {
    // Only the values go back; a byte list used as a key stays in the map.
    for (auto& entry : *map) giveBack(entry.second, pool);
  }
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_->setMessageHandler(name_, nullptr);
    return;
  }
  // Copied so that the handler does not depend on this channel's lifetime; the messenger must
  // still exist when a message comes in.
  const std::string name = name_;
  BinaryMessenger* messenger = messenger_;
  messenger_->setMessageHandler(name_, [handler = std::move(handler), name, messenger](const Bytes& message,
                                                                                      BinaryReply reply) {
    auto decoded = codec::decodeMethodCall(message, [messenger](size_t size) { return messenger->buffers().take(size); });
    auto result = std::make_unique<MethodResult>(std::move(reply));
    if (auto* error = std::get_if<DecodeError>(&decoded)) {
      qWarning().noquote() << "[engine] undecodable call on" << QString::fromStdString(name) << ":"
                           << QString::fromStdString(error->message);
      result->error("decode_error", error->message);
      return;
    }
    MethodCall& call = std::get<MethodCall>(decoded);
    handler(call, std::move(result));
    giveBack(call.arguments, messenger->buffers());  // the handler had the call for its duration only
  });
}

void MethodChannel::invokeMethod(std::string method, EncodableValue arguments,
                                 std::function<void(MethodReply)> onReply) {
  sendEncoded(codec::encodeMethodCall(MethodCall{std::move(method), std::move(arguments)}), std::move(onReply));
}

void MethodChannel::sendEncoded(Bytes message, std::function<void(MethodReply)> onReply) {
  messenger_->send(name_, std::move(message),
                   [onReply = std::move(onReply)](const Bytes& reply) {
                     // Without a callback the reply is dropped undecoded.
                     if (!onReply) return;
                     auto decoded = codec::decodeReply(reply);
                     if (auto* error = std::get_if<DecodeError>(&decoded)) {
                       onReply(MethodError{"decode_error", error->message, {}});
                       return;
                     }
                     onReply(std::move(std::get<MethodReply>(decoded)));
                   });
}

namespace {

// Carries one reply from the callback to the awaiting coroutine.
class ReplyWaiter : public QObject {
  Q_OBJECT
 public:
  MethodReply reply = NotImplemented{};
 Q_SIGNALS:
  void done();
};

}  // namespace

QCoro::Task<MethodReply> MethodChannel::invokeMethod(std::string method, EncodableValue arguments) {
  return invokeEncoded(codec::encodeMethodCall(MethodCall{std::move(method), std::move(arguments)}));
}

QCoro::Task<MethodReply> MethodChannel::invokeEncoded(Bytes message) {
  // The messenger answers on a later turn of the event loop, never inside the send, so the signal is
  // always awaited before it fires.
  auto waiter = std::make_shared<ReplyWaiter>();
  // The coroutine owns the waiter. The weak reference lets a reply that comes after the coroutine
  // was destroyed fall away.
  std::weak_ptr<ReplyWaiter> weak = waiter;
  sendEncoded(std::move(message), [weak](MethodReply reply) {
    if (auto w = weak.lock()) {
      // Stored before the signal, because the signal can resume the coroutine, which then reads
      // the reply; w keeps the waiter alive until the emission returns.
      w->reply = std::move(reply);
      Q_EMIT w->done();
    }
  });
  auto replied = qCoro(waiter.get(), &ReplyWaiter::done);
  co_await std::move(replied);
  co_return std::move(waiter->reply);
}

}  // namespace engine

#include "method_channel.moc"
