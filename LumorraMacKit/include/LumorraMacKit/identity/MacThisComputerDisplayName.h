#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// The host's name for people as the system gives it, read once per process; none when it has none.
struct MacThisComputerDisplayName {
    MacThisComputerDisplayName() = delete;

    static const std::optional<std::string>& current();
};

}  // namespace lumorra::mackit
