/*
 * Converts a peer's ids, public key, key kind and optional name to and from a JSON object. Reading
 * ignores members it doesn't know but yields nothing when a needed one is absent or not a string,
 * so a caller never gets a half-filled peer.
 */
#include "LumorraNetwork/cloud/NetworkPeerInfo.h"

namespace lumorra::network {

namespace {

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace

nlohmann::json NetworkPeerInfo::toJson() const {
    nlohmann::json object{{"deviceId", deviceId}, {"keyId", keyId}, {"publicKey", publicKey}, {"keyKind", keyKind}};
    if (name) object["name"] = *name;
    return object;
}

std::optional<NetworkPeerInfo> NetworkPeerInfo::fromJson(const nlohmann::json* value,
                                                         const std::optional<std::string>& fallbackDeviceId) {
    if (!value || !value->is_object()) return std::nullopt;
    NetworkPeerInfo info;
    std::optional<std::string> deviceId = textMember(*value, "deviceId");
    // The fallback also stands in for a deviceId of the wrong type, but not for an empty one: ""
    // counts as text, so it is kept here and refused by the next check.
    if (!deviceId) deviceId = fallbackDeviceId;
    if (!deviceId || deviceId->empty()) return std::nullopt;
    info.deviceId = std::move(*deviceId);
    std::optional<std::string> keyId = textMember(*value, "keyId");
    std::optional<std::string> publicKey = textMember(*value, "publicKey");
    std::optional<std::string> keyKind = textMember(*value, "keyKind");
    if (!keyId || !publicKey || !keyKind) return std::nullopt;
    info.keyId = std::move(*keyId);
    info.publicKey = std::move(*publicKey);
    info.keyKind = std::move(*keyKind);
    // A name that isn't a string is treated as absent and doesn't reject the peer.
    info.name = textMember(*value, "name");
    return info;
}

}  // namespace lumorra::network
