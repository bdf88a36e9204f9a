#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

#include <set>
#include <string>

namespace lumorra::protocol {

// Why a clipboard transfer did not happen. Any text constructs one; decoding turns every text outside
// the named ones into "invalid", so a peer with newer reasons still gets its results through.
struct RemoteClipboardReason : RemoteRawText<RemoteClipboardReason> {
    using RemoteRawText::RemoteRawText;

    static RemoteClipboardReason tooLarge() { return RemoteClipboardReason("too_large"); }
    static RemoteClipboardReason hashMismatch() { return RemoteClipboardReason("hash_mismatch"); }
    static RemoteClipboardReason unsupportedType() { return RemoteClipboardReason("unsupported_type"); }
    static RemoteClipboardReason disabled() { return RemoteClipboardReason("disabled"); }
    static RemoteClipboardReason writeFailed() { return RemoteClipboardReason("write_failed"); }
    static RemoteClipboardReason invalid() { return RemoteClipboardReason("invalid"); }
    static RemoteClipboardReason superseded() { return RemoteClipboardReason("superseded"); }
    static RemoteClipboardReason unavailable() { return RemoteClipboardReason("unavailable"); }
    static RemoteClipboardReason timeout() { return RemoteClipboardReason("timeout"); }

    // The texts of the nine named values.
    static const std::set<std::string>& known();
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteClipboardReason> : lumorra::protocol::RemoteClipboardReason::Hash {};
