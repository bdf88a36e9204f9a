#pragma once

#include <cstdint>

namespace lumorra::protocol {

// When the receive side reports a decoded frame: the first accepted frame, then only when the
// picture size changes. A frame that is not accepted changes nothing.
struct RemoteDecodedFrameNoticeState {
    bool hasNotifiedFirstFrame = false;
    std::int64_t lastWidth = 0;
    std::int64_t lastHeight = 0;

    // Whether a notice is to be sent for this frame.
    bool consume(std::int64_t width, std::int64_t height, bool accepted);

    bool operator==(const RemoteDecodedFrameNoticeState&) const = default;
};

}  // namespace lumorra::protocol
