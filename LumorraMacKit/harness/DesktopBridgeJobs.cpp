/*
 * Picks the place of a job's property list: Library/LaunchAgents under the home folder, or a
 * folder under .lumorra when the environment variable is exactly "1". Unset, empty or "true" all
 * count as off.
 */
#include "LumorraMacKit/harness/DesktopBridgeJobs.h"

namespace lumorra::mackit {

bool DesktopBridgeJobs::enabled(const platform::EnvironmentLookup& environment) {
    return environment(variable) == std::optional<std::string>("1");
}

std::filesystem::path DesktopBridgeJobs::plist(std::string_view label, const std::filesystem::path& home,
                                              const platform::EnvironmentLookup& environment) {
    const std::filesystem::path folder =
        enabled(environment) ? home / ".lumorra" / "desktop-bridge-jobs" : home / "Library" / "LaunchAgents";
    return folder / (std::string(label) + ".plist");
}

}  // namespace lumorra::mackit
