#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

#include <cstdint>

namespace lumorra::webrtc::rtc {

// Where screen frames enter the framework. Each frame goes to every send line whose track uses this source;
// a new size is taken as it comes, without renegotiation. Safe to call from any thread; a push may wait
// while the line's queue (two frames) is full.
class RtcVideoSource {
public:
    virtual ~RtcVideoSource() = default;

    // False for a frame that does not describe its pixels (size, strides, data); such a frame is dropped.
    virtual bool pushFrame(const RtcVideoFrame& frame) = 0;
    virtual std::uint64_t framesPushed() const = 0;
};

}  // namespace lumorra::webrtc::rtc
