#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::protocol {

// The identity proof of a peer-network device ("identity" signal).
struct RemoteNetworkIdentity {
    std::string keyId;
    std::string fingerprint;
    std::string signature;

    // {"keyId","fingerprint","signature"}, all required.
    nlohmann::json toJson() const;
    static RemoteNetworkIdentity fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteNetworkIdentity&) const = default;
};

}  // namespace lumorra::protocol
