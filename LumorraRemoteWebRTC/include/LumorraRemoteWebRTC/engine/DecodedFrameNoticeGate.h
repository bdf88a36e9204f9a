#pragma once

#include "LumorraRemoteProtocol/quality/RemoteDecodedFrameNoticeState.h"

#include <cstdint>
#include <mutex>

namespace lumorra::webrtc {

// Keeps decoded frames from raising one event each: says yes for the first accepted frame of a
// connection and for each later change of the decoded size.
class DecodedFrameNoticeGate {
public:
    bool consume(std::int64_t width, std::int64_t height, bool accepted);

private:
    std::mutex lock_;
    protocol::RemoteDecodedFrameNoticeState state_;
};

}  // namespace lumorra::webrtc
