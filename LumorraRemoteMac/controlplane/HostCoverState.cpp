/*
 * Carries an optional sha256 string to and from JSON, leaving the key out when there is no value.
 */
#include "LumorraRemoteMac/controlplane/HostCoverState.h"

namespace lumorra::host {

nlohmann::json HostCoverState::toJson() const {
    nlohmann::json value = nlohmann::json::object();
    if (sha256) value["sha256"] = *sha256;
    return value;
}

HostCoverState HostCoverState::fromJson(const core::JsonReader& reader) {
    return HostCoverState{reader.optional<std::string>("sha256")};
}

}  // namespace lumorra::host
