#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::platform {

// The running programs, by process id.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The program's bundle identifier; none for no such process or one without an identifier.
    virtual std::optional<std::string> bundleIdentifier(std::int64_t pid) const = 0;
};

}  // namespace lumorra::platform
