#pragma once

#include <string>
#include <vector>

namespace lumorra::network {

// What the opener of a stream asks for: the service of the receiving device, the local client that
// started it, and routing texts carried unchanged.
struct NetworkStreamOpen {
    std::string service;
    std::string initiatorKind;
    std::string initiatorLabel;
    std::vector<std::string> via;

    bool operator==(const NetworkStreamOpen&) const = default;
};

}  // namespace lumorra::network
