#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// One ICE candidate with its media-line identifiers.
struct RemoteICECandidate {
    std::string candidate;  // the "candidate:..." attribute value
    std::optional<std::string> sdpMid = std::nullopt;
    std::optional<std::int64_t> sdpMLineIndex = std::nullopt;

    // {"candidate"} required, "sdpMid" and "sdpMLineIndex" only when present.
    nlohmann::json toJson() const;
    static RemoteICECandidate fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteICECandidate&) const = default;
};

}  // namespace lumorra::protocol
