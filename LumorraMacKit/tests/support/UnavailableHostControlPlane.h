/*
 * Gives tests a control plane in which the overridden requests fail with the same unavailable
 * error, so a test derives from it and replaces just the calls it needs. The bodies hold no
 * co_await or co_return and so are plain functions, not coroutines: the error leaves at the call
 * itself, before there is an awaitable to wait on.
 */
#pragma once

#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"

namespace lumorra::testing {

// A control plane that answers every request as unavailable; tests override what they script.
class UnavailableHostControlPlane : public host::HostControlPlaneServing {
public:
    using HostControlPlaneServing::claimSession;
    // Code that first makes the awaitable and awaits it later meets the error at the first step.
    // An override written as a coroutine would throw at the await instead.
    core::asio::awaitable<host::HostAuthenticationChallenge> startAuthentication(host::HostCredential) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<host::HostPresenceReceipt> publishPresence(host::HostAuthenticationProof, std::string,
                                                                     std::string, std::string, bool,
                                                                     host::HostPresenceAvailability) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<void> leavePresence(host::HostAuthenticationProof) override {
        throw host::HostControlPlaneError::unavailable();
    }
    // Overriding this name would hide any other claimSession overloads of the base class; the
    // using declaration above keeps them callable through this type.
    core::asio::awaitable<host::HostSessionClaim> claimSession(host::HostAuthenticationProof, std::int64_t,
                                                               std::vector<std::string>) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<void> submitApprovalDecision(host::HostAuthenticationProof, std::string,
                                                       host::HostApprovalDecision) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<void> reportSessionState(host::HostAuthenticationProof, std::string,
                                                   std::optional<std::string>, std::optional<std::string>,
                                                   std::optional<std::string>) override {
        throw host::HostControlPlaneError::unavailable();
    }
    core::asio::awaitable<void> uploadCover(host::HostAuthenticationProof, std::vector<std::uint8_t>) override {
        throw host::HostControlPlaneError::unavailable();
    }
};

}  // namespace lumorra::testing
