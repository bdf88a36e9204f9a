/*
 * Serves a route and a table of addresses per interface, both fixed at construction and only read
 * afterwards. The two are independent: the route's interface need not appear in the table.
 */
#pragma once

#include "LumorraPlatform/network/DefaultRouteSource.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::testing {

// Answers the route and interface addresses the test gives it.
class FixedDefaultRouteSource final : public platform::DefaultRouteSource {
public:
    // Leaves the route absent and the table empty, so each address lookup gives an empty list.
    FixedDefaultRouteSource() = default;
    FixedDefaultRouteSource(std::optional<platform::DefaultRoute> route,
                            std::map<std::string, std::vector<std::string>> addresses)
        : route_(std::move(route)), addresses_(std::move(addresses)) {}

    std::optional<platform::DefaultRoute> defaultRoute() const override { return route_; }
    std::vector<std::string> ipv4Addresses(const std::string& interfaceName) const override {
        // An unknown interface gives the same empty list as one listed without addresses.
        const auto found = addresses_.find(interfaceName);
        return found == addresses_.end() ? std::vector<std::string>{} : found->second;
    }

private:
    std::optional<platform::DefaultRoute> route_;
    std::map<std::string, std::vector<std::string>> addresses_;
};

}  // namespace lumorra::testing
