#pragma once

#include "LumorraPlatform/system/MachineFacts.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

// The hardware description sent with enrolment and presence.
struct MacHardwareIdentity {
    std::string hardwareName;
    std::string hardwareModel;  // "unknown" when it cannot be read
    std::string osVersion;

    // From the system's facts, once per process.
    static const MacHardwareIdentity& current();
    static MacHardwareIdentity from(const platform::MachineFacts& facts);
    // "Mac mini" for the model "Mac17,16" only, "Mac" for every other.
    static std::string nameForModel(std::string_view model);

    bool operator==(const MacHardwareIdentity&) const = default;
};

}  // namespace lumorra::mackit
