/*
 * Decides which surface ids identify an agent and builds a context for a requested engine. Desktop
 * engines need "app-" with a process id; claude and grok need a terminal device, a UUID or
 * "terminal-app-" with a process id. explicitContext() rests on these rules when it weighs the
 * requested surface against a probed context, and keeps a session just when the probe matches
 * fully.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"

#include "LumorraRemoteProtocol/text/TextCase.h"
#include "wire/WireText.h"

#include <charconv>
#include <cstdint>

namespace lumorra::protocol::RemoteAgentIdentityPolicy {

namespace {

// `prefix` and a base-10 signed 32-bit process identifier above 0 ("+" allowed), at most 32 bytes.
bool isProcessSurface(std::string_view surfaceId, std::string_view prefix) noexcept {
    // The size limit covers the prefix too.
    if (surfaceId.size() > 32 || !surfaceId.starts_with(prefix)) return false;
    std::string_view digits = surfaceId.substr(prefix.size());
    // from_chars takes no plus, so one is removed first: "app-+7" gives 7.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    else if (digits.starts_with('-')) return false;  // never above 0
    if (digits.empty()) return false;
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // A number that overflows, trailing text and zero all fail: "app-2147483648", "app-7x" and
    // "app-0" are refused.
    return error == std::errc() && end == digits.data() + digits.size() && pid > 0;
}

bool isTerminalDevice(std::string_view surfaceId) noexcept {
    return surfaceId.starts_with("/dev/") && surfaceId.size() <= 64 && detail::hasNoControlCharacter(surfaceId);
}

RemoteAgentContext freshContext(RemoteAgentEngine engine, std::string_view sourceDeviceId, std::string_view displayId,
                                std::string_view surfaceId) {
    return {.engine = engine,
            .sourceDeviceId = std::string(sourceDeviceId),
            .displayId = std::string(displayId),
            .surfaceId = std::string(surfaceId)};
}

}  // namespace

bool isDesktopSurface(std::string_view surfaceId) noexcept { return isProcessSurface(surfaceId, "app-"); }

bool isIdentitySurface(std::string_view surfaceId, RemoteAgentEngine engine) noexcept {
    switch (engine) {
        case RemoteAgentEngine::codex:
        case RemoteAgentEngine::cursor:
        case RemoteAgentEngine::computer: return isDesktopSurface(surfaceId);
        case RemoteAgentEngine::claude:
        case RemoteAgentEngine::grok:
            return isTerminalDevice(surfaceId) || detail::isUuidText(surfaceId) ||
                   isProcessSurface(surfaceId, "terminal-app-");
    }
    return false;
}

std::optional<RemoteAgentContext> explicitContext(RemoteAgentEngine requestedEngine,
                                                  const std::optional<std::string>& requestedSurfaceId,
                                                  std::string_view sourceDeviceId, std::string_view displayId,
                                                  const std::optional<RemoteAgentContext>& probed) {
    if (sourceDeviceId.empty() || displayId.empty()) return std::nullopt;
    // The probe counts just when it saw the same engine, device and display.
    const bool probedHere = probed && probed->engine == requestedEngine && probed->sourceDeviceId == sourceDeviceId &&
                            probed->displayId == displayId;
    const bool terminalEngine = requestedEngine == RemoteAgentEngine::claude || requestedEngine == RemoteAgentEngine::grok;
    // This is the one path that keeps a session: the surface must be named and equal, and no
    // candidates may be open.
    if (terminalEngine && probedHere && probed->sessionId && requestedSurfaceId &&
        *requestedSurfaceId == probed->surfaceId && !probed->candidateEngines)
        return probed;
    // A surface named apart from the probed one is judged on its own below.
    if (probedHere && !probed->sessionId && (!requestedSurfaceId || *requestedSurfaceId == probed->surfaceId) &&
        isIdentitySurface(probed->surfaceId, requestedEngine))
        return freshContext(requestedEngine, sourceDeviceId, displayId, probed->surfaceId);
    // Reached also when the probe holds a session that the first path did not take, as for codex;
    // the new context then carries no session.
    if (requestedSurfaceId && isIdentitySurface(*requestedSurfaceId, requestedEngine))
        return freshContext(requestedEngine, sourceDeviceId, displayId, *requestedSurfaceId);
    return std::nullopt;
}

bool acceptsFocusedTerminal(std::string_view surfaceId, std::string_view requestedSurfaceId,
                            std::int32_t applicationPID) {
    // UUID surfaces are compared without regard to case.
    if (detail::isUuidText(requestedSurfaceId))
        return detail::lowercased(surfaceId) == detail::lowercased(requestedSurfaceId);
    if (applicationPID < 1) return false;
    // Compared as exact text, without looking at surfaceId: process 42 matches "terminal-app-42".
    return requestedSurfaceId == "terminal-app-" + std::to_string(applicationPID);
}

}  // namespace lumorra::protocol::RemoteAgentIdentityPolicy
