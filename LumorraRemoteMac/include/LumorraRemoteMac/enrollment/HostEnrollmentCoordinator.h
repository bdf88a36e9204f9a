#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentAttempt.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentPollResult.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentServing.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"
#include "LumorraRemoteMac/identity/HostIdentitySigner.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The host's side of enrolment: loads (or makes) the signing identity of the account, starts an attempt,
// signs its challenge and delivers the proof; later polls, binding an approved credential. Waiting
// between polls and watching the expiry are the caller's. It keeps no state, so calls that interleave
// on its strand do not disturb each other.
class HostEnrollmentCoordinator final : private core::Actor {
public:
    static constexpr std::string_view messageContext = "lumorra-remote-enrollment-v1";
    static constexpr std::size_t maximumDisplayNameCharacters = 64;
    static constexpr std::size_t maximumAppVersionCharacters = 32;
    // Transport failures of the proof are sent again this often, at once.
    static constexpr int proofRetries = 2;

    // The machine id is asked when an enrolment starts, not here.
    HostEnrollmentCoordinator(std::shared_ptr<HostIdentitySigner> identityStore,
                              std::shared_ptr<HostEnrollmentServing> service, core::asio::any_io_executor pool,
                              MachineIdProvider machineIdProvider = &HostMachineIdentity::hashedId);

    // Returns the attempt once its proof was accepted. Character bounds count user-perceived characters.
    core::asio::awaitable<HostEnrollmentAttempt> begin(std::string displayName, std::string appVersion,
                                                       std::string accessToken,
                                                       HostIdentityAccountContext accountContext,
                                                       std::optional<std::string> hardwareName,
                                                       std::optional<std::string> hardwareModel,
                                                       std::optional<std::string> osVersion);
    // One poll; an approved credential is bound to the identity before it is returned.
    core::asio::awaitable<HostEnrollmentPollResult> poll(HostEnrollmentAttempt attempt,
                                                         HostIdentityAccountContext accountContext);

    // The signed bytes: context, id, challenge and the decimal expiry, joined by single zero bytes.
    static std::vector<std::uint8_t> message(const HostEnrollmentAttempt& attempt);

private:
    core::asio::awaitable<void> proveWithRetry(std::string deviceCode, std::vector<std::uint8_t> signature);

    std::shared_ptr<HostIdentitySigner> identityStore_;
    std::shared_ptr<HostEnrollmentServing> service_;
    MachineIdProvider machineIdProvider_;
};

}  // namespace lumorra::host
