#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumorra::host {

// Ties a pane of one running terminal instance to the exact agent process found in it, so that later
// probes know the pane's owner even when the terminal does not report the pane's tty. In memory only;
// not shared between threads.
struct HostAgentTerminalBindings {
    struct Scope {
        std::string device;  // the account device id
        std::int32_t applicationPID = 0;
        double applicationStartedAt = 0;  // seconds since 1970
        std::string surface;

        bool operator==(const Scope&) const = default;
    };
    struct ScopeHash {
        std::size_t operator()(const Scope& scope) const noexcept;
    };
    struct Process {
        std::int32_t pid = 0;
        double startedAt = 0;  // seconds since 1970
        std::string tty;
        protocol::RemoteAgentEngine engine = protocol::RemoteAgentEngine::claude;

        bool operator==(const Process&) const = default;
    };

    std::unordered_map<Scope, Process, ScopeHash> values;
    std::vector<Scope> order;  // oldest first
    std::size_t capacity = 128;

    // The process bound to the scope when it is among `live`; a binding whose process is not live (in
    // every field) is forgotten.
    std::optional<Process> resolve(const Scope& scope, std::span<const Process> live);
    // Binds the scope to the process, moving the process off any other pane of the same terminal and
    // evicting the oldest scope when full.
    void bind(const Process& process, const Scope& scope);

private:
    void forget(const Scope& scope);
};

}  // namespace lumorra::host
