#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::network {

// A device of the account as the cloud lists it.
struct NetworkPeerInfo {
    std::string deviceId;
    std::optional<std::string> name = std::nullopt;
    std::string keyId;
    std::string publicKey;
    std::string keyKind;  // the cloud's wire text of the key's kind

    // {"deviceId", "name" (only when present), "keyId", "publicKey", "keyKind"}.
    nlohmann::json toJson() const;
    // The device of a JSON object: "deviceId" (else `fallbackDeviceId`; never empty), "keyId",
    // "publicKey" and "keyKind" as texts (possibly empty), "name" when it is a text; nullopt otherwise.
    static std::optional<NetworkPeerInfo> fromJson(const nlohmann::json* value,
                                                   const std::optional<std::string>& fallbackDeviceId = std::nullopt);

    bool operator==(const NetworkPeerInfo&) const = default;
};

}  // namespace lumorra::network
