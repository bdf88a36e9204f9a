/*
 * Finds this process's own bundle identifier by looking its process id up among the given running
 * applications.
 */
#include "LumorraRemoteMac/controlplane/HostPresenceEnvironment.h"

#include <unistd.h>

namespace lumorra::host {

std::optional<std::string> HostPresenceEnvironment::ownIdentityIn(const platform::RunningApplications& applications) {
    return applications.bundleIdentifier(static_cast<std::int64_t>(::getpid()));
}

}  // namespace lumorra::host
