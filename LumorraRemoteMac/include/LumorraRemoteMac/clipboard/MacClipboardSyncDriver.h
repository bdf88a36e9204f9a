#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/clipboard/MacPasteboardClipboard.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"

#include <optional>
#include <string>

namespace lumorra::host {

// Hands the host clipboard's observed changes to the clipboard session, and the session's received
// payloads to the clipboard.
struct MacClipboardSyncDriver {
    MacClipboardSyncDriver() = delete;

    // What is on the board now, so that it is not sent when the session starts.
    static std::optional<std::string> baselineDigest(const platform::Pasteboard& board,
                                                     const platform::PasteboardImages& images);
    // A change of content goes out; an oversize one is announced; nothing and quiet changes are only
    // recorded as observed.
    static core::asio::awaitable<void> forward(MacPasteboardClipboard::Observation observation,
                                               protocol::RemoteClipboardSession& session);
    // The session's apply: write() on `main`. The board and images must outlive the session.
    static protocol::RemoteClipboardSession::ApplyFunction apply(platform::Pasteboard& board,
                                                                 const platform::PasteboardImages& images,
                                                                 core::asio::any_io_executor main);
};

}  // namespace lumorra::host
