#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/text/RemoteRawText.h"

#include <optional>
#include <span>
#include <string_view>

namespace lumorra::protocol {

// The failure code of a file operation or file-channel message. Any text is a failure; the named ones
// are the codes this system sends. Reading JSON keeps any string unchanged; only `normalized` maps
// an unknown text to "io_error".
struct RemoteFileTransferFailure : RemoteRawText<RemoteFileTransferFailure> {
    using RemoteRawText::RemoteRawText;

    static RemoteFileTransferFailure tooLarge() { return RemoteFileTransferFailure("too_large"); }
    static RemoteFileTransferFailure diskFull() { return RemoteFileTransferFailure("disk_full"); }
    static RemoteFileTransferFailure invalidName() { return RemoteFileTransferFailure("invalid_name"); }
    static RemoteFileTransferFailure permissionDenied() { return RemoteFileTransferFailure("permission_denied"); }
    static RemoteFileTransferFailure notFound() { return RemoteFileTransferFailure("not_found"); }
    static RemoteFileTransferFailure ioError() { return RemoteFileTransferFailure("io_error"); }
    static RemoteFileTransferFailure hashMismatch() { return RemoteFileTransferFailure("hash_mismatch"); }
    static RemoteFileTransferFailure busy() { return RemoteFileTransferFailure("busy"); }
    static RemoteFileTransferFailure unsupported() { return RemoteFileTransferFailure("unsupported"); }
    // Travels as "protocol".
    static RemoteFileTransferFailure protocolError() { return RemoteFileTransferFailure("protocol"); }
    static RemoteFileTransferFailure timeout() { return RemoteFileTransferFailure("timeout"); }
    static RemoteFileTransferFailure connectionLost() { return RemoteFileTransferFailure("connection_lost"); }
    static RemoteFileTransferFailure notResumable() { return RemoteFileTransferFailure("not_resumable"); }
    static RemoteFileTransferFailure permissionPending() { return RemoteFileTransferFailure("permission_pending"); }
    static RemoteFileTransferFailure exists() { return RemoteFileTransferFailure("exists"); }
    static RemoteFileTransferFailure forbidden() { return RemoteFileTransferFailure("forbidden"); }

    // The sixteen named codes, in the order above.
    static std::span<const RemoteFileTransferFailure> known();

    // The named code with exactly this text (case-sensitive); "io_error" for an absent or other text.
    static RemoteFileTransferFailure normalized(std::optional<std::string_view> text);

    // "permission_denied" or "permission_pending".
    bool isPermission() const noexcept;
};

// A failure thrown by a file operation; code() is the failure's text.
class RemoteFileTransferFailureError : public core::Error {
public:
    explicit RemoteFileTransferFailureError(RemoteFileTransferFailure failure);

    const RemoteFileTransferFailure& failure() const noexcept { return failure_; }

    std::string typeName() const override { return "RemoteFileTransferFailure"; }

private:
    RemoteFileTransferFailure failure_;
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteFileTransferFailure> : lumorra::protocol::RemoteFileTransferFailure::Hash {};
