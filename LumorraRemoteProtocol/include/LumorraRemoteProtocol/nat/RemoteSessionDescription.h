#pragma once

#include "LumorraRemoteProtocol/nat/RemoteSDPType.h"

#include <string>

namespace lumorra::protocol {

// One SDP offer or answer. Content is checked only by the signalling codec.
struct RemoteSessionDescription {
    RemoteSDPType type;
    std::string sdp;

    // {"type","sdp"}, both required.
    nlohmann::json toJson() const;
    static RemoteSessionDescription fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteSessionDescription&) const = default;
};

}  // namespace lumorra::protocol
