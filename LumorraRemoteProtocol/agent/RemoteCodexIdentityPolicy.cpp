/*
 * Applies the shared RemoteAgentIdentityPolicy with the engine fixed to codex. The surface test is
 * passed through unchanged, and copyContext adds one check of its own before delegating.
 */
#include "LumorraRemoteProtocol/agent/RemoteCodexIdentityPolicy.h"

#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"

namespace lumorra::protocol::RemoteCodexIdentityPolicy {

bool isDesktopSurface(std::string_view surfaceId) noexcept { return RemoteAgentIdentityPolicy::isDesktopSurface(surfaceId); }

std::optional<RemoteAgentContext> copyContext(std::optional<RemoteAgentEngine> requestedEngine,
                                              const std::optional<std::string>& requestedSurfaceId,
                                              std::string_view sourceDeviceId, std::string_view displayId,
                                              const std::optional<RemoteAgentContext>& probed) {
    // No requested engine is accepted as codex; a different one is refused before the surface or
    // the probed context is considered.
    if (requestedEngine && *requestedEngine != RemoteAgentEngine::codex) return std::nullopt;
    return RemoteAgentIdentityPolicy::explicitContext(RemoteAgentEngine::codex, requestedSurfaceId, sourceDeviceId,
                                                      displayId, probed);
}

}  // namespace lumorra::protocol::RemoteCodexIdentityPolicy
