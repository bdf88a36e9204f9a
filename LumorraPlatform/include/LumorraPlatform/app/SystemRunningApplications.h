#pragma once

#include "LumorraPlatform/app/RunningApplications.h"

namespace lumorra::platform {

// No Linux process has a bundle identifier; a program's identity is the path of its executable
// (/proc/<pid>/exe), none when that cannot be read (no such process, or one of another user).
class SystemRunningApplications final : public RunningApplications {
public:
    std::optional<std::string> bundleIdentifier(std::int64_t pid) const override;
};

}  // namespace lumorra::platform
