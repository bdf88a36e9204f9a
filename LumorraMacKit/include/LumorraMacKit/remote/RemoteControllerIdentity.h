#pragma once

#include <string>

namespace lumorra::mackit {

// The controller of a session.
struct RemoteControllerIdentity {
    std::string id;
    std::string displayName;
    bool operator==(const RemoteControllerIdentity&) const = default;
};

}  // namespace lumorra::mackit
