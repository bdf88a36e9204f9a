#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// The IPv4 default route: the interface it leaves through and the gateway it goes to (dotted quad).
struct DefaultRoute {
    std::string interfaceName;
    std::string gateway;

    bool operator==(const DefaultRoute&) const = default;
};

// Where the machine's IPv4 default route and its interfaces' addresses come from.
class DefaultRouteSource {
public:
    virtual ~DefaultRouteSource() = default;

    // The preferred IPv4 default route, or none when there is none (or it cannot be read).
    virtual std::optional<DefaultRoute> defaultRoute() const = 0;
    // The IPv4 addresses (dotted quads) the interface carries now, in the system's order; empty when it
    // carries none or the list cannot be read.
    virtual std::vector<std::string> ipv4Addresses(const std::string& interfaceName) const = 0;
};

}  // namespace lumorra::platform
