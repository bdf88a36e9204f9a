#pragma once

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardContent.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardFrame.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardHello.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardReason.h"
#include "LumorraRemoteProtocol/host/RemoteClipboardMetadata.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// Turns one incoming offer and its chunks back into a verified payload. Idle, or receiving one offer;
// every offer abandons the transfer in progress. The limits are this side's own hello: the peer's
// maxima only restrict what this side sends.
class RemoteClipboardAssembler {
public:
    struct Complete {
        std::string changeId;
        RemoteClipboardContent content;
        bool operator==(const Complete&) const = default;
    };
    struct Rejected {
        std::string changeId;
        RemoteClipboardReason reason;
        bool operator==(const Rejected&) const = default;
    };
    struct Pending {
        bool operator==(const Pending&) const = default;
    };
    struct Ignored {
        bool operator==(const Ignored&) const = default;
    };
    using Outcome = std::variant<Complete, Rejected, Pending, Ignored>;

    explicit RemoteClipboardAssembler(RemoteClipboardHello limits) : limits_(limits) {}

    // Replaces the limits; switching sync off also drops a transfer in progress.
    void updateLimits(const RemoteClipboardHello& limits);

    // Offers and chunks; every other frame is ignored. An offer is rejected "disabled" while sync is
    // off and "too_large" above this side's limit for its type (an offer of neither type, which the
    // codec never yields, is "invalid"). A chunk of another change, or while idle, is ignored; one out
    // of order or past the announced size is "invalid" before anything is appended. After the last chunk
    // a short total is "invalid" and a digest that differs from the offer's "hash_mismatch".
    Outcome receive(const RemoteClipboardFrame& frame);

    bool isReceiving() const noexcept { return metadata_.has_value(); }
    const std::optional<RemoteClipboardMetadata>& metadata() const noexcept { return metadata_; }
    std::int64_t chunkCount() const noexcept { return chunkCount_; }
    std::int64_t nextIndex() const noexcept { return nextIndex_; }
    const std::vector<std::uint8_t>& buffer() const noexcept { return buffer_; }
    const RemoteClipboardHello& limits() const noexcept { return limits_; }

private:
    Outcome receiveOffer(const RemoteClipboardFrame::Offer& offer);
    Outcome receiveChunk(const RemoteClipboardFrame::Chunk& chunk);
    void reset() noexcept;

    std::optional<RemoteClipboardMetadata> metadata_;
    std::int64_t chunkCount_ = 0;
    std::int64_t nextIndex_ = 0;
    std::vector<std::uint8_t> buffer_;
    RemoteClipboardHello limits_;
};

}  // namespace lumorra::protocol
