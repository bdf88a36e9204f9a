#pragma once

#include "LumorraRemoteMac/agentcontrol/HostAgentCloud.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/controlplane/HostAgentClaimedSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {

class HostControlPlaneCoordinator;

// Agent control's cloud over the host's control-plane coordinator: folds its answers and errors into
// the two results the agent-control coordinator acts on. Never fails.
class HostControlPlaneAgentCloud final : public HostAgentCloud {
public:
    // The two control-plane operations, as the coordinator offers them.
    struct Plane {
        std::function<core::asio::awaitable<HostAgentClaimedSession>(std::string sessionId, std::string tokenSha256)>
            claimAgentSession;
        std::function<core::asio::awaitable<std::optional<std::string>>(
            std::string sessionId, std::string agentState, std::optional<std::string> agentReason,
            std::optional<std::string> closeReason)>
            reportAgentState;

        static Plane of(std::shared_ptr<HostControlPlaneCoordinator> coordinator);
    };

    static constexpr std::string_view unreachableCode = "cloud_unreachable";
    static constexpr std::string_view accessLostReason = "access_lost";
    static constexpr std::string_view reportFailedLine = "agent control state report failed";

    HostControlPlaneAgentCloud(Plane plane, std::shared_ptr<HostDiagLog> log);

    // The service's three agent-session refusals are passed on; every other failure, cancellation
    // included, is cloud_unreachable.
    core::asio::awaitable<HostAgentClaimResult> claim(std::string sessionId, std::string tokenSha256) override;
    // A session the service no longer knows is closed with access_lost; any other failure writes one
    // trace line and is failed.
    core::asio::awaitable<HostAgentReportResult> report(std::string sessionId, std::string agentState,
                                                        std::optional<std::string> agentReason,
                                                        std::optional<std::string> closeReason) override;

private:
    Plane plane_;
    std::shared_ptr<HostDiagLog> log_;
};

}  // namespace lumorra::host
