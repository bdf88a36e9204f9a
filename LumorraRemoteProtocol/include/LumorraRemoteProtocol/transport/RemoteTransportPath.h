#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// The path class of a connected transport. Any text is a path; the signalling codec admits only the
// four named ones.
struct RemoteTransportPath : RemoteRawText<RemoteTransportPath> {
    using RemoteRawText::RemoteRawText;

    static RemoteTransportPath lan() { return RemoteTransportPath("lan"); }
    static RemoteTransportPath p2p() { return RemoteTransportPath("p2p"); }
    static RemoteTransportPath relay() { return RemoteTransportPath("relay"); }
    static RemoteTransportPath tcpFallback() { return RemoteTransportPath("tcpFallback"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteTransportPath> : lumorra::protocol::RemoteTransportPath::Hash {};
