// Observable state: listeners are called synchronously, in registration order, after a change.
//
// A listener may remove itself or others, or add new ones, while being notified: removed listeners are not
// called afterwards, added ones are called from the next notification on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace app {

class ChangeNotifier {
 public:
  using Listener = std::function<void()>;
  using Handle = uint64_t;

  ChangeNotifier() = default;
  virtual ~ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  Handle addListener(Listener listener) {
    const Handle handle = ++lastHandle_;
    listeners_->push_back({handle, std::make_shared<Listener>(std::move(listener))});
    return handle;
  }

  void removeListener(Handle handle) {
    auto& list = *listeners_;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->handle == handle) {
        *it->listener = nullptr;  // a notification in progress skips it
        list.erase(it);
        return;
      }
    }
  }

  bool hasListeners() const { return !listeners_->empty(); }

  void notifyListeners() {
    // A copy, so that listeners may change the list; each entry is shared, so removal is seen at once.
    const auto snapshot = *listeners_;
    for (const auto& entry : snapshot) {
      if (*entry.listener) (*entry.listener)();
    }
  }

 private:
  struct Entry {
    Handle handle;
    std::shared_ptr<Listener> listener;
  };
  std::shared_ptr<std::vector<Entry>> listeners_ = std::make_shared<std::vector<Entry>>();
  Handle lastHandle_ = 0;
};

}  // namespace app
