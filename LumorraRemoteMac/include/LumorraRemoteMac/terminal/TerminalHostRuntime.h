#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteMac/terminal/TerminalHostTransport.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPCError.h"
#include "LumorraRemoteMac/terminal/TerminalManagerRequests.h"
#include "LumorraRemoteMac/terminal/TerminalOSObservation.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"
#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class SystemLog;
}

namespace lumorra::host {

class TerminalHostControlPlane;

// What the runtime asks of the transport of one claimed session (a TerminalHostTransport).
class TerminalClaimedTransport {
public:
    virtual ~TerminalClaimedTransport() = default;
    virtual core::asio::awaitable<void> start(std::string signalToken,
                                              std::vector<protocol::RemoteICEServer> iceServers) = 0;
    virtual core::asio::awaitable<void> managerFrame(protocol::TerminalFrame frame) = 0;
    virtual core::asio::awaitable<void> close(TerminalHostTransport::CloseReason reason) = 0;
};

// The per-session values of a transport; the runtime's manager, control plane, session and endpoints
// complete them.
struct TerminalClaimedTransportRequest {
    std::string controllerID;
    std::string transportID;
    std::string managerEpoch;
    TerminalHostTransport::PolicyCheck applyPolicy;
    TerminalHostTransport::ClosedHandler onClosed;
};

// The process services the runtime reaches.
struct TerminalHostRuntimeEnvironment {
    core::Clock* clock = nullptr;              // null: the default clock
    std::shared_ptr<platform::SystemLog> log;  // null: the system's log
    // The console observation (TerminalOSObserver::current over the system's sources in the terminal-host
    // mode); it blocks, so it runs on `blocking`. Without both, every observation fails.
    std::function<TerminalOSObservation()> observe;
    std::optional<core::asio::any_io_executor> blocking;
    // What each claimed session's TerminalHostTransport is given; an empty clock, log, observer or
    // blocking pool takes the runtime's.
    TerminalHostTransportEnvironment transport;
    // Null: a TerminalHostTransport over the runtime's services and `transport`.
    std::function<std::shared_ptr<TerminalClaimedTransport>(TerminalClaimedTransportRequest)> makeTransport;
};

// The terminal host of one account and host: joins the terminal manager and checks that it serves the
// same account and host, hands the control plane's terminal policy to the manager and acknowledges the
// stops it confirms, reports the console's owner and lock with increasing revisions, claims controller
// sessions and runs one transport for each, routes the manager's frames to them, answers the local
// requests, stops everything when its credentials are rejected and closes once, with its log line and
// "closed". After start three loops run, holding it weakly: the policy every 5 s, the console every
// 250 ms and the claim at once and then 1 s after each.
//
// An actor; make it with std::make_shared. Callbacks it hands out hold it weakly.
class TerminalHostRuntime final : public core::Actor, public std::enable_shared_from_this<TerminalHostRuntime> {
public:
    using Environment = TerminalHostRuntimeEnvironment;
    using TerminalJSON = protocol::TerminalJSON;
    using Object = TerminalJSON::Object;
    using StateHandler = std::function<core::asio::awaitable<void>(std::string)>;
    using CloseReason = TerminalHostTransport::CloseReason;

    static constexpr const char* kLogCategory = "terminal-host";
    // The texts the state handler hears.
    static constexpr std::string_view kReady = "ready";
    static constexpr std::string_view kPolicyUnavailable = "policy_unavailable";
    static constexpr std::string_view kClosed = "closed";
    static constexpr std::string_view kRevokedStopped = "credentials_revoked_stopped";
    static constexpr std::string_view kRevokedStopUnconfirmed = "credentials_revoked_stop_unconfirmed";

    TerminalHostRuntime(core::asio::any_io_executor pool, std::string accountID, std::string hostID,
                        std::shared_ptr<TerminalManagerRequests> manager, std::shared_ptr<TerminalHostControlPlane> cloud,
                        std::shared_ptr<core::WebSocketClient> session,
                        std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints, Environment environment = {});
    ~TerminalHostRuntime() override;

