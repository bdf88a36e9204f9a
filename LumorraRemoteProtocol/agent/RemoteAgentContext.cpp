/*
 * Describes an agent on a surface and checks, narrows, compares and converts that description. A
 * context takes one of three shapes: it names candidate engines, it reports a resolution failure,
 * or it has neither and may carry a session. validate() keeps the shapes apart; fromJson() does
 * not call it, so these rules hold for a context read from JSON once validate() has run. The
 * narrowing methods leave the original untouched and return a new context, or none when the
 * request does not fit.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "wire/JsonCoding.h"
#include "wire/WireText.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

void require(bool condition, const char* rule) {
    if (!condition) throw RemoteWireError::invalidValue(rule);
}

// Takes the list by value because sorting brings equal engines side by side; the caller's order
// matters and must not change.
bool hasRepeats(std::vector<RemoteAgentEngine> engines) {
    std::sort(engines.begin(), engines.end());
    return std::adjacent_find(engines.begin(), engines.end()) != engines.end();
}

}  // namespace

void RemoteAgentContext::validate() const {
    // A failure goes to the other branch even when candidates are set, where that mix is refused.
    if (!resolutionFailure && candidateEngines) {
        const std::vector<RemoteAgentEngine>& candidates = *candidateEngines;
        // Five is also the number of engines in the wire table, so a list without repeats can at
        // most name each one once.
        require(!candidates.empty() && candidates.size() <= 5, "candidateEngines must hold 1 to 5 engines");
        require(!hasRepeats(candidates), "candidateEngines repeats an engine");
        require(std::find(candidates.begin(), candidates.end(), engine) != candidates.end(),
                "candidateEngines must hold the engine");
        require(!sessionId && !resolutionId, "a candidate context carries no session or resolution id");
    } else {
        if (resolutionFailure)
            require(resolutionId && !sessionId && !candidateEngines,
                    "a resolution failure needs a resolution id and neither session nor candidates");
        // A resolution id may also stand without a failure, next to a session or alone, but must
        // then still be a UUID.
        if (resolutionId) detail::requireUuid(*resolutionId, "resolutionId");
    }
    detail::requireAgentIdentifier(sourceDeviceId, "sourceDeviceId");
    detail::requireAgentIdentifier(displayId, "displayId");
    detail::requireAgentIdentifier(surfaceId, "surfaceId");
    if (sessionId) {
        require(*sessionId != "new", "sessionId must not be \"new\"");
        detail::requireAgentIdentifier(*sessionId, "sessionId");
    }
}

// The display and the session are left out, so a surface keeps its id when either changes: device
// d1 with claude on /dev/ttys001 gives "d1|claude|/dev/ttys001".
std::string RemoteAgentContext::id() const {
    std::string text = sourceDeviceId;
    text.append("|").append(toWireText(engine)).append("|").append(surfaceId);
    return text;
}

std::optional<RemoteAgentContext> RemoteAgentContext::forClient(bool supportsTerminalCandidates,
                                                                bool supportsComputer) const {
    if (engine == RemoteAgentEngine::computer && !supportsComputer) return std::nullopt;
    // An unsupported candidate list is not cut down to its main engine; the whole context is
    // withheld.
    if (candidateEngines && !supportsTerminalCandidates) return std::nullopt;
    return *this;
}

std::optional<RemoteAgentContext> RemoteAgentContext::selectingCandidate(RemoteAgentEngine chosen) const {
    if (!candidateEngines || std::find(candidateEngines->begin(), candidateEngines->end(), chosen) == candidateEngines->end())
        return std::nullopt;
    // The candidate list is left out, which makes the choice final, and so are session and
    // resolution ids, which a candidate context may not carry.
    return RemoteAgentContext{.engine = chosen,
                              .sourceDeviceId = sourceDeviceId,
                              .displayId = displayId,
                              .surfaceId = surfaceId,
                              .observationSequence = observationSequence,
                              .canBindSession = canBindSession};
}

std::optional<RemoteAgentContext> RemoteAgentContext::withCandidates(const std::vector<RemoteAgentEngine>& engines) const {
    if (!candidateEngines || engines.empty()) return std::nullopt;
    for (RemoteAgentEngine narrowed : engines)
        if (std::find(candidateEngines->begin(), candidateEngines->end(), narrowed) == candidateEngines->end())
            return std::nullopt;
    // The first engine given becomes the main one, which keeps the rule that the candidates hold
    // the engine: claude, codex and grok narrowed to grok, claude gives grok.
    return RemoteAgentContext{.engine = engines.front(),
                              .sourceDeviceId = sourceDeviceId,
                              .displayId = displayId,
                              .surfaceId = surfaceId,
                              .observationSequence = observationSequence,
                              .candidateEngines = engines,
                              .canBindSession = canBindSession};
}

// Ignores the observation sequence and both resolution fields, so a context that differs just in
// those counts as the same; candidate lists must match in order too.
bool RemoteAgentContext::hasSamePresentation(const RemoteAgentContext& other) const noexcept {
    return engine == other.engine && sourceDeviceId == other.sourceDeviceId && displayId == other.displayId &&
           surfaceId == other.surfaceId && sessionId == other.sessionId && candidateEngines == other.candidateEngines &&
           canBindSession == other.canBindSession;
}

nlohmann::json RemoteAgentContext::toJson() const {
    nlohmann::json object = {{"engine", toWireText(engine)},
                             {"sourceDeviceId", sourceDeviceId},
                             {"displayId", displayId},
                             {"surfaceId", surfaceId}};
    detail::putOptional(object, "sessionId", sessionId);
    detail::putOptional(object, "observationSequence", observationSequence);
    if (resolutionFailure) object["resolutionFailure"] = toWireText(*resolutionFailure);
    detail::putOptional(object, "resolutionId", resolutionId);
    if (candidateEngines) {
        nlohmann::json engines = nlohmann::json::array();
        for (RemoteAgentEngine candidate : *candidateEngines) engines.push_back(toWireText(candidate));
        object["candidateEngines"] = std::move(engines);
    }
    detail::putOptional(object, "canBindSession", canBindSession);
    return object;
}

RemoteAgentContext RemoteAgentContext::fromJson(const core::JsonReader& reader) {
    // The four empty values hold the places of the fields that are read below.
    RemoteAgentContext context{remoteAgentEngineFromJson(reader.field("engine")),
                               reader.required<std::string>("sourceDeviceId"),
                               reader.required<std::string>("displayId"),
                               reader.required<std::string>("surfaceId"),
                               reader.optional<std::string>("sessionId"),
                               reader.optional<std::uint64_t>("observationSequence"),
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
    if (auto failure = reader.optionalField("resolutionFailure"))
        context.resolutionFailure = remoteAgentResolutionFailureFromJson(*failure);
    context.resolutionId = reader.optional<std::string>("resolutionId");
    if (auto candidates = reader.optionalField("candidateEngines")) {
        // Setting the list before the loop keeps an empty array distinct from an absent key;
        // validate() then refuses the empty one.
        context.candidateEngines.emplace();
        for (const core::JsonReader& element : candidates->elements())
            context.candidateEngines->push_back(remoteAgentEngineFromJson(element));
    }
    context.canBindSession = reader.optional<bool>("canBindSession");
    return context;
}

}  // namespace lumorra::protocol
