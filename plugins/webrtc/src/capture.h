// Capture devices: the device list (GstDeviceMonitor, or the fake camera and microphone) and opening a
// capture into a local stream.
#pragma once

#include <memory>
#include <vector>

#include <QVariantMap>
#include <QCoro/QCoroTask>

#include "webrtc/media.h"

namespace webrtc::detail {

inline constexpr const char* kFakeCameraId = "fake-camera";
inline constexpr const char* kFakeMicrophoneId = "fake-microphone";

// What a capture asks for, read from the constraint map.
struct CaptureRequest {
  bool audio = false;
  bool video = false;
  int width = 640;
  int height = 480;
  int frameRate = 24;
  QString videoDeviceId;  // empty: the default camera
  bool videoDeviceExact = false;
  QString audioDeviceId;  // empty: the default microphone
  bool audioDeviceExact = false;
};

// Throws WebrtcError for a map that asks for nothing or holds nonsense (sizes outside 16-4096, rates 1-120).
CaptureRequest parseConstraints(const QVariantMap& constraints);

// Blocking; runs on a worker thread.
std::vector<MediaDeviceInfo> listDevices(bool fake);

// Opens the capture (the device work runs on a worker thread) and completes once every track has delivered
// its first sample. Errors: no device of a kind, a device that cannot be opened, or one that sends nothing
// within a few seconds.
QCoro::Task<std::shared_ptr<MediaStream>> openCapture(CaptureRequest request, bool fake);

}  // namespace webrtc::detail
