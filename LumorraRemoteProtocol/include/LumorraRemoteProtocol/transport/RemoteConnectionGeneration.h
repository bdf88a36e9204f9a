#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// Names one connection of a session; a result is applied only while its generation is the current
// one. The host uses the claimed session's identifier.
struct RemoteConnectionGeneration : RemoteRawText<RemoteConnectionGeneration> {
    using RemoteRawText::RemoteRawText;
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteConnectionGeneration>
    : lumorra::protocol::RemoteConnectionGeneration::Hash {};
