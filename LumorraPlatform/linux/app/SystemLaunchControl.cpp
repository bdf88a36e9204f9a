#include "LumorraPlatform/app/SystemLaunchControl.h"

#include "LumorraCore/process/Process.h"

namespace lumorra::platform {

SystemLaunchControl::SystemLaunchControl(std::filesystem::path program, core::Clock& clock)
    : program_(std::move(program)), clock_(&clock) {}

SystemLaunchControl::SystemLaunchControl(const PlatformPaths& paths, core::Clock& clock)
    : SystemLaunchControl(paths.launchControlProgram().value_or(std::filesystem::path()), clock) {}

std::optional<LaunchControlOutput> SystemLaunchControl::run(const std::vector<std::string>& arguments,
                                                            core::Duration timeout, std::size_t outputLimit) {
    if (program_.empty()) return std::nullopt;
    core::ProcessSpec spec;
    spec.executable = program_.string();
    spec.arguments = arguments;
    spec.outputLimit = outputLimit;
    spec.timeout = timeout;
    spec.clock = clock_;
    // The callers are blocking threads, never the main context.
    const core::ProcessResult result = core::runProcessBlocking(std::move(spec));
    if (result.timedOut || !result.launchError.empty()) return std::nullopt;
    return LaunchControlOutput{result.status, result.standardOutput};
}

}  // namespace lumorra::platform
