#pragma once

#include <string>

namespace lumorra::mackit {

// The owner of the coordinator job that an install displaced.
struct ManagedServiceOwnerSnapshot {
    std::string label;

    bool operator==(const ManagedServiceOwnerSnapshot&) const = default;
};

}  // namespace lumorra::mackit
