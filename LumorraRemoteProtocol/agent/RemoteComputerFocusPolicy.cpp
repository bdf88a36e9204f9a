/*
 * Decides which engines to use for a context, when side effects are allowed, and which single
 * session has the focus. Idle time decides whether engines adds codex, while focus merely reports
 * it. To find the focus, contexts are filtered and reduced to distinct engine and session pairs,
 * and anything but exactly one pair gives no answer.
 */
#include "LumorraRemoteProtocol/agent/RemoteComputerFocusPolicy.h"

#include "LumorraCore/text/IcuPattern.h"
#include "wire/WireText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace lumorra::protocol::RemoteComputerFocusPolicy {

// A missing, NaN or infinite idle time counts as not idle, so side effects need a real measurement
// at or above the minimum.
bool allowsSideEffects(std::optional<double> idleSeconds) noexcept {
    return idleSeconds && std::isfinite(*idleSeconds) && *idleSeconds >= minimumIdleSecondsForSideEffects;
}

std::vector<RemoteAgentEngine> engines(const RemoteAgentContext& context, std::optional<double> idleSeconds) {
    // The context's own engine is used only when there is no candidate list; a list that is
    // present but empty gives no engines.
    const std::vector<RemoteAgentEngine> candidates = context.candidateEngines.value_or(std::vector{context.engine});
    const auto isCandidate = [&](RemoteAgentEngine engine) {
        return std::find(candidates.begin(), candidates.end(), engine) != candidates.end();
    };
    std::vector<RemoteAgentEngine> result;
    // Looping over readOnlyEngines fixes the order of the result, whatever order the candidates
    // came in.
    for (const RemoteAgentEngine engine : readOnlyEngines) {
        if (isCandidate(engine)) result.push_back(engine);
    }
    if (isCandidate(RemoteAgentEngine::codex) && allowsSideEffects(idleSeconds)) result.push_back(RemoteAgentEngine::codex);
    return result;
}

bool isValidSessionId(std::string_view sessionId) {
    static const core::IcuPattern pattern("^[A-Za-z0-9][A-Za-z0-9:._-]{0,199}$");
    // "new" fits the pattern and so needs its own test. The pattern allows at most 200 characters,
    // a letter or digit first: "a:1" passes, ":a1" does not.
    return sessionId != "new" && pattern.finds(sessionId);
}

std::optional<platform::RemoteComputerFocus> focus(const std::vector<std::optional<RemoteAgentContext>>& contexts,
                                                   std::string_view sourceDeviceId,
                                                   std::optional<double> idleSeconds, std::int64_t observedAt) {
    std::map<std::string, const RemoteAgentContext*> found;
    for (const auto& context : contexts) {
        if (!context || context->engine == RemoteAgentEngine::computer || context->sourceDeviceId != sourceDeviceId ||
            context->candidateEngines || context->resolutionFailure || !context->sessionId ||
            !isValidSessionId(*context->sessionId)) {
            continue;
        }
        if (context->engine == RemoteAgentEngine::codex && !detail::isUuidText(*context->sessionId)) continue;
        // The same session seen in two contexts shares one key and still counts once. The stored
        // pointers stay valid because contexts outlives the map.
        found[std::string(toWireText(context->engine)) + "|" + *context->sessionId] = &*context;
    }
    if (found.size() != 1) return std::nullopt;
    const RemoteAgentContext& only = *found.begin()->second;
    std::optional<double> idle;
    // An unusable idle time is left out of the result; it does not cancel the focus.
    if (idleSeconds && std::isfinite(*idleSeconds) && *idleSeconds >= 0) idle = idleSeconds;
    return platform::RemoteComputerFocus{focusEngine(only.engine), *only.sessionId, std::string(sourceDeviceId), idle,
                                         observedAt};
}

platform::RemoteComputerFocusEngine focusEngine(RemoteAgentEngine engine) noexcept {
    switch (engine) {
        case RemoteAgentEngine::claude: return platform::RemoteComputerFocusEngine::claude;
        case RemoteAgentEngine::codex: return platform::RemoteComputerFocusEngine::codex;
        case RemoteAgentEngine::cursor: return platform::RemoteComputerFocusEngine::cursor;
        case RemoteAgentEngine::grok: return platform::RemoteComputerFocusEngine::grok;
        case RemoteAgentEngine::computer: break;
    }
    return platform::RemoteComputerFocusEngine::computer;
}

}  // namespace lumorra::protocol::RemoteComputerFocusPolicy
