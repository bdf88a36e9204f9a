#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::mackit {

// The cloud's provision of one tunnel, as the install methods receive it. The two credentials are opaque.
struct TunnelProvision {
    std::string id;
    std::string mode;  // "relay" or "hermes"
    std::string subdomain;
    std::string token;
    std::string relayToken;
    std::string wsUrl;
    bool relayConnected = false;
    bool created = false;

    // All eight keys with their JSON types; unknown keys are ignored. None for anything else.
    static std::optional<TunnelProvision> decode(const nlohmann::json& value);

    // scheme://host[:port] of a ws or wss `wsUrl` with a host; none otherwise.
    std::optional<std::string> relayOrigin() const;

    bool operator==(const TunnelProvision&) const = default;
};

}  // namespace lumorra::mackit
