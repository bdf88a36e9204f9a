#include "LumorraMacKit/network/NetworkAgentMaintenancePolicy.h"

namespace lumorra::mackit {

using Action = NetworkAgentMaintenancePolicy::Action;

Action NetworkAgentMaintenancePolicy::decide(bool plistMatches, bool loaded, bool running,
                                             const std::optional<std::string>& loadedRelease,
                                             const std::string& bundleRelease, std::optional<std::int64_t> liveStreams) {
    if (plistMatches && loaded) {
        if (!running) return Action::kickstart;
        if (!loadedRelease || *loadedRelease == bundleRelease) return Action::none;
        return liveStreams == std::int64_t{0} ? Action::restartForUpdate : Action::waitForIdle;
    }
    if (running && (!liveStreams || *liveStreams > 0)) return Action::waitForIdle;
    return Action::install;
}

std::string_view NetworkAgentMaintenancePolicy::name(Action action) {
    switch (action) {
    case Action::none: return "none";
    case Action::install: return "install";
    case Action::kickstart: return "kickstart";
    case Action::restartForUpdate: return "restartForUpdate";
    case Action::waitForIdle: return "waitForIdle";
    }
    return "none";
}

}  // namespace lumorra::mackit
