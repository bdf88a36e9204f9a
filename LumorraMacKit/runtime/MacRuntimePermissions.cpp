// The permission step and its fenced refresh, the agent jobs, feedback events and the reclaim of a
// rejected host credential.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"

#include <chrono>
#include <exception>
#include <variant>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }


}  // namespace

void MacRuntime::applyPermissions(const platform::HostPermissionSnapshot& snapshot,
                                  const std::shared_ptr<MacAppModel>& model) {
    trace(std::string("permissions screen=") + flag(snapshot.screenRecording) + " ax=" + flag(snapshot.accessibility));
    std::set<MacPermission> missing;
    if (!snapshot.screenRecording) missing.insert(MacPermission::screenRecording);
    if (!snapshot.accessibility) missing.insert(MacPermission::accessibility);
    if (missing.empty()) model->applyScreenCaptureGuidance(false);
    // A connected controller that can still see the screen keeps its session when access is turned off.
    const bool sessionWithScreen =
        model->controllerIdentity().has_value() && !missing.contains(MacPermission::screenRecording);
    model->applyPermissionSnapshot(std::move(missing));

    const bool wanted = model->remoteAccessIntent() && !model->remoteAccessPausedByUser();
    if (ownsRemoteHostLoops()) {
        if (model->shouldPublishPresence()) {
            startPresence(model);
        } else {
            stopPresence();
        }
        if (wanted) {
            startAvailability(model);
        } else if (!sessionWithScreen) {
            stopAvailability("remote_access_disabled", true);
        }
    } else if (wanted) {
        startHostStatusMirror(model);
    } else if (Task mirror = std::exchange(hostStatusMirrorTask_, nullptr)) {
        mirror->cancel();
    }
    if (isDashboardProcess()) {
        syncLockAgent(wanted);
        syncHostAgent(wanted);
    }
}

void MacRuntime::syncLockAgent(bool enabled) {
    try {
        const MacLaunchAtLoginStatus status = lockAgentService_->status();
        if (enabled && (status == MacLaunchAtLoginStatus::notRegistered || status == MacLaunchAtLoginStatus::notFound)) {
            lockAgentService_->registerAgent();
        } else if (!enabled &&
                   (status == MacLaunchAtLoginStatus::enabled || status == MacLaunchAtLoginStatus::requiresApproval)) {
            lockAgentService_->unregisterAgent();
        }
    } catch (...) {
        trace("remote-lock-agent sync failed " + MacRemoteSetupError::code(std::current_exception()));
    }
}

void MacRuntime::syncHostAgent(bool enabled) {
    try {
        if (enabled) {
            hostAgentService_->registerAgent();
        } else {
            hostAgentService_->unregisterAgent();
        }
    } catch (const std::exception& e) {
        trace("remote-host-agent sync failed " + MacRemoteSetupError::code(e) + " " + e.what());
    } catch (...) {
        trace("remote-host-agent sync failed " + MacRemoteSetupError::code(std::current_exception()) +
              " unknown error");
    }
}

bool MacRuntime::accepts(MacEnrollmentTokenSource* tokenSource, const MacRuntimeEnrollmentAuthorization& authorization) {
    if (!authorization.context) return true;
    auto* bound = dynamic_cast<MacBoundEnrollmentTokenSource*>(tokenSource);
    return bound && bound->isCurrent(*authorization.context);
}

void MacRuntime::refreshPermissions(const std::shared_ptr<MacAppModel>& model, MacPermissionRefreshTrigger trigger) {
    if (!activeEnrollmentAuthorization_) {
        if (ownsRemoteHostLoops()) {
            applyPermissions(permissions_->current(), model);
        } else {
            pendingPermissionFeedback_.reset();
        }
        return;
    }
    if (!activeEnrollmentTokenSource_ ||
        !accepts(activeEnrollmentTokenSource_.get(), *activeEnrollmentAuthorization_)) {
        pendingPermissionFeedback_.reset();
        return;
    }
    if (Task previous = std::exchange(permissionRefreshTask_, nullptr)) previous->cancel();
    const core::Uuid generation = core::Uuid::random();
    permissionRefreshGeneration_ = generation;
    model->setIsCheckingPermissions(true);
    trace("permission refresh trigger=" + std::string(macPermissionRefreshTriggerText(trigger)));
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    const MacRuntimeEnrollmentAuthorization authorization = *activeEnrollmentAuthorization_;
    const std::shared_ptr<MacEnrollmentTokenSource> tokenSource = activeEnrollmentTokenSource_;
    permissionRefreshTask_ = std::make_shared<core::TaskGroup>(environment_.main);
    permissionRefreshTask_->spawn([weak, weakModel, generation, authorization, tokenSource] {
        return permissionRefresh(weak, weakModel, generation, authorization, tokenSource);
    });
}

