// The renderer behind VideoRenderer: converts each delivered frame to an RGB32 image on the streaming thread
// and keeps only the newest one.
#pragma once

#include "webrtc/video_renderer.h"

namespace webrtc::detail {

std::shared_ptr<VideoRenderer> makeVideoRenderer();

}  // namespace webrtc::detail