    // Connects to the manager, checks its identity, observes and refreshes the policy once, then "ready".
    // TerminalWireError closed when started or closed before, contextMismatch for an identity of another
    // account or host or without a text epoch; the manager's, the observation's and the policy's errors
    // pass on (the epoch stays set, so a later start is refused).
    core::asio::awaitable<void> start(std::string socketPath, std::string nonce, StateHandler onState);
    // Enables terminal access at the control plane, then refreshes the policy. TerminalWireError closed
    // when closed or revoked.
    core::asio::awaitable<void> enable();
    // The manager's answers, unchanged; neither closed nor revoked is checked here.
    core::asio::awaitable<Object> localList(std::optional<std::string> cursor);
    core::asio::awaitable<Object> localStop(std::string ptyID, std::string stopID);
    core::asio::awaitable<Object> stopAll();
    // Closes with hostStopped.
    core::asio::awaitable<void> close();
    // Once: the log line, the transports closed one after another, the manager closed, then "closed".
    core::asio::awaitable<void> close(CloseReason reason, std::optional<TerminalManagerIPCError> managerError = std::nullopt);

    // Fetches the policy for the manager's epoch and applies it; nothing when closed, revoked or not
    // started. TerminalWireError invalidHeader for an answer without "policy".
    core::asio::awaitable<void> refreshPolicy();
    // Hands the policy to the manager and acknowledges each confirmed, terminated stop of this epoch in
    // order. TerminalWireError contextMismatch, with nothing sent, when closed or revoked, for another
    // epoch or a missing or mistyped member; the first acknowledgement error ends the walk and passes on.
    core::asio::awaitable<void> applyPolicy(TerminalJSON policy);

    // Sends a fresh console sample (lock unknown while sleeping); nothing once closed. The manager's error
    // passes on.
    core::asio::awaitable<void> observe();
    // Sends lock unknown at once and keeps that sample, whatever the manager answers.
    core::asio::awaitable<void> invalidateOSObservation();
    core::asio::awaitable<void> setSleeping(bool sleeping);

private:
    core::asio::awaitable<void> startHere(std::string socketPath, std::string nonce, StateHandler onState);
    core::asio::awaitable<void> refreshHere();
    core::asio::awaitable<void> applyHere(TerminalJSON policy);
    core::asio::awaitable<void> observeHere();
    core::asio::awaitable<void> invalidateHere();
    core::asio::awaitable<void> closeHere(CloseReason reason, std::optional<TerminalManagerIPCError> managerError);
    core::asio::awaitable<void> managerEvent(TerminalJSON event);
    core::asio::awaitable<void> revokeCredentials();
    // Revocation cancels the loops, which may be the caller: it runs past the caller's cancellation.
    core::asio::awaitable<void> revokeShielded();
    void startLoops();
    core::asio::awaitable<bool> policyPass();
    core::asio::awaitable<bool> observationPass();
    core::asio::awaitable<bool> claimPass();
    core::asio::awaitable<void> loopFailed(std::exception_ptr failure);
    core::asio::awaitable<void> claimNow();
    std::shared_ptr<TerminalClaimedTransport> makeTransport(TerminalClaimedTransportRequest request) const;
    core::asio::awaitable<void> removeTransport(std::string transportID);
    core::asio::awaitable<void> tell(std::string_view state);
    core::asio::awaitable<TerminalOSObservation> sample();
    std::uint64_t nextRevision();
    double uptimeSeconds() const;
    static Object observationRequest(const TerminalOSObservation& reported, bool transition, std::uint64_t revision,
                                     double sourceAgeMs);

    const core::asio::any_io_executor pool_;
    const std::string accountID_;
    const std::string hostID_;
    const std::shared_ptr<TerminalManagerRequests> manager_;
    const std::shared_ptr<TerminalHostControlPlane> cloud_;
    const std::shared_ptr<core::WebSocketClient> session_;
    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints_;
    core::Clock& clock_;
    const std::shared_ptr<platform::SystemLog> log_;
    const std::function<TerminalOSObservation()> observe_;
    const std::optional<core::asio::any_io_executor> blocking_;
    const TerminalHostTransportEnvironment transportEnvironment_;
    const std::function<std::shared_ptr<TerminalClaimedTransport>(TerminalClaimedTransportRequest)> makeTransport_;

    std::optional<std::string> epoch_;
    std::map<std::string, std::shared_ptr<TerminalClaimedTransport>, std::less<>> transports_;
    core::TaskGroup loops_;  // the policy, observation and claim loops
    std::optional<TerminalOSObservation> observation_;
    std::uint64_t observationRevision_ = 0;
    bool stopped_ = false;
    bool credentialsRevoked_ = false;
    bool sleeping_ = false;
    StateHandler onState_;
};

}  // namespace lumorra::host
