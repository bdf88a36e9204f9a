#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::host {

// What components that need the machine identifier take, so another source can be supplied.
using MachineIdProvider = std::function<std::optional<std::string>()>;

// Names this machine without exposing the hardware's own identifier: the SHA-256 of the platform
// identifier as 64 lower-case hexadecimal digits.
struct HostMachineIdentity {
    // Computed on the first call and kept for the life of the process, an absent result included.
    static std::optional<std::string> hashedId();

    // The digest text of one platform identifier, taken as its UTF-8 bytes unchanged.
    static std::string hashOf(std::string_view platformIdentifier);

    // What hashedId is made of: asks `platformIdentifier` once, on the first call (concurrent first
    // calls included), and answers the digest of that result, or nothing, ever after.
    static MachineIdProvider hashingOnce(MachineIdProvider platformIdentifier);
};

}  // namespace lumorra::host
