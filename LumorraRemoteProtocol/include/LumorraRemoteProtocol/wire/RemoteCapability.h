#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// A capability text of a hello ("area.feature.vN"); any text is one, and a peer tests plain membership.
struct RemoteCapability : RemoteRawText<RemoteCapability> {
    using RemoteRawText::RemoteRawText;

    static RemoteCapability videoH264() { return RemoteCapability("video.h264"); }
    static RemoteCapability relativePointer() { return RemoteCapability("input.relativePointer"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteCapability> : lumorra::protocol::RemoteCapability::Hash {};
