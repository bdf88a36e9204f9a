#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

#include <span>

namespace lumorra::protocol {

// The place a version-1 folder request starts from. Any text can be held and sent; the host maps the
// three known ones to its user's folders.
struct RemoteFileRoot : RemoteRawText<RemoteFileRoot> {
    using RemoteRawText::RemoteRawText;

    static RemoteFileRoot downloads() { return RemoteFileRoot("downloads"); }
    static RemoteFileRoot desktop() { return RemoteFileRoot("desktop"); }
    static RemoteFileRoot documents() { return RemoteFileRoot("documents"); }

    // The three known roots, in the order above.
    static std::span<const RemoteFileRoot> all();

    // Exactly one of the three texts (case-sensitive). Pictures, music, movies and volumes are kinds of
    // version-2 entries, never roots.
    bool isKnown() const noexcept;
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteFileRoot> : lumorra::protocol::RemoteFileRoot::Hash {};
