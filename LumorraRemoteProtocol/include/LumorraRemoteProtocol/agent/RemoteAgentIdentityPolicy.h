#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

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

}  // namespace lumorra::protocol::RemoteAgentIdentityPolicy
