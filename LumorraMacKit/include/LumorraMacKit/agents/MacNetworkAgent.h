#pragma once

#include "LumorraMacKit/networkagent/MacNetworkAgentPaths.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::platform {
class UserDefaults;
}

namespace lumorra::mackit {

class MacNetworkAgentRuntime;

// The peer network agent process (`--network-agent`): one per user, held by a lock on "agent.lock", running
// the agent runtime inside the headless shell until SIGTERM.
class MacNetworkAgent {
public:
    MacNetworkAgent() = delete;

    static constexpr std::string_view forceRelayKey = "LumorraNetworkForceRelay";
    static constexpr std::string_view modeArgument = "--network-agent";

    [[noreturn]] static void run();

    // Made `directory` owner-only and took the lock without waiting; false when the folder is no folder of this
    // user (a link, a file, another user's), the lock cannot be opened (a link, a FIFO, not this user's file)
    // or another process holds it. The lock is never let go: it ends with the process.
    static bool takeInstanceLock(const MacNetworkAgentPaths& paths);
    // No other process of the app bundle runs with these arguments as its UI.
    static bool isHelperArguments(std::span<const std::string> arguments);
    // The user's preference; absent or unreadable is false.
    static bool forceRelay(const platform::UserDefaults& defaults);
    // "start pid=<pid>", with " force_relay=1" when on.
    static std::string startLine(std::int64_t pid, bool forceRelay);

    // The runtime the start step made; none before it ran. Main thread only.
    static const std::shared_ptr<MacNetworkAgentRuntime>& runtime();
};

}  // namespace lumorra::mackit
