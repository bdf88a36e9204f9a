#include "LumorraRemoteProtocol/agent/RemoteCurrentSessionMatch.h"

#include "LumorraCore/text/Text.h"
#include "wire/WireText.h"

namespace lumorra::protocol::RemoteCurrentSessionMatch {

namespace {

// Blankness is judged after trimming but control characters on the text as sent, so a session of
// spaces and a tab is refused twice over while " abc " stays a session.
bool validSession(const std::optional<std::string>& session, RemoteAgentEngine engine) {
    if (!session || core::trimmedWhiteSpaceByCodePoint(*session).empty()) return false;
    if (*session == "new" || session->size() > 256 || !detail::hasNoControlCharacter(*session)) return false;
    return engine != RemoteAgentEngine::codex || detail::isUuidText(*session);
}

}  // namespace

bool finished(const RemoteAgentContext& context, const RemoteAgentContext& target, std::string_view requestId) {
    return !context.candidateEngines && !target.candidateEngines && context.resolutionId == requestId &&
           context.engine == target.engine && context.sourceDeviceId == target.sourceDeviceId &&
           context.displayId == target.displayId && context.surfaceId == target.surfaceId;
}

bool accepts(const RemoteAgentContext& context, const RemoteAgentContext& target, std::string_view requestId) {
    return finished(context, target, requestId) && !context.resolutionFailure &&
           validSession(context.sessionId, context.engine);
}

bool matchesRow(std::string_view key, const std::optional<std::string>& sourceDeviceId,
                const RemoteAgentContext& context) {
    return sourceDeviceId == context.sourceDeviceId && !context.resolutionFailure &&
           validSession(context.sessionId, context.engine) && *context.sessionId == key;
}

}  // namespace lumorra::protocol::RemoteCurrentSessionMatch
