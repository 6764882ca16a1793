// One remote participant of a call: its peer connection and what the call and the live session know of it.
// Owned by the call's peer table; the live session reads it and keeps the video-stall fields.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QString>

#include "webrtc/peer_connection.h"

namespace app {

struct CallPeer {
  CallPeer(std::shared_ptr<webrtc::PeerConnection> connection_, int slotIndex_, qint64 createdAt_)
      : connection(std::move(connection_)), slotIndex(slotIndex_), createdAt(createdAt_) {}

  std::shared_ptr<webrtc::PeerConnection> connection;
  int slotIndex;
  bool connected = false;   // exactly while the connection's last reported state is connected
  bool hasVideo = false;    // a remote video track arrived with a stream; never cleared
  bool remoteDescriptionSet = false;
  // The live session's video watch.
  bool videoStalled = false;
  double lastFrames = -1;
  qint64 lastFramesChangedAt = 0;
  std::vector<webrtc::IceCandidate> pendingCandidates;  // remote candidates that came before the description
  qint64 createdAt;
  qint64 offerSentAt = 0;  // when this side began an offer to the peer
};

// Sender id -> peer, in insertion order (a replaced peer moves to the end).
class PeerTable {
 public:
  using Entry = std::pair<QString, std::shared_ptr<CallPeer>>;

  std::shared_ptr<CallPeer> get(const QString& sender) const {
    for (const auto& e : entries_) {
      if (e.first == sender) return e.second;
    }
    return nullptr;
  }
  bool contains(const QString& sender) const { return get(sender) != nullptr; }
  // Removes the sender's entry and returns its peer, or null.
  std::shared_ptr<CallPeer> remove(const QString& sender) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == sender) {
        auto peer = std::move(it->second);
        entries_.erase(it);
        return peer;
      }
    }
    return nullptr;
  }
  // Adds the sender last, replacing any entry it had.
  void put(const QString& sender, std::shared_ptr<CallPeer> peer) {
    remove(sender);
    entries_.emplace_back(sender, std::move(peer));
  }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace app
