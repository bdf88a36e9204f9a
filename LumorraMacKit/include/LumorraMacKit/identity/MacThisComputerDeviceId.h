#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// This computer's account device id as one loadOrCreate() of the standard store gave it, on first use
// (concurrent first uses included), kept for the life of the process.
struct MacThisComputerDeviceId {
    MacThisComputerDeviceId() = delete;

    static const std::string& current();
    static const std::optional<std::string>& keychainPreviousId();
};

}  // namespace lumorra::mackit
