#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// How the cloud account knows this computer.
struct AccountDeviceIdentity {
    std::string id;
    // What the store held before it switched to the hardware-derived id, when that switch happened.
    std::optional<std::string> keychainPreviousId;

    bool operator==(const AccountDeviceIdentity&) const = default;
};

}  // namespace lumorra::mackit
