/*
 * Works out which agent a terminal surface is running from a list of processes. Foreground job
 * leaders on that surface decide when they agree on the engine. Otherwise the answer falls back to
 * all engines in the application's foreground, offered as candidates without a session.
 */
#include "LumorraRemoteProtocol/agent/RemoteTerminalAgentPolicy.h"

#include "LumorraRemoteProtocol/text/TextCase.h"

#include <algorithm>

namespace lumorra::protocol {

std::optional<RemoteTerminalAgentPolicy::Match> RemoteTerminalAgentPolicy::resolve(
    std::string_view surfaceId, std::optional<std::size_t> terminalCount,
    const std::vector<RemoteTerminalAgentProcess>& processes) {
    std::vector<const RemoteTerminalAgentProcess*> foreground;
    for (const auto& process : processes)
        if (process.belongsToApplication && process.isForeground) foreground.push_back(&process);

    const std::string surface = detail::lowercased(surfaceId);
    const bool singleTerminal = terminalCount == 1u;
    std::vector<const RemoteTerminalAgentProcess*> onSurface;
    for (const auto* process : foreground) {
        if (!process->isJobLeader) continue;
        // A process without a surface id is matched only if there is exactly one terminal; an
        // unknown count does not qualify.
        const bool matches = process->surfaceId ? detail::lowercased(*process->surfaceId) == surface : singleTerminal;
        if (matches) onSurface.push_back(process);
    }

    if (!onSurface.empty()) {
        const auto& first = *onSurface.front();
        const auto sameAsFirst = [&](auto member) {
            return std::all_of(onSurface.begin(), onSurface.end(), [&](const auto* p) { return p->*member == first.*member; });
        };
        if (sameAsFirst(&RemoteTerminalAgentProcess::engine)) {
            // Two leaders with the same engine but different sessions still settle the engine, and
            // the session is left empty.
            return Match{first.engine,
                         sameAsFirst(&RemoteTerminalAgentProcess::sessionId) ? first.sessionId : std::nullopt,
                         std::nullopt};
        }
    }

    std::vector<RemoteAgentEngine> candidates;
    for (RemoteAgentEngine engine : allRemoteAgentEngines) {
        if (std::any_of(foreground.begin(), foreground.end(), [&](const auto* p) { return p->engine == engine; }))
            candidates.push_back(engine);
    }
    if (candidates.empty()) return std::nullopt;
    // Braced initialisers run left to right, so front is read before the list is moved away.
    return Match{candidates.front(), std::nullopt, std::move(candidates)};
}

}  // namespace lumorra::protocol
