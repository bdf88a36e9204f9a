#include "LumorraMacKit/remote/LiveRemoteEnrollment.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/identity/HostIdentityStoreConfiguration.h"
#include "LumorraMacKit/identity/MacThisComputerDisplayName.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemMainBundle.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace lumorra::mackit {

namespace {

// Milliseconds since 1970 as a wall time; clamped to what the clock's nanoseconds can hold.
core::WallPoint wallPointOfMilliseconds(std::int64_t milliseconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    const std::int64_t clamped = std::clamp(milliseconds, -limit, limit);
    return core::WallPoint(std::chrono::duration_cast<core::WallPoint::duration>(std::chrono::milliseconds(clamped)));
}

// Whole seconds as a wait; clamped likewise.
core::Duration secondsToWait(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, limit));
}

core::asio::awaitable<void> throwIfCancelled() {
    const auto state = co_await core::asio::this_coro::cancellation_state;
    if (state.cancelled() != core::asio::cancellation_type::none) std::rethrow_exception(core::cancellationError());
}

}  // namespace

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

    const core::WallPoint deadline =
        std::min(clock_->wall() + pollWindow_, wallPointOfMilliseconds(attempt.expiresAt));
    const core::Timer timer(*clock_, core::TimeBase::continuous);
    for (;;) {
        if (!(clock_->wall() < deadline)) co_return NativeRemoteBootstrap::linking();
        co_await timer.wait(secondsToWait(attempt.intervalSeconds));
        co_await throwIfCancelled();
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
