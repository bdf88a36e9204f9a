#include "LumorraRemoteMac/controlplane/HostCapabilityProfile.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

namespace lumorra::host {

nlohmann::json HostCapabilities::toJson() const {
    return nlohmann::json{{"video", video}, {"input", input}};
}

const HostCapabilities& HostCapabilityProfile::capabilities() {
    static const HostCapabilities profile{{"h264"}, true};
    return profile;
}

std::string HostCapabilityProfile::digest() {
    // Sorted keys: the service computes the same digest from the record it stored.
    const std::string encoded = core::writeCanonicalJson(capabilities().toJson());
    return core::hexEncode(core::Sha256::hash(core::asBytes(encoded)));
}

}  // namespace lumorra::host
