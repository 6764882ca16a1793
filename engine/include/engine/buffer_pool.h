// Spent byte buffers kept for the next large messages.
//
// A stream of large channel messages (the recorder's frames, several MiB each, dozens a second) would
// otherwise allocate, fault in and free a fresh buffer for every message and for every byte list decoded
// from it. The messenger gives each delivered message back here, the method channel gives back the byte
// lists of each call it has handled, and encoders and decoders take their buffers from here.
//
// Thread: the Qt main thread only (the messenger's thread). Only buffers of at least kMinBytes are kept, at
// most kMaxKept of them; all are released once none has been taken for kIdleRelease, so the memory of a
// recording does not stay with the process after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QTimer>

namespace engine {

class BufferPool {
 public:
  static constexpr size_t kMinBytes = 256 * 1024;
  static constexpr size_t kMaxKept = 6;
  static constexpr std::chrono::milliseconds kIdleRelease{2000};

  BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of `size` bytes: the smallest kept one that holds that many, or a new one. The contents are
  // unspecified (whatever the last user left); only growth beyond a kept buffer's old size is zeroed.
  std::vector<uint8_t> take(size_t size);
  // Keeps `buffer` for a later take() when it is large enough and there is room; otherwise frees it.
  void give(std::vector<uint8_t>&& buffer);
  // Frees every kept buffer.
  void release();

  size_t keptCount() const { return kept_.size(); }
  size_t keptBytes() const;

 private:
  std::vector<std::vector<uint8_t>> kept_;
  QTimer idle_;
};

}  // namespace engine
