#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// The type of a session description. Any text is a type (compared case-sensitively); the signalling
// codec admits only "offer" and "answer".
struct RemoteSDPType : RemoteRawText<RemoteSDPType> {
    using RemoteRawText::RemoteRawText;

    static RemoteSDPType offer() { return RemoteSDPType("offer"); }
    static RemoteSDPType answer() { return RemoteSDPType("answer"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteSDPType> : lumorra::protocol::RemoteSDPType::Hash {};
