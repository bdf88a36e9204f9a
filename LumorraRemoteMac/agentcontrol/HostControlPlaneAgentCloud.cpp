/*
 * Wraps the control plane's two agent session calls so that their failures come back as result
 * values instead of exceptions. Plane holds the calls as functions, and Plane::of binds them to a
 * coordinator. claim yields the session's source and initiator or a failure code; report tells
 * whether the session goes on, is closed or could not be reached with the news.
 */
#include "LumorraRemoteMac/agentcontrol/HostControlPlaneAgentCloud.h"

#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <array>
#include <utility>

namespace lumorra::host {

namespace {

// Codes that claim passes on unchanged; any other failure is given as unreachableCode.
constexpr std::array<std::string_view, 3> keptClaimCodes{"agent_session_not_found", "agent_session_not_authorized",
                                                         "agent_token_mismatch"};
constexpr std::string_view sessionNotFound = "agent_session_not_found";

}  // namespace

HostControlPlaneAgentCloud::Plane HostControlPlaneAgentCloud::Plane::of(
    std::shared_ptr<HostControlPlaneCoordinator> coordinator) {
    Plane plane;
    // The lambda shares ownership of the coordinator, so it stays alive as long as the plane does.
    plane.claimAgentSession = [coordinator](std::string sessionId, std::string tokenSha256) {
        return coordinator->claimAgentSession(std::move(sessionId), std::move(tokenSha256));
    };
    plane.reportAgentState = [coordinator](std::string sessionId, std::string agentState,
                                           std::optional<std::string> agentReason,
                                           std::optional<std::string> closeReason) {
        return coordinator->reportAgentState(std::move(sessionId), std::move(agentState), std::move(agentReason),
                                             std::move(closeReason));
    };
    return plane;
}

HostControlPlaneAgentCloud::HostControlPlaneAgentCloud(Plane plane, std::shared_ptr<HostDiagLog> log)
    : plane_(std::move(plane)), log_(std::move(log)) {}

core::asio::awaitable<HostAgentClaimResult> HostControlPlaneAgentCloud::claim(std::string sessionId,
                                                                              std::string tokenSha256) {
    // Set up front, so an exception of another type or an error code outside the kept list needs
    // no handling of its own.
    std::string code(unreachableCode);
    try {
        HostAgentClaimedSession claimed = co_await plane_.claimAgentSession(std::move(sessionId), std::move(tokenSha256));
        co_return HostAgentClaimed{std::move(claimed.source), std::move(claimed.initiator)};
    } catch (const HostControlPlaneError& error) {
        // agent_token_mismatch, for example, reaches the caller as it is, while an unlisted code
        // leaves the default in place.
        for (std::string_view kept : keptClaimCodes) {
            if (error.code() == kept) code = error.code();
        }
    } catch (...) {
    }
    co_return HostAgentClaimFailed{std::move(code)};
}

core::asio::awaitable<HostAgentReportResult> HostControlPlaneAgentCloud::report(std::string sessionId,
                                                                                std::string agentState,
                                                                                std::optional<std::string> agentReason,
                                                                                std::optional<std::string> closeReason) {
    try {
        std::optional<std::string> closed = co_await plane_.reportAgentState(
            std::move(sessionId), std::move(agentState), std::move(agentReason), std::move(closeReason));
        // A call that succeeds can still bring a close reason, which means the session is over.
        if (closed) co_return HostAgentReportClosed{std::move(*closed)};
        co_return HostAgentReportOk{};
    } catch (const HostControlPlaneError& error) {
        // A session the control plane no longer knows counts as closed, not as a failed report.
        // Other codes, agent_session_not_authorized among them, go on to the log line and the
        // failed result.
        if (error.code() == sessionNotFound) co_return HostAgentReportClosed{std::string(accessLostReason)};
    } catch (...) {
    }
    // The log is optional, and the line is passed without the session id or the error.
    if (log_) log_->log(reportFailedLine);
    co_return HostAgentReportFailed{};
}

}  // namespace lumorra::host
