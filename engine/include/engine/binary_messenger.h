// Named channels between the module and the host, carrying encoded bytes.
//
// Thread: the Qt main thread only. A message sent is delivered to the channel's handler on a later turn
// of the event loop, and the reply reaches the sender's callback on a later turn again, never inside send().
// A message to a channel without a handler gets an empty reply (not implemented). A handler gets the message
// for the duration of its call only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "engine/buffer_pool.h"

namespace engine {

using Bytes = std::vector<uint8_t>;
using BinaryReply = std::function<void(const Bytes& reply)>;
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class BinaryMessenger {
 public:
  BinaryMessenger();
  ~BinaryMessenger();
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  void send(const std::string& channel, Bytes message, BinaryReply onReply = nullptr);

  // Replaces the channel's handler; nullptr removes it.
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);

  bool hasHandler(const std::string& channel) const;

  // Spent message buffers: each message is given back here once its handler has returned, for senders of
  // large messages to take the next one from.
  BufferPool& buffers();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace engine
