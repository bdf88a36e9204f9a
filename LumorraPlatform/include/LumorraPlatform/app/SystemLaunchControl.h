#pragma once

#include "LumorraPlatform/app/LaunchControl.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>

namespace lumorra::platform {

// Runs `program` (lumorra-launchctl on Linux) as a child on a private event loop of the calling thread.
class SystemLaunchControl final : public LaunchControl {
public:
    explicit SystemLaunchControl(std::filesystem::path program, core::Clock& clock = core::defaultClock());
    // The paths' launch control program; an empty path (nothing can start) without a program root.
    explicit SystemLaunchControl(const PlatformPaths& paths, core::Clock& clock = core::defaultClock());

    std::optional<LaunchControlOutput> run(const std::vector<std::string>& arguments, core::Duration timeout,
                                           std::size_t outputLimit) override;

    const std::filesystem::path& program() const { return program_; }

private:
    std::filesystem::path program_;
    core::Clock* clock_;
};

}  // namespace lumorra::platform
