// The peer connection behind PeerConnection: one pipeline around a webrtcbin. Local tracks are fed in
// through appsrc branches (VP8 / Opus encoders); remote pads get depayloader and decoder branches whose
// frames are counted with pad probes for the statistics.
#pragma once

#include <memory>

#include <QVariantMap>
#include <QCoro/QCoroTask>

#include "webrtc/peer_connection.h"

namespace webrtc::detail {

QCoro::Task<std::shared_ptr<PeerConnection>> makePeerConnection(QVariantMap configuration);

// Turns a standard ICE server list into webrtcbin's forms: the first STUN server as "stun://host:port",
// every TURN server as "turn(s)://user:password@host:port". Entries that are not understood are skipped.
struct IceConfig {
  QString stunServer;
  QStringList turnServers;
  bool empty = true;  // no usable server at all
};
IceConfig parseIceServers(const QVariantList& servers);

// While drop is set, nothing the connection would send leaves its transport, and the connection neither
// closes nor tells the remote: what the remote sees of a machine that vanished from the network. For tests
// of the other side; a connection of another kind is left alone.
void dropOutgoingPackets(PeerConnection& connection, bool drop);

}  // namespace webrtc::detail
