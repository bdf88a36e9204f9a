#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// The name of a cursor shape; any text is one.
struct RemoteCursorKind : RemoteRawText<RemoteCursorKind> {
    using RemoteRawText::RemoteRawText;

    static RemoteCursorKind arrow() { return RemoteCursorKind("arrow"); }
    static RemoteCursorKind ibeam() { return RemoteCursorKind("ibeam"); }
    static RemoteCursorKind pointingHand() { return RemoteCursorKind("pointingHand"); }
    static RemoteCursorKind openHand() { return RemoteCursorKind("openHand"); }
    static RemoteCursorKind closedHand() { return RemoteCursorKind("closedHand"); }
    static RemoteCursorKind resizeHorizontal() { return RemoteCursorKind("resizeHorizontal"); }
    static RemoteCursorKind resizeVertical() { return RemoteCursorKind("resizeVertical"); }
    static RemoteCursorKind resizeDiagonal() { return RemoteCursorKind("resizeDiagonal"); }
    static RemoteCursorKind crosshair() { return RemoteCursorKind("crosshair"); }
    static RemoteCursorKind notAllowed() { return RemoteCursorKind("notAllowed"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteCursorKind> : lumorra::protocol::RemoteCursorKind::Hash {};
