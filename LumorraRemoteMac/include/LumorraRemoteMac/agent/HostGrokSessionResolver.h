#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/agent/RemoteGrokSessionIdentity.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::host {

class HostAgentPaneHandshake;
class HostAgentProcessDiscovery;
class HostDiagLog;

// Names the session of the claude or grok agent in the focused terminal pane: the pane's tty (the
// surface itself when it is a device, else the focused Ghostty terminal's), then the one registry
// entry whose process sits on it. An actor: one resolution at a time; an overlapping call answers none
// at once. Every call ends with one trace line "agent resolution <engine> outcome=<label> elapsedMs=<n>".
class HostGrokSessionResolver final : public core::Actor {
public:
    using Context = protocol::RemoteAgentContext;
    using Record = protocol::RemoteGrokSessionIdentity::Record;

    struct Services {
        HostAgentPaneHandshake& handshake;
        const HostAgentProcessDiscovery& processes;
        std::shared_ptr<const platform::RunningApplications> applications;  // read on `main`
        core::asio::any_io_executor main;
        std::filesystem::path home;  // holds ".grok/active_sessions.json" and ".claude/sessions/"
        HostDiagLog& log;
        core::Clock& clock;
    };

    static constexpr std::size_t maximumGrokFileBytes = 131'072;
    static constexpr std::size_t maximumClaudeEntries = 128;
    static constexpr std::size_t maximumClaudeFileBytes = 16'384;
    static constexpr double ghosttyTimeout = 0.8;

    HostGrokSessionResolver(core::asio::any_io_executor pool, Services services);

    // The process's resolver over the system's services, made on first use and kept for good.
    static std::shared_ptr<HostGrokSessionResolver> shared(std::string display, core::asio::any_io_executor main,
                                                           core::asio::any_io_executor pool,
                                                           core::asio::any_io_executor blocking,
                                                           const platform::PlatformPaths& paths,
                                                           std::shared_ptr<HostDiagLog> log);
    // The session-resolver slot served by `resolver`.
    static HostAgentSessionResolver::Grok slot(std::shared_ptr<HostGrokSessionResolver> resolver);

    // `context` with the session found, or none. `activeSessions` none is Grok's file in the home;
    // `allowPaneHandshake` lets the registry's processes be probed; `isCurrent` is awaited before every
    // step that commits.
    core::asio::awaitable<std::optional<Context>> read(Context context,
                                                       std::optional<std::filesystem::path> activeSessions,
                                                       bool allowPaneHandshake, HostAgentSessionResolver::IsCurrent isCurrent);

    std::filesystem::path defaultActiveSessions() const;
    // The engine's live sessions; none when Grok's file cannot be taken.
    std::optional<std::vector<Record>> records(protocol::RemoteAgentEngine engine,
                                               const std::optional<std::filesystem::path>& activeSessions) const;
    // Claude's sessions from the first 128 entries of its folder.
    std::vector<Record> claudeRecords() const;

private:
    core::asio::awaitable<std::optional<Context>> resolve(Context context,
                                                          std::optional<std::filesystem::path> activeSessions,
                                                          bool allowPaneHandshake,
                                                          HostAgentSessionResolver::IsCurrent isCurrent,
                                                          std::string_view& label);

    Services services_;
    bool busy_ = false;
};

}  // namespace lumorra::host
