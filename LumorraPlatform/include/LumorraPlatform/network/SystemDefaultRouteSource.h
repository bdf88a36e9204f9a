#pragma once

#include "LumorraPlatform/network/DefaultRouteSource.h"

#include <filesystem>
#include <string_view>

namespace lumorra::platform {

// The kernel's IPv4 routing table (<proc>/net/route) and getifaddrs, read anew on every call.
class SystemDefaultRouteSource final : public DefaultRouteSource {
public:
    explicit SystemDefaultRouteSource(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}

    // The process-wide source over /proc.
    static const SystemDefaultRouteSource& shared();

    std::optional<DefaultRoute> defaultRoute() const override;
    std::vector<std::string> ipv4Addresses(const std::string& interfaceName) const override;

    // From the text of a route table: of the lines with destination 00000000 whose flags hold both UP and
    // GATEWAY, the one with the lowest metric (the first of equals). The table prints the gateway as the
    // hexadecimal of its network-order bytes read on a little-endian machine: "0100A8C0" is 192.168.0.1.
    static std::optional<DefaultRoute> parseRouteTable(std::string_view text);

private:
    std::filesystem::path proc_;
};

}  // namespace lumorra::platform
