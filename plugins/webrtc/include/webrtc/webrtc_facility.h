// The WebRTC facility: what the module asks of the plugin, obtained from the engine under kFacilityName.
//
// All operations run on the Qt main thread and never block it; failures throw WebrtcError from the task.
// With LUMENVALE_FAKE_MEDIA=1 the device list offers a live test-pattern camera and a tone microphone
// instead of the machine's devices; LUMENVALE_FAKE_CAMERAS=2..4 offers that many cameras, each with its own
// moving picture ("fake-camera", "fake-camera-2", ...).
#pragma once

#include <memory>
#include <vector>

#include <QVariantMap>
#include <QCoro/QCoroTask>

#include "webrtc/media.h"
#include "webrtc/peer_connection.h"
#include "webrtc/video_renderer.h"

namespace webrtc {

inline constexpr const char* kFacilityName = "webrtc";

class WebrtcFacility {
 public:
  virtual ~WebrtcFacility() = default;

  // Cameras ("videoinput") and microphones ("audioinput").
  virtual QCoro::Task<std::vector<MediaDeviceInfo>> enumerateDevices() = 0;

  // Opens a capture. Constraints: {"audio": bool, "video": false or {"facingMode", "width", "height",
  // "frameRate", "optional": [{"sourceId": device id}]}}; numbers may also be maps with "ideal" or "exact".
  // An unknown sourceId falls back to the default device. No device, or a device that cannot be opened,
  // is an error.
  virtual QCoro::Task<std::shared_ptr<MediaStream>> getUserMedia(QVariantMap constraints) = 0;

  virtual std::shared_ptr<VideoRenderer> createVideoRenderer() = 0;

  // Configuration: {"iceServers": [{"urls": text or list, "username", "credential"}], "sdpSemantics":
  // "unified-plan"}.
  virtual QCoro::Task<std::shared_ptr<PeerConnection>> createPeerConnection(QVariantMap configuration) = 0;
};

}  // namespace webrtc
