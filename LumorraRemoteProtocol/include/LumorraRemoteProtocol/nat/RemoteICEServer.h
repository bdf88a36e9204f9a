#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// One STUN or TURN server entry.
struct RemoteICEServer {
    std::vector<std::string> urls;
    std::optional<std::string> username = std::nullopt;
    std::optional<std::string> credential = std::nullopt;

    // {"urls"} required as an array of strings; "username" and "credential" only when present.
    nlohmann::json toJson() const;
    static RemoteICEServer fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteICEServer&) const = default;
};

}  // namespace lumorra::protocol
