#pragma once

#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <optional>
#include <string>

namespace lumorra::protocol {

// The transport path that a connected peer reports ("path" signal).
struct RemoteSignalPath {
    RemoteTransportPath path;
    std::optional<std::string> region = std::nullopt;

    // {"path"} required (any text), "region" only when present.
    nlohmann::json toJson() const;
    static RemoteSignalPath fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteSignalPath&) const = default;
};

}  // namespace lumorra::protocol
