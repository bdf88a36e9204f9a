#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// Tags an entry of a version-2 top-level listing with the place it stands for. Any text is one.
struct RemoteFileRootKind : RemoteRawText<RemoteFileRootKind> {
    using RemoteRawText::RemoteRawText;

    static RemoteFileRootKind desktop() { return RemoteFileRootKind("desktop"); }
    static RemoteFileRootKind downloads() { return RemoteFileRootKind("downloads"); }
    static RemoteFileRootKind documents() { return RemoteFileRootKind("documents"); }
    static RemoteFileRootKind pictures() { return RemoteFileRootKind("pictures"); }
    static RemoteFileRootKind music() { return RemoteFileRootKind("music"); }
    static RemoteFileRootKind movies() { return RemoteFileRootKind("movies"); }
    // The start-up volume or another mounted volume.
    static RemoteFileRootKind volume() { return RemoteFileRootKind("volume"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteFileRootKind> : lumorra::protocol::RemoteFileRootKind::Hash {};
