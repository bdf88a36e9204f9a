#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol::RemoteCodexIdentityPolicy {

// What the Codex resolver may spend on the app's copy shortcut.
inline constexpr std::chrono::seconds copyBudget{3};

// The desktop surface rule of every desktop engine.
bool isDesktopSurface(std::string_view surfaceId) noexcept;

// The explicit codex context when no engine or codex was asked for; none for any other engine.
std::optional<RemoteAgentContext> copyContext(std::optional<RemoteAgentEngine> requestedEngine,
                                              const std::optional<std::string>& requestedSurfaceId,
                                              std::string_view sourceDeviceId, std::string_view displayId,
                                              const std::optional<RemoteAgentContext>& probed);

}  // namespace lumorra::protocol::RemoteCodexIdentityPolicy
