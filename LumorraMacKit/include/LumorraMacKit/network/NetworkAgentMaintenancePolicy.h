#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// What one maintenance pass does with the network agent's launch job.
struct NetworkAgentMaintenancePolicy {
    enum class Action { none, install, kickstart, restartForUpdate, waitForIdle };

    // A missing stream count counts as busy: an agent whose status cannot be read is never restarted.
    static Action decide(bool plistMatches, bool loaded, bool running, const std::optional<std::string>& loadedRelease,
                         const std::string& bundleRelease, std::optional<std::int64_t> liveStreams);

    static std::string_view name(Action action);
};

}  // namespace lumorra::mackit
