#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lumorra::host {

// The engine-specific resolvers that complete an agent context with the session in front. Each calls
// `isCurrent` between its steps and stops with none once it answers false. An empty slot is the
// stand-in, which finds no session.
struct HostAgentSessionResolver {
    using Context = protocol::RemoteAgentContext;
    using IsCurrent = std::function<core::asio::awaitable<bool>()>;
    // Codex's desktop app; also names the step it reached.
    using Codex = std::function<core::asio::awaitable<std::pair<std::optional<Context>, std::string>>(Context, IsCurrent)>;
    // The Cursor editor; `database` none is its default state database.
    using Cursor = std::function<core::asio::awaitable<std::optional<Context>>(
        Context, std::optional<std::filesystem::path> database, IsCurrent)>;
    // claude and grok in a terminal; `activeSessions` none is the default file.
    using Grok = std::function<core::asio::awaitable<std::optional<Context>>(
        Context, std::optional<std::filesystem::path> activeSessions, bool allowPaneHandshake, IsCurrent)>;
    // The app's own agent windows.
    using Lumorra = std::function<core::asio::awaitable<std::optional<Context>>(Context, IsCurrent)>;

    Codex codex;
    Cursor cursor;
    Grok grok;
    Lumorra lumorra;

    // The step a codex stand-in reports.
    static constexpr std::string_view standInCodexStep = "ineligible";
};

}  // namespace lumorra::host
