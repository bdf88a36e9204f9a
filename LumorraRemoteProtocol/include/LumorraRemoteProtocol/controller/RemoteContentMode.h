#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// How a picture is placed in a viewport. Any text is accepted; every text but "fill" acts as "fit".
struct RemoteContentMode : RemoteRawText<RemoteContentMode> {
    using RemoteRawText::RemoteRawText;

    static RemoteContentMode fit() { return RemoteContentMode("fit"); }
    static RemoteContentMode fill() { return RemoteContentMode("fill"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteContentMode> : lumorra::protocol::RemoteContentMode::Hash {};
