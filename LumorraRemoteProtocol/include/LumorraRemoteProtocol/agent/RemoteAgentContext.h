#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionFailure.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Which coding agent is in front on one surface of the host ("agent.context.v2") and, once known,
// which of its sessions. It is a plain observation, a candidate context (several agents possible) or
// the answer to a resolve request (a resolution id with a session or a failure).
struct RemoteAgentContext {
    // The feature texts of a controller that reads agent contexts, terminal candidates and drives a
    // computer agent.
    static constexpr std::string_view capability = "agent.context.v2";
    static constexpr std::string_view terminalCandidatesCapability = "agent.terminal-candidates.v1";
    static constexpr std::string_view computerCapability = "agent.computer.v1";

    RemoteAgentEngine engine = RemoteAgentEngine::claude;  // for a candidate context the one assumed
    std::string sourceDeviceId = {};  // the host's account device identifier
    std::string displayId = {};  // display number in decimal
    std::string surfaceId = {};  // a terminal pane or an application
    std::optional<std::string> sessionId = std::nullopt;
    std::optional<std::uint64_t> observationSequence = std::nullopt;
    std::optional<RemoteAgentResolutionFailure> resolutionFailure = std::nullopt;
    std::optional<std::string> resolutionId = std::nullopt;  // the requestId of the resolve request answered
    std::optional<std::vector<RemoteAgentEngine>> candidateEngines = std::nullopt;
    std::optional<bool> canBindSession = std::nullopt;

    // RemoteWireError invalid_wire_value at the first broken rule: a candidate list of 1 to 5 distinct
    // engines holding `engine`, without session or resolution id; a failure only with a resolution id and
    // neither session nor candidates; a resolution id that is a UUID; device, display and surface of 1 to
    // 256 bytes without control characters (Cc, Cf); a session that is not empty, not "new", at most 256
    // bytes and without control characters.
    void validate() const;

    // "<sourceDeviceId>|<engine>|<surfaceId>": what a controller keeps contexts apart by.
    std::string id() const;
    bool isTerminalCandidate() const noexcept { return candidateEngines.has_value(); }

    // None when the controller cannot show this context: a computer context without computer support,
    // a candidate context without candidate support.
    std::optional<RemoteAgentContext> forClient(bool supportsTerminalCandidates, bool supportsComputer) const;

    // The controller's choice among the candidates: that engine alone, without session, failure or
    // resolution id; none unless it is a candidate.
    std::optional<RemoteAgentContext> selectingCandidate(RemoteAgentEngine chosen) const;

    // The candidates narrowed to `engines` (kept in their order, the first assumed); none when the list
    // is empty or names an engine that is not a candidate, since it never widens.
    std::optional<RemoteAgentContext> withCandidates(const std::vector<RemoteAgentEngine>& engines) const;

    // Equal but for observation sequence, failure and resolution id: what a controller shows.
    bool hasSamePresentation(const RemoteAgentContext& other) const noexcept;

    // Members named as the fields; absent optionals are left out; null reads as absent; an unknown
    // engine or failure text is the reader's own error.
    nlohmann::json toJson() const;
    static RemoteAgentContext fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteAgentContext&) const = default;
};

}  // namespace lumorra::protocol
