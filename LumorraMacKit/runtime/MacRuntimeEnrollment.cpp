// The enrolment by token source: the run, its poll and the open-at-login registration on approval.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/feedback/MacAuthSessionFailure.h"
#include "LumorraMacKit/identity/MacHardwareIdentity.h"
#include "LumorraMacKit/identity/MacThisComputerDisplayName.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraMacKit/remote/RemoteEnrollmentPolling.h"
#include "LumorraMacKit/runtime/MacRuntimeEnrollmentTokens.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"

#include <exception>
#include <variant>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

using Category = MacFeedbackDiagnosticEventCategory;
using Code = MacFeedbackClientDiagnosticCode;
using Outcome = MacFeedbackDiagnosticOutcome;

bool isAccountChange(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MacAuthSessionFailure& failure) {
        return failure.kind() == MacAuthSessionFailure::Kind::accountChanged;
    } catch (...) {
        return false;
    }
}

// `accepted`: the authorization's account session is still the signed-in one.
void requireCurrent(bool accepted) {
    if (!accepted) throw MacAuthSessionFailure(MacAuthSessionFailure::Kind::accountChanged);
}

}  // namespace

void MacRuntime::beginEnrollment(const std::shared_ptr<MacAppModel>& model,
                                 std::shared_ptr<MacEnrollmentTokenSource> tokenSource, bool userInitiated) {
    std::optional<core::WallPoint> startedAt;
    if (userInitiated) startedAt = feedbackNow_();
    std::optional<MacAuthRequestContext> feedbackContext;
    if (auto* bound = dynamic_cast<MacBoundEnrollmentTokenSource*>(tokenSource.get())) {
        try {
            feedbackContext = bound->currentRequestContext();
        } catch (...) {
            // no signed-in session: the events go without a context
        }
    }
    if (Task bootstrap = std::exchange(bootstrapTask_, nullptr)) bootstrap->cancel();
    stopPresence();
    stopAvailability("remote_access_disabled", true);
    if (enrollmentTask_) enrollmentTask_->cancel();
    model->beginEnrollment();

    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    enrollmentTask_ = std::make_shared<core::TaskGroup>(environment_.main);
    enrollmentTask_->spawn([weak, weakModel, tokenSource, startedAt, feedbackContext] {
        return enrollmentRun(weak, weakModel, tokenSource, startedAt, feedbackContext);
    });
}

asio::awaitable<void> MacRuntime::enrollmentRun(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel,
                                                std::shared_ptr<MacEnrollmentTokenSource> tokenSource,
                                                std::optional<core::WallPoint> startedAt,
                                                std::optional<MacAuthRequestContext> feedbackContext) {
    const std::shared_ptr<MacRuntime> self = weak.lock();
    const std::shared_ptr<MacAppModel> model = weakModel.lock();
    if (!self || !model) co_return;

    std::exception_ptr error;
    try {
        auto enrolling = self->enroll(model, tokenSource);
        co_await std::move(enrolling);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        if (startedAt) {
            const auto [code, outcome] = enrollmentEventResult(model->phase());
            self->recordFeedbackEvent(Category::remoteEnrollment, code, outcome, startedAt, feedbackContext);
        }
        co_return;
    }
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = core::isCancellation(error);
    if (!cancelled && isAccountChange(error)) co_return;
    // A replaced run leaves the model to the new one, whatever its last call threw.
    if (cancelled || state.cancelled() != asio::cancellation_type::none) {
        if (startedAt) {
            self->recordFeedbackEvent(Category::remoteEnrollment, Code::operationCancelled, Outcome::cancelled,
                                      startedAt, feedbackContext);
        }
        co_return;
    }
    model->failSetup(MacRemoteSetupError::code(error));
    if (startedAt) {
        self->recordFeedbackEvent(Category::remoteEnrollment, Code::remoteEnrollmentFailed, Outcome::failure,
                                  startedAt, feedbackContext);
    }
}

asio::awaitable<void> MacRuntime::enroll(std::shared_ptr<MacAppModel> model,
                                         std::shared_ptr<MacEnrollmentTokenSource> tokenSource) {
    MacRuntimeEnrollmentAuthorization authorization;
    if (auto* bound = dynamic_cast<MacBoundEnrollmentTokenSource*>(tokenSource.get())) {
        const MacAuthRequestContext context = bound->currentRequestContext();
        const BoundAccessToken token = co_await bound->boundAccessToken(context);
        MacRuntimeEnrollmentTokens::validate(token, context, *bound);
        authorization = MacRuntimeEnrollmentAuthorization{.token = token.token, .context = context};
    } else {
        authorization.token = co_await tokenSource->accessToken();
    }

    auto activating = activateRemoteAccount(authorization, tokenSource);
    const host::HostIdentityAccountContext accountContext = co_await std::move(activating);
    requireCurrent(accepts(tokenSource.get(), authorization));

    std::optional<host::HostEnrollmentAttempt> attempt;
    bool unauthorized = false;
    try {
        auto starting = startEnrollment(authorization.token, accountContext);
        attempt = co_await std::move(starting);
    } catch (const host::HostEnrollmentError& e) {
        if (e.code() != host::HostEnrollmentError::codeOf(host::HostEnrollmentError::Case::unauthorized)) throw;
        unauthorized = true;
    }
    if (unauthorized) {
        auto refreshing = MacRuntimeEnrollmentTokens::refresh(tokenSource, authorization);
        authorization = co_await std::move(refreshing);
        auto starting = startEnrollment(authorization.token, accountContext);
        attempt = co_await std::move(starting);
    }

    co_await RemoteEnrollmentPolling::throwIfCancelled();
    requireCurrent(accepts(tokenSource.get(), authorization));
    auto polling = poll(*attempt, model, tokenSource, authorization, accountContext);
    co_await std::move(polling);
}

