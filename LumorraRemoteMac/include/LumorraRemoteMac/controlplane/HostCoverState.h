#pragma once

#include <optional>
#include <string>

namespace lumorra::host {

// The cover picture the service holds for this host, as a presence answer reports it.
struct HostCoverState {
    std::optional<std::string> sha256;  // the digest as the service sent it
    bool operator==(const HostCoverState&) const = default;
};

}  // namespace lumorra::host
