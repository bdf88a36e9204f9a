#include "LumorraMacKit/remote/LiveRemoteEnrollment.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/identity/HostIdentityStoreConfiguration.h"
#include "LumorraMacKit/identity/MacThisComputerDisplayName.h"
#include "LumorraMacKit/remote/RemoteEnrollmentPolling.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemMainBundle.h"

#include <variant>

namespace lumorra::mackit {

LiveRemoteEnrollment::HostFacts LiveRemoteEnrollment::HostFacts::current() {
    return {
        [] { return MacThisComputerDisplayName::current(); },
        [] { return LiveRemoteEnrollment::appVersion(platform::SystemMainBundle()); },
        [] { return MacHardwareIdentity::current(); },
    };
}

LiveRemoteEnrollment::LiveRemoteEnrollment(std::shared_ptr<host::HostIdentityStore> identityStore,
                                           std::shared_ptr<host::HostEnrollmentServing> enrollmentService,
                                           std::unique_ptr<host::HostControlPlaneServing> controlPlaneService,
                                           core::Duration pollWindow, Environment environment)
    : identityStore_(std::move(identityStore)),
      enrollment_(std::make_shared<host::HostEnrollmentCoordinator>(
          identityStore_, std::move(enrollmentService), environment.pool, std::move(environment.machineIdProvider))),
      controlPlane_(std::make_shared<host::HostControlPlaneCoordinator>(identityStore_, std::move(controlPlaneService),
                                                                        environment.pool)),
      pollWindow_(pollWindow),
      clock_(environment.clock),
      facts_(std::move(environment.facts)),
      gate_(std::move(environment.main)) {}

std::shared_ptr<host::HostIdentityStore> LiveRemoteEnrollment::makeIdentityStore(const platform::PlatformPaths& paths,
                                                                                 core::asio::any_io_executor pool) {
    return makeHostIdentityStore(currentHostIdentityStoreConfiguration(), paths, std::move(pool));
}

std::string LiveRemoteEnrollment::appVersion(const platform::MainBundle& bundle) {
    return bundle.infoString("CFBundleShortVersionString").value_or("0.0.0");
}

core::asio::awaitable<NativeRemoteBootstrap> LiveRemoteEnrollment::bootstrap(std::string token,
                                                                             std::string accountIdentifier,
                                                                             bool force) {
    AccountEnrollmentGate<NativeRemoteBootstrap>::Operation operation = [this, token, accountIdentifier, force] {
        return run(token, accountIdentifier, force);
    };
    co_return co_await gate_.run(std::move(accountIdentifier), force, std::move(operation));
}

void LiveRemoteEnrollment::cancel() { gate_.cancel(); }

core::asio::awaitable<NativeRemoteBootstrap> LiveRemoteEnrollment::run(std::string token,
                                                                       std::string accountIdentifier, bool force) {
    const std::string ownerAccountHash = MacRuntimeAccountScope::hash(accountIdentifier);
    const host::HostIdentityAccountContext context = co_await identityStore_->activateAccount(ownerAccountHash);
    co_await controlPlane_->activateAccount(context);

    if (!force) {
        const std::optional<host::HostCredential> credential = co_await identityStore_->existingCredential(context);
        if (credential) {
            const bool rejected = co_await controlPlane_->savedCredentialRejected(*credential);
            if (!rejected) co_return NativeRemoteBootstrap::online(credential->hostId);
        }
    }

    const MacHardwareIdentity hardware = facts_.hardware();
    const host::HostEnrollmentAttempt attempt =
        co_await enrollment_->begin(facts_.displayName().value_or("Mac"), facts_.appVersion(), std::move(token),
                                    context, hardware.hardwareName, hardware.hardwareModel, hardware.osVersion);

    const core::WallPoint deadline = RemoteEnrollmentPolling::deadline(clock_->wall(), pollWindow_, attempt.expiresAt);
    const core::Timer timer(*clock_, core::TimeBase::continuous);
    for (;;) {
        if (!(clock_->wall() < deadline)) co_return NativeRemoteBootstrap::linking();
        co_await timer.wait(RemoteEnrollmentPolling::interval(attempt.intervalSeconds));
        co_await RemoteEnrollmentPolling::throwIfCancelled();
        const host::HostEnrollmentPollResult result = co_await enrollment_->poll(attempt, context);
        if (const auto* approved = std::get_if<host::HostEnrollmentApproved>(&result)) {
            co_return NativeRemoteBootstrap::online(approved->credential.hostId);
        }
        if (std::holds_alternative<host::HostEnrollmentExpired>(result)) {
            throw NativeFailure("remote_enrollment_expired");
        }
    }
}

}  // namespace lumorra::mackit
