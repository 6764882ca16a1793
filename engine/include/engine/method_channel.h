// A named method channel over the binary messenger, using the standard codec.
//
// The host side installs a handler that answers each call exactly once through its MethodResult; the module
// side awaits invokeMethod(). Both run on the Qt main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace engine {

// Answers one call. The first answer wins; later ones are ignored. A result destroyed without an answer
// replies not implemented, so the caller is never left waiting.
class MethodResult {
 public:
  explicit MethodResult(BinaryReply reply);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(EncodableValue value = {});
  void error(std::string code, std::string message = {}, EncodableValue details = {});
  void notImplemented();
  bool answered() const { return !reply_; }

 private:
  void answer(const MethodReply& reply);
  BinaryReply reply_;
};

// The call is the handler's for the duration of the handler: it may move values out of it (a large byte list,
// for example); byte lists left in it afterwards go back to the messenger's buffer pool.
using MethodCallHandler = std::function<void(MethodCall& call, std::unique_ptr<MethodResult> result)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, std::string name);

  const std::string& name() const { return name_; }
  BinaryMessenger* messenger() const { return messenger_; }

  void setMethodCallHandler(MethodCallHandler handler);

  // Sends a call and completes with the reply. A reply that cannot be decoded completes as a MethodError
  // with the code "decode_error".
  QCoro::Task<MethodReply> invokeMethod(std::string method, EncodableValue arguments = {});

  // invokeMethod with the call encoded by the caller (codec::encodeMethodCallInto), for large calls whose
  // bytes are written straight into a buffer from the messenger's pool.
  QCoro::Task<MethodReply> invokeEncoded(Bytes message);

  // Callback form of invokeMethod, for code that is not a coroutine.
  void invokeMethod(std::string method, EncodableValue arguments, std::function<void(MethodReply)> onReply);

 private:
  void sendEncoded(Bytes message, std::function<void(MethodReply)> onReply);
  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace engine
