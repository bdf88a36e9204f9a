#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"
#include "LumorraRemoteMac/identity/HostIdentitySigner.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumorra::host {

// The terminal host's client of the control plane. Every call fetches a fresh challenge, signs it with
// the host identity of the owner account and sends the operation with the proof; nothing is kept between
// calls but the credentials-rejected handler. Calls interleave while they wait.
//
// Errors: TerminalHostCloudError for an answer outside 200 to 299; HostControlPlaneError
// "remote_host_control_invalid_input" (no URL) and "remote_host_control_invalid_response" (an answer over
// the cap, a bad challenge, a bad terminal policy); HostIdentityError "remote_host_identity_account_changed"
// when the credential is missing or names another host before or after the call; the identity store's,
// the transport's and the strict JSON check's errors unchanged; TerminalWireError invalidHeader for
// arguments refused before anything is sent.
class TerminalHostControlPlane final : private core::Actor {
public:
    using Body = protocol::TerminalJSON::Object;
    using CredentialsRejectedHandler = std::function<core::asio::awaitable<void>()>;

    static constexpr std::string_view authStartPath = "/api/v1/remote-host/auth/start";
    static constexpr std::string_view policyPath = "/api/v1/remote-host/terminal/policy";
    static constexpr std::string_view enablePath = "/api/v1/remote-host/terminal/policy/enable";
    static constexpr std::string_view claimPath = "/api/v1/remote-host/sessions/claim";
    static constexpr std::string_view consumePath = "/api/v1/remote-host/sessions/ticket/consume";
    static constexpr std::string_view heartbeatPath = "/api/v1/remote-host/terminal/heartbeat";
    static constexpr std::string_view statePath = "/api/v1/remote-host/sessions/state";
    static constexpr std::string_view stopAckPath = "/api/v1/remote-host/terminal/stops/ack";

    static constexpr std::chrono::seconds requestTimeout{10};
    static constexpr std::size_t maximumAnswerBytes = 1'048'576;
    static constexpr std::int64_t claimWaitMilliseconds = 1000;
    // Added to a policy's age so that a policy is taken as older than the cloud says, never younger.
    static constexpr std::int64_t sourceAgeAllowanceMilliseconds = 15'000;
    // 2^53 - 1: the largest integer a JSON number carries exactly.
    static constexpr double largestExactInteger = 9'007'199'254'740'991.0;

    // `identity` and `session` must outlive the client.
    TerminalHostControlPlane(HostIdentitySigner& identity, HostIdentityAccountContext account, std::string hostID,
                             std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                             core::HttpClient& session, core::asio::any_io_executor pool,
                             core::Clock& clock = core::defaultClock(),
                             MachineIdProvider machineId = &HostMachineIdentity::hashedId);

    const std::string& hostID() const noexcept { return hostID_; }

    // What the policy and claim requests announce: the first three terminal capabilities.
    static protocol::TerminalJSON features();

    core::asio::awaitable<protocol::TerminalJSON> policy(std::string managerEpoch);
    core::asio::awaitable<protocol::TerminalJSON> enable();
    core::asio::awaitable<protocol::TerminalJSON> claim();
    core::asio::awaitable<protocol::TerminalJSON> consume(std::string ticket);
    // The transport id must be a UUID (8-4-4-4-12, either letter case); it is sent as given.
    core::asio::awaitable<void> heartbeat(std::string transportID);
    // As heartbeat; `state` exactly "connected" or "closed".
    core::asio::awaitable<void> setState(std::string transportID, std::string state);
    // The receipt must hold exactly "stopId", "managerEpoch", "ptyId", "stopGeneration" and "status",
    // with "status" "terminated"; it is sent unchanged.
    core::asio::awaitable<void> acknowledgeStop(Body receipt);

    // Awaited before credentialsRejected is thrown, for the challenge request as for the operation's.
    // Replaces any earlier handler; callable from any thread.
    void setCredentialsRejectedHandler(CredentialsRejectedHandler handler);

    // How old a policy valid until `validUntil` is at `wallNow` (both ms since 1970), with the allowance,
    // never below 0. HostControlPlaneError invalid_response for a value that is not finite, not integral
    // or of magnitude 2^53 - 1 or more.
    static std::int64_t sourceAge(double validUntil, std::int64_t wallNow);

private:
    // The signed course of one operation; runs on the client's strand.
    core::asio::awaitable<protocol::TerminalJSON> authenticated(std::string path, Body body);
    // One POST with its answer checked and, for a terminal policy, its age added.
    core::asio::awaitable<protocol::TerminalJSON> post(std::string path, Body body);
    core::asio::awaitable<protocol::TerminalJSON> signedCall(std::string_view path, Body body);
    // The owner account's credential, which must name this host.
    core::asio::awaitable<HostCredential> boundCredential();
    std::int64_t wallMilliseconds() const;

    HostIdentitySigner* identity_;
    HostIdentityAccountContext account_;
    std::string hostID_;
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints_;
    core::HttpClient* session_;
    core::Clock* clock_;
    MachineIdProvider machineId_;

    mutable std::mutex handlerMutex_;
    std::shared_ptr<const CredentialsRejectedHandler> onCredentialsRejected_;
};

}  // namespace lumorra::host
