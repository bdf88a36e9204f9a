#pragma once

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardHello.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardReason.h"
#include "LumorraRemoteProtocol/host/RemoteClipboardMetadata.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// One message on the clipboard channel. One change is an offer followed by its chunks; the receiver
// answers with a result, and a side whose clipboard is too large to send says so with a skipped notice.
struct RemoteClipboardFrame {
    struct Offer {
        RemoteClipboardMetadata metadata;
        std::int64_t chunkCount = 0;
        bool operator==(const Offer&) const = default;
    };
    struct Chunk {
        std::string changeId;
        std::int64_t index = 0;  // from 0
        std::vector<std::uint8_t> data;
        bool operator==(const Chunk&) const = default;
    };
    struct Result {
        std::string changeId;
        bool applied = false;
        std::optional<RemoteClipboardReason> reason = std::nullopt;
        bool operator==(const Result&) const = default;
    };
    struct Skipped {
        std::string uniformType;
        std::int64_t byteCount = 0;
        RemoteClipboardReason reason;
        bool operator==(const Skipped&) const = default;
    };

    std::variant<RemoteClipboardHello, Offer, Chunk, Result, Skipped> value;

    bool operator==(const RemoteClipboardFrame&) const = default;
};

}  // namespace lumorra::protocol
