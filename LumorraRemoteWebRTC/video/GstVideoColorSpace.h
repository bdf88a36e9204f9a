#pragma once

#include "LumorraRemoteWebRTC/video/VideoColorSpace.h"

#include <gst/video/video.h>

#include <optional>

namespace lumorra::webrtc {

// The colour space raw video caps state; none when their range or matrix is unknown or of a kind the
// pictures here are never converted with.
std::optional<VideoColorSpace> videoColorSpaceOf(const GstVideoInfo& info);

}  // namespace lumorra::webrtc
