#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// Why a session closed. Any text is a reason.
struct RemoteCloseReason : RemoteRawText<RemoteCloseReason> {
    using RemoteRawText::RemoteRawText;

    static RemoteCloseReason normal() { return RemoteCloseReason("normal"); }  // every end the host makes itself
    static RemoteCloseReason revoked() { return RemoteCloseReason("revoked"); }  // access was withdrawn
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteCloseReason> : lumorra::protocol::RemoteCloseReason::Hash {};
