/*
 * Gives each error kind its name as static text, and "unknown" for a value outside the listed
 * kinds, such as a bad cast.
 */
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"

namespace lumorra::webrtc {

std::string_view DataChannelEngineError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::unknownChannel: return "unknownChannel";
        case Kind::channelNotOpen: return "channelNotOpen";
        case Kind::notConfigured: return "notConfigured";
        case Kind::closed: return "closed";
    }
    return "unknown";
}

}  // namespace lumorra::webrtc
