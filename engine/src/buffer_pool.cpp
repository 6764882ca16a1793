#include "engine/buffer_pool.h"

#include <algorithm>

namespace engine {

BufferPool::BufferPool() {
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleRelease);
  QObject::connect(&idle_, &QTimer::timeout, &idle_, [this] { release(); });
}

std::vector<uint8_t> BufferPool::take(size_t size) {
  if (size >= kMinBytes) {
    idle_.start();  // (re)started: the kept buffers go only after a pause in large messages
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->capacity() >= size && (best == kept_.end() || it->capacity() < best->capacity())) best = it;
    }
    if (best != kept_.end()) {
      std::vector<uint8_t> buffer = std::move(*best);
      kept_.erase(best);
      buffer.resize(size);  // within the capacity: no new memory
      return buffer;
    }
  }
  return std::vector<uint8_t>(size);
}

void BufferPool::give(std::vector<uint8_t>&& buffer) {
  if (buffer.capacity() < kMinBytes) return;
  if (kept_.size() >= kMaxKept) {
    // The smallest goes: the large ones are the costly ones to make again.
    auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() >= buffer.capacity()) return;
    kept_.erase(smallest);
  }
  kept_.push_back(std::move(buffer));
  if (!idle_.isActive()) idle_.start();
}

void BufferPool::release() {
  kept_.clear();
  kept_.shrink_to_fit();
}

size_t BufferPool::keptBytes() const {
  size_t bytes = 0;
  for (const auto& buffer : kept_) bytes += buffer.capacity();
  return bytes;
}

}  // namespace engine
