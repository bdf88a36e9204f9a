#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The identifier forms of agent surfaces: "app-<pid>" for a desktop application window, a "/dev/"
// terminal device path, a terminal pane's UUID, and "terminal-app-<pid>" for a whole terminal window.
namespace lumorra::protocol::RemoteAgentIdentityPolicy {

// "app-" and a process identifier above 0, at most 32 bytes in all.
bool isDesktopSurface(std::string_view surfaceId) noexcept;

// A surface that can identify a session of `engine`: a desktop surface for codex, cursor and computer;
// a "/dev/" path (5 to 64 bytes, no control character), a UUID or a "terminal-app-" form for claude
// and grok.
bool isIdentitySurface(std::string_view surfaceId, RemoteAgentEngine engine) noexcept;

// The context for an engine and surface a controller named. A probed session is kept only for a
// terminal engine on the very surface named; otherwise a fresh context (no optional field) on the
// probed surface when none or the same was named, or on the named surface, each only when it is an
// identity surface for the engine. None for an empty device or display.
std::optional<RemoteAgentContext> explicitContext(RemoteAgentEngine requestedEngine,
                                                  const std::optional<std::string>& requestedSurfaceId,
                                                  std::string_view sourceDeviceId, std::string_view displayId,
                                                  const std::optional<RemoteAgentContext>& probed);

// Whether the focused terminal is the one requested: a requested UUID names the pane (any letter
// case); otherwise only "terminal-app-<applicationPID>" names the window, and never a pid below 1.
bool acceptsFocusedTerminal(std::string_view surfaceId, std::string_view requestedSurfaceId,
                            std::int32_t applicationPID);

}  // namespace lumorra::protocol::RemoteAgentIdentityPolicy