asio::awaitable<host::HostEnrollmentAttempt> MacRuntime::startEnrollment(
    std::string accessToken, host::HostIdentityAccountContext accountContext) {
    const MacHardwareIdentity& hardware = MacHardwareIdentity::current();
    auto beginning = enrollment_->begin(MacThisComputerDisplayName::current().value_or("Mac"),
                                        appVersion(*environment_.bundle), std::move(accessToken), accountContext,
                                        hardware.hardwareName, hardware.hardwareModel, hardware.osVersion);
    co_return co_await std::move(beginning);
}

asio::awaitable<void> MacRuntime::poll(host::HostEnrollmentAttempt attempt, std::shared_ptr<MacAppModel> model,
                                       std::shared_ptr<MacEnrollmentTokenSource> tokenSource,
                                       MacRuntimeEnrollmentAuthorization authorization,
                                       host::HostIdentityAccountContext accountContext) {
    core::Clock& clock = *environment_.clock;
    const core::WallPoint deadline =
        RemoteEnrollmentPolling::deadline(clock.wall(), RemoteEnrollmentPolling::window, attempt.expiresAt);
    const core::Timer timer(clock, core::TimeBase::continuous);
    for (;;) {
        // Tested before each wait only: the last poll may go out up to one interval after the deadline.
        if (!(clock.wall() < deadline)) co_return;
        requireCurrent(accepts(tokenSource.get(), authorization));
        co_await timer.wait(RemoteEnrollmentPolling::interval(attempt.intervalSeconds));
        auto polling = enrollment_->poll(attempt, accountContext);
        const host::HostEnrollmentPollResult result = co_await std::move(polling);
        requireCurrent(accepts(tokenSource.get(), authorization));
        if (std::holds_alternative<host::HostEnrollmentPending>(result)) continue;
        if (std::holds_alternative<host::HostEnrollmentExpired>(result)) {
            model->failSetup("remote_enrollment_expired");
            co_return;
        }
        const host::HostCredential& credential = std::get<host::HostEnrollmentApproved>(result).credential;
        model->setRemoteAccessIntent(true);
        if (!credential.hostId.empty()) model->setPublishedHostId(credential.hostId);
        ensureLaunchAtLoginRegisteredByDefault(*model);
        refreshPermissions(model, MacPermissionRefreshTrigger::bootstrap);
        co_return;
    }
}

std::pair<MacFeedbackClientDiagnosticCode, MacFeedbackDiagnosticOutcome> MacRuntime::enrollmentEventResult(
    const MacAppPhase& phase) {
    if (std::holds_alternative<PermissionsRequiredPhase>(phase) || std::holds_alternative<OnlinePhase>(phase)) {
        return {Code::operationSucceeded, Outcome::success};
    }
    if (std::holds_alternative<LinkingPhase>(phase)) return {Code::remoteEnrollmentPending, Outcome::unknown};
    if (std::holds_alternative<SetupFailedPhase>(phase)) return {Code::remoteEnrollmentFailed, Outcome::failure};
    if (std::holds_alternative<RevokedPhase>(phase)) return {Code::remoteAccessRevoked, Outcome::failure};
    return {Code::unknownError, Outcome::unknown};
}

void MacRuntime::ensureLaunchAtLoginRegisteredByDefault(MacAppModel& model) {
    if (model.launchAtLoginUserManaged()) return;
    try {
        launchAtLoginService_->registerApp();
    } catch (...) {
        recordFeedbackEvent(Category::remoteEnrollment, Code::unknownError, Outcome::failure);
    }
    const MacLaunchAtLoginStatus status = macLaunchAtLoginStatusOf(launchAtLoginService_->status());
    model.setLaunchAtLoginStatus(status);
    if (status == MacLaunchAtLoginStatus::requiresApproval) {
        if (!model.launchAtLoginApprovalHintDismissed()) model.setLaunchAtLoginApprovalHintPending(true);
    } else if (status == MacLaunchAtLoginStatus::enabled) {
        model.setLaunchAtLoginApprovalHintPending(false);
    }
}

}  // namespace lumorra::mackit
