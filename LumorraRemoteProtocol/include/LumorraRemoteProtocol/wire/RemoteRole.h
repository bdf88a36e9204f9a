#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// The side of a session: any text is a role; only the two named ones have a meaning here.
struct RemoteRole : RemoteRawText<RemoteRole> {
    using RemoteRawText::RemoteRawText;

    static RemoteRole host() { return RemoteRole("host"); }
    static RemoteRole controller() { return RemoteRole("controller"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteRole> : lumorra::protocol::RemoteRole::Hash {};