asio::awaitable<void> MacRuntime::permissionRefresh(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel,
                                                    core::Uuid generation,
                                                    MacRuntimeEnrollmentAuthorization authorization,
                                                    std::shared_ptr<MacEnrollmentTokenSource> tokenSource) {
    // Still the newest refresh, for the same account session.
    const auto stillWanted = [&](MacRuntime& self) {
        return self.permissionRefreshGeneration_ == generation && accepts(tokenSource.get(), authorization);
    };
    try {
        std::shared_ptr<platform::HostPermissions> permissions;
        asio::any_io_executor blocking;
        {
            auto self = weak.lock();
            if (!self || !weakModel.lock()) co_return;
            const bool cancelled = co_await core::isCancelled();
            if (!cancelled && stillWanted(*self)) {
                permissions = self->permissions_;
                blocking = self->environment_.blocking;
            }
        }
        if (permissions) {
            // The snapshot may ask the display server; that stays off the main thread.
            auto taking = core::blockingCall(blocking, [permissions] { return permissions->current(); });
            const platform::HostPermissionSnapshot snapshot = co_await std::move(taking);
            const bool cancelled = co_await core::isCancelled();
            auto self = weak.lock();
            auto model = weakModel.lock();
            if (self && model && !cancelled && stillWanted(*self)) self->applyPermissions(snapshot, model);
        }
    } catch (...) {
        // cancelled: the clean-up below still runs for the newest refresh
    }
    auto self = weak.lock();
    auto model = weakModel.lock();
    if (!self || !model || self->permissionRefreshGeneration_ != generation) co_return;
    self->permissionRefreshGeneration_.reset();
    self->permissionRefreshTask_.reset();
    self->pendingPermissionFeedback_.reset();
    model->setIsCheckingPermissions(false);
}

void MacRuntime::recordFeedbackEvent(MacFeedbackDiagnosticEventCategory category, MacFeedbackClientDiagnosticCode code,
                                     MacFeedbackDiagnosticOutcome outcome, std::optional<core::WallPoint> startedAt,
                                     std::optional<MacAuthRequestContext> context) {
    if (!feedbackEvents_) return;
    const core::WallPoint now = feedbackNow_();
    const MacFeedbackDurationBucket duration =
        startedAt ? MacFeedbackDurationBucketing::bucket(std::chrono::duration<double>(now - *startedAt).count())
                  : MacFeedbackDurationBucket::under100Milliseconds;
    const MacFeedbackDiagnosticEvent event{category, code, outcome, now, duration};
    if (!context && activeEnrollmentAuthorization_) context = activeEnrollmentAuthorization_->context;
    if (context) {
        feedbackEvents_->record(event, *context);
    } else {
        feedbackEvents_->record(event);
    }
}

asio::awaitable<void> MacRuntime::recoverRejectedHostCredential(protocol::RemoteHostPublishedStatus status,
                                                                std::shared_ptr<MacAppModel> model) {
    const auto self = shared_from_this();
    if (!isDashboardProcess() || !reclaimsRejectedHostCredential_ || !status.rejectedCredentialVersion ||
        !status.hostId || !activeEnrollmentTokenSource_ || !identityAccountContext_) {
        co_return;
    }
    auto read = storedCredential(*identityAccountContext_);
    const std::optional<host::HostCredential> credential = co_await std::move(read);
    if (!credential) co_return;
    const RemoteHostCredentialRejection rejection{*status.hostId, *status.rejectedCredentialVersion};
    if (credential->hostId != rejection.hostId || credential->credentialVersion != rejection.version) co_return;
    if (recoveredHostCredential_ == rejection) co_return;
    if (std::holds_alternative<LinkingPhase>(model->phase())) co_return;
    // The source may have gone with a sign-out while the credential was read.
    std::shared_ptr<MacEnrollmentTokenSource> tokenSource = activeEnrollmentTokenSource_;
    if (!tokenSource) co_return;
    recoveredHostCredential_ = rejection;
    trace("host credential re-register version=" + std::to_string(rejection.version));
    beginEnrollment(model, std::move(tokenSource), false);
}

asio::awaitable<std::optional<host::HostCredential>> MacRuntime::storedCredential(
    host::HostIdentityAccountContext context) {
    try {
        auto read = identityStore_->existingCredential(context);
        co_return co_await std::move(read);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace lumorra::mackit
