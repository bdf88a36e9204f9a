#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumorra::webrtc {

// The service's receipt of one uploaded path-trace chunk: whether it stored it, which chunk it stored,
// and (optionally) its own time stamps of the exchange, the server half of a clock-offset sample.
struct RemotePathArtifactReceipt {
    struct ServerClock {
        double s2 = 0;  // the request arrived
        double s3 = 0;  // the answer left
        std::string node;
        bool operator==(const ServerClock&) const = default;
    };

    std::optional<ServerClock> clock;
    bool ok = false;
    std::string epoch;
    std::int64_t index = 0;

    // Stored, and for this very chunk: the same epoch text and index.
    bool accepts(const RemotePathChunk& chunk) const;

    // "ok", "epoch" and "index" required, "clock" optional (absent or null) with all three members
    // required; other keys are ignored. Throws the reader's errors.
    static RemotePathArtifactReceipt fromJson(const core::JsonReader& reader);
    // The keys as read; "clock" left out when absent.
    nlohmann::json toJson() const;
    // Compact JSON text; throws core::JsonWriteError for a non-finite time stamp.
    std::string encode() const;
    // Throws the strict parser's or the reader's errors.
    static RemotePathArtifactReceipt decode(std::span<const std::uint8_t> bytes);

    bool operator==(const RemotePathArtifactReceipt&) const = default;
};

}  // namespace lumorra::webrtc
