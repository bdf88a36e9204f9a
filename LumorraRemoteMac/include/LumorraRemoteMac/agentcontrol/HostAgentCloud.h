#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/agent/AgentControlInitiator.h"
#include "LumorraRemoteProtocol/agent/AgentControlParty.h"

#include <optional>
#include <string>
#include <variant>

namespace lumorra::host {

// The control plane granted the session; either record may be missing from its answer.
struct HostAgentClaimed {
    std::optional<protocol::AgentControlParty> source;
    std::optional<protocol::AgentControlInitiator> initiator;
    bool operator==(const HostAgentClaimed&) const = default;
};
// The claim was refused or could not be made: the control plane's code, or "cloud_unreachable".
struct HostAgentClaimFailed {
    std::string code;
    bool operator==(const HostAgentClaimFailed&) const = default;
};
using HostAgentClaimResult = std::variant<HostAgentClaimed, HostAgentClaimFailed>;

// A state report was taken (the lease is renewed), failed, or found the session closed with a reason.
struct HostAgentReportOk {};
struct HostAgentReportFailed {};
struct HostAgentReportClosed {
    std::string reason;
};
using HostAgentReportResult = std::variant<HostAgentReportOk, HostAgentReportFailed, HostAgentReportClosed>;

// What agent control asks of the control plane: the claim of a leased session and its state reports.
class HostAgentCloud {
public:
    virtual ~HostAgentCloud() = default;

    virtual core::asio::awaitable<HostAgentClaimResult> claim(std::string sessionId, std::string tokenSha256) = 0;
    virtual core::asio::awaitable<HostAgentReportResult> report(std::string sessionId, std::string agentState,
                                                                std::optional<std::string> agentReason,
                                                                std::optional<std::string> closeReason) = 0;
};

}  // namespace lumorra::host
