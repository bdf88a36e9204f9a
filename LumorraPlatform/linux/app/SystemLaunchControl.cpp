#include "LumorraPlatform/app/SystemLaunchControl.h"

#include "LumorraCore/process/Process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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
    // A loop of its own: the callers are blocking threads, never the main context.
    boost::asio::io_context context;
    std::future<core::ProcessResult> finished =
        boost::asio::co_spawn(context, core::runProcess(std::move(spec)), boost::asio::use_future);
    context.run();
    const core::ProcessResult result = finished.get();
    if (result.timedOut || !result.launchError.empty()) return std::nullopt;
    return LaunchControlOutput{result.status, result.standardOutput};
}

}  // namespace lumorra::platform
