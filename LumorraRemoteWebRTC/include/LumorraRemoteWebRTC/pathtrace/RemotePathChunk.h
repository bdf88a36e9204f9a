#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathClock.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathEvent.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// The content of one path-trace chunk file. "parentEpoch" and "clock" are left out when absent and read
// when present; every other key is required. Integers are read strictly (no fractions, no overflow).
struct RemotePathChunk {
    static constexpr std::int64_t kSchema = 1;
    // The version of the WebRTC library build every chunk names.
    static constexpr std::string_view kSdk = "144.7559.11";

    std::optional<std::string> parentEpoch;
    std::optional<RemotePathClock> clock;
    std::int64_t schema = kSchema;
    std::string sessionID;
    std::string epoch;
    std::string role;
    std::int64_t index = 0;
    double createdAt = 0;
    std::string sdk{kSdk};
    std::vector<RemotePathEvent> events;
    std::int64_t dropped = 0;
    std::int64_t writeFailures = 0;
    bool terminal = false;
    bool packetEventsAvailable = false;

    nlohmann::json toJson() const;
    static RemotePathChunk fromJson(const core::JsonReader& reader);

    // The compact JSON text of a chunk file; throws core::JsonWriteError for a non-finite number.
    std::string encode() const;
    // A chunk file's bytes; throws the strict parser's or the reader's errors.
    static RemotePathChunk decode(std::span<const std::uint8_t> bytes);
    static RemotePathChunk decode(std::string_view text);

    bool operator==(const RemotePathChunk&) const = default;
};

}  // namespace lumorra::webrtc
