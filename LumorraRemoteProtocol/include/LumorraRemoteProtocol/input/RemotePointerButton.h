#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// A pointer button by its text. Validation never restricts it: the host decides what an unknown
// button means.
struct RemotePointerButton : RemoteRawText<RemotePointerButton> {
    using RemoteRawText::RemoteRawText;

    static RemotePointerButton left() { return RemotePointerButton("left"); }
    static RemotePointerButton right() { return RemotePointerButton("right"); }
    static RemotePointerButton middle() { return RemotePointerButton("middle"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemotePointerButton> : lumorra::protocol::RemotePointerButton::Hash {};
