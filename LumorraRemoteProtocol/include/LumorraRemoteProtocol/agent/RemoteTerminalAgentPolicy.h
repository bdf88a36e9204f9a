#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// One process seen in a terminal.
struct RemoteTerminalAgentProcess {
    RemoteAgentEngine engine = RemoteAgentEngine::claude;  // which agent program it is
    std::optional<std::string> surfaceId = std::nullopt;   // the terminal surface it runs in, when known
    std::optional<std::string> sessionId = std::nullopt;   // its agent session, when known
    bool belongsToApplication = false;  // of the terminal application in question
    bool isForeground = false;          // in the foreground of its terminal
    bool isJobLeader = false;           // leads its process group

    bool operator==(const RemoteTerminalAgentProcess&) const = default;
};

// Which agent owns a terminal surface, from the processes of the terminal application.
struct RemoteTerminalAgentPolicy {
    RemoteTerminalAgentPolicy() = delete;

    struct Match {
        RemoteAgentEngine engine = RemoteAgentEngine::claude;
        std::optional<std::string> sessionId = std::nullopt;
        std::optional<std::vector<RemoteAgentEngine>> candidateEngines = std::nullopt;

        bool operator==(const Match&) const = default;
    };

    // Surface processes are the foreground job leaders of the application on `surfaceId` (compared
    // lower-cased, full Unicode), or without a surface while the application has exactly one terminal.
    // One engine among them answers it (with their session when they all share it); otherwise the
    // engines of all foreground processes, in engine order, are the candidates; none without any.
    static std::optional<Match> resolve(std::string_view surfaceId, std::optional<std::size_t> terminalCount,
                                        const std::vector<RemoteTerminalAgentProcess>& processes);
};

}  // namespace lumorra::protocol
