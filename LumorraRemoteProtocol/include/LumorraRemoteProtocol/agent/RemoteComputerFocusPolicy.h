#pragma once

#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::protocol::RemoteComputerFocusPolicy {

// Engines whose session is resolved without acting on the user's applications, in this order.
inline constexpr std::array<RemoteAgentEngine, 3> readOnlyEngines{RemoteAgentEngine::claude, RemoteAgentEngine::grok,
                                                                  RemoteAgentEngine::cursor};
// How long the user must have left keyboard and mouse alone before a resolver may press keys or touch
// the clipboard for them.
inline constexpr double minimumIdleSecondsForSideEffects = 0.5;

// Present, finite and at least the minimum.
bool allowsSideEffects(std::optional<double> idleSeconds) noexcept;

// The engines to resolve for `context`: its candidates (else its engine) that are read-only, in the
// read-only order, then codex when it is a candidate and side effects are allowed; never computer.
std::vector<RemoteAgentEngine> engines(const RemoteAgentContext& context, std::optional<double> idleSeconds);

// 1 to 200 characters of letters, digits, ':', '.', '_' and '-', starting with a letter or digit; not "new".
bool isValidSessionId(std::string_view sessionId);

// The one session the resolved contexts agree on, for `sourceDeviceId`; none when there is none or
// more than one. Contexts naming the same engine and session count once.
std::optional<platform::RemoteComputerFocus> focus(const std::vector<std::optional<RemoteAgentContext>>& contexts,
                                                   std::string_view sourceDeviceId,
                                                   std::optional<double> idleSeconds, std::int64_t observedAt);

// The focus record's engine of an agent engine.
platform::RemoteComputerFocusEngine focusEngine(RemoteAgentEngine engine) noexcept;

}  // namespace lumorra::protocol::RemoteComputerFocusPolicy
