/*
 * Runs launchctl print for one job in the current user's GUI domain and returns its exit status
 * with its text.
 */
#include "LumorraMacKit/harness/LaunchctlPrint.h"

#include "LumorraCore/process/Process.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <unistd.h>

namespace lumorra::mackit {

core::asio::awaitable<std::optional<LaunchctlPrint>> LaunchctlPrint::run(std::string label, core::Duration timeout,
                                                                        core::Clock& clock) {
    const std::optional<std::filesystem::path> program = platform::PlatformPaths::fromEnvironment().launchControlProgram();
    if (!program) co_return std::nullopt;
    core::ProcessSpec spec;
    spec.executable = program->string();
    // For user 501 and label "x" the target is gui/501/x.
    spec.arguments = {"print", "gui/" + std::to_string(getuid()) + "/" + label};
    spec.timeout = timeout;
    spec.clock = &clock;
    const core::ProcessResult result = co_await core::runProcess(std::move(spec));
    // Only a timeout, a failed launch or output that is not UTF-8 gives no result. A non-zero exit
    // is still returned, so callers have to look at the status.
    if (result.timedOut || !result.launchError.empty() || !core::isValidUtf8(result.standardOutput)) {
        co_return std::nullopt;
    }
    co_return LaunchctlPrint{result.status,
                             std::string(result.standardOutput.begin(), result.standardOutput.end())};
}

}  // namespace lumorra::mackit
