// The availability loop: claim polls, approvals, privacy relays and the run of each claimed session.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraMacKit/runtime/MacQualityPreset.h"
#include "LumorraPlatform/system/ProcessMemory.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"
#include "notifications/MacHostFileTransferNotifier.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace lumorra::mackit {

namespace asio = core::asio;
using Profile = protocol::RemoteQualityProfile;

namespace {


// Polls the control plane for claims and takes each claimed session from its arrival to its end. A
// loop gets a generation when it starts, and clearing or replacing the stored one retires it,
// which is why steps after a wait compare the two. A claim reply clears or shows an approval,
// relays a privacy release or runs a session, whose events come back on the main executor and set
// the model's phase. Coroutines hold the runtime and model weakly and let go of them before long
// waits. Stopping hands the active session to the caller, who must end it.
bool isRejection(const std::exception_ptr& error) {
    try {
        // The pointer must not be null, since rethrowing a null one is undefined. The loop asks
        // only about a failure it has caught.
        std::rethrow_exception(error);
    } catch (const host::HostControlPlaneError& e) {
        return e.code() == host::HostControlPlaneError::rejectedCode;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> reportState(std::weak_ptr<host::HostControlPlaneCoordinator> weak,
                                  std::shared_ptr<host::HostDiagLog> log, std::string sessionID,
                                  host::HostSessionStateReporter::Text state,
                                  host::HostSessionStateReporter::Text pathType,
                                  host::HostSessionStateReporter::Text closeReason) {
    // The session's callback holds the control plane weakly, so a session that outlives it reports
    // nothing instead of keeping it alive.
    auto controlPlane = weak.lock();
    if (!controlPlane) co_return;
    std::exception_ptr failure;
    try {
        auto report = controlPlane->reportSessionState(std::move(sessionID), std::move(state), std::move(pathType),
                                                       std::move(closeReason));
        co_await std::move(report);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed report never touches the session.
    if (failure && log) log->log("session state report failed: " + MacRemoteSetupError::code(failure));
}

asio::awaitable<host::HostSessionSignalCredentials> refreshSignal(std::weak_ptr<host::HostControlPlaneCoordinator> weak,
                                                                  std::string sessionID) {
    auto controlPlane = weak.lock();
    // Credentials must be returned or an error thrown, and without a control plane there are none.
    // Cancellation is thrown because the control plane's going is an ending, not a refusal.
    if (!controlPlane) std::rethrow_exception(core::cancellationError());
    auto refresh = controlPlane->refreshSessionSignal(std::move(sessionID));
    co_return co_await std::move(refresh);
}

// The callee gets a reference, so this coroutine owns the query until the prewarm has ended.
asio::awaitable<void> prewarmShareableContent(std::shared_ptr<host::HostShareableContentQuery> query) {
    co_await host::HostDisplayCapture::prewarmProcessShareableContent(*query);
}

}  // namespace

// Ends a session in up to three steps: record the code, announce the end if the recording answered
// true, then finish. An exception in the first two is swallowed and the finish still runs, while
// one from the finish goes to the caller.
asio::awaitable<void> MacRuntime::endSession(std::shared_ptr<MacRemoteSessionRunning> session, std::string code) {
    const std::shared_ptr<MacRemoteSessionRunning> held = std::move(session);
    const std::string ending = std::move(code);
    try {
        auto record = held->recordEndingCode(ending);
        const bool recorded = co_await std::move(record);
        if (recorded) {
            auto announce = held->announceEnd(ending);
            co_await std::move(announce);
        }
    } catch (...) {
        // the finish below still ends it
    }
    auto finish = held->finish(ending, false, false);
    co_await std::move(finish);
}

// Builds a display name from the device id without its dashes, cut to the last six characters in
// upper case. For example, "A1B2-c3d4-e5f6" becomes "A1B2c3d4e5f6" and then "D4E5F6". An id of six
// characters or fewer is used whole.
RemoteControllerIdentity MacRuntime::controllerIdentity(const host::HostClaimedSession& claim) {
    std::string compact;
    for (char c : claim.controllerDeviceId) {
        if (c != '-') compact.push_back(c);
    }
    std::string suffix = compact.size() > 6 ? compact.substr(compact.size() - 6) : compact;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return RemoteControllerIdentity{claim.controllerDeviceId, "iPhone \u00b7 " + suffix};
}

// A controller that supports adaptive presets gets the sharp profile plus the preset it asked for,
// or automatic if it named none. For the others the Mac's stored preset limits the request: with
// balanced stored, sharp drops to balanced but responsive stays responsive. Smooth turns every
// request into responsive, and a stored sharp, or no defaults at all, leaves the request alone.
MacSessionQuality MacRuntime::sessionQuality(const host::HostClaimedSession& claim,
                                             const platform::UserDefaults* defaults) {
    if (claim.supportsAdaptivePreset) {
        return {Profile::sharp, claim.requestedQualityPreset.value_or(protocol::RemoteVideoQualityPreset::automatic)};
    }
    const MacQualityPreset stored = defaults ? MacQualityPresets::stored(*defaults) : MacQualityPreset::sharp;
    Profile profile = claim.requestedQualityProfile;
    switch (stored) {
        case MacQualityPreset::smooth:
            profile = Profile::responsive;
            break;
        case MacQualityPreset::automatic:
        case MacQualityPreset::balanced:
            if (profile == Profile::sharp) profile = Profile::balanced;
            break;
        case MacQualityPreset::sharp:
            break;
    }
    return {profile, std::nullopt};
}

// Maps a session close code to the reason given to agent control. A code not listed here counts as
// remote access being off, so a new restart or sign-out code has to be added to get its own
// reason.
protocol::AgentControlReason MacRuntime::agentControlEndReason(std::string_view code) {
    using Reason = protocol::AgentControlReason;
    if (code == "host_terminated" || code == protocol::RemoteSignalRecoveryPolicy::hostRestartingReason) {
        return Reason::hostRestarted;
    }
    if (code == "host_credential_revoked" || code == "remote_access_signed_out") return Reason::signedOut;
    return Reason::remoteAccessOff;
}

void MacRuntime::trace(const std::string& line) const {
    if (environment_.log) environment_.log->log(line);
}

// Can be called again while availability is running: the loop and its generation are made only
// when there is no task. It returns early without the intent, during a user's pause, or once the
// exit has begun.
void MacRuntime::startAvailability(const std::shared_ptr<MacAppModel>& model) {
    if (!model->remoteAccessIntent()) return;
    if (model->remoteAccessPausedByUser() || agentExiting_) return;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    if (ownsRemoteHostLoops()) {
        hostPower()->setOnLevelChange([weak, weakModel](host::HostPowerCoordinator::Level) {
            auto self = weak.lock();
            auto held = weakModel.lock();
            if (self && held) self->publishHostStatus(*held);
        });
        hostPower()->setHosting(true);
        startAgentControl(model);
    }
    if (encoderPrewarmer_) encoderPrewarmer_->start();
    if (auto query = environment_.shareableContent) {
        // Runs detached, and the empty handler drops a failure, so a prewarm that goes wrong does
        // not hold up availability.
        asio::co_spawn(environment_.main, prewarmShareableContent(std::move(query)), [](std::exception_ptr) {});
    }
    if (!availabilityTask_) {
        const core::Uuid generation = core::Uuid::random();
        // Stored before the loop is spawned, because the loop compares it on its first turn and
        // would stop at once if it were missing.
        availabilityGeneration_ = generation;
        availabilityTask_ = std::make_shared<core::TaskGroup>(environment_.main);
        availabilityTask_->spawn(
            [weak, weakModel, generation] { return availabilityLoop(weak, weakModel, generation); });
    }
    startPresence(model);
}

// A break leads to the cleanup at the end, while a co_return skips it because the runtime or the
// model has gone. The pointers are locked afresh each turn and after the poll, since either object
// may disappear while the loop waits.
asio::awaitable<void> MacRuntime::availabilityLoop(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel,
                                                   core::Uuid generation) {
    core::Duration retryDelay = firstRetryDelay;
    for (;;) {
        if (co_await core::isCancelled()) break;
        auto self = weak.lock();
        auto model = weakModel.lock();
        if (!self || !model) co_return;
        if (!model->remoteAccessIntent() || model->remoteAccessPausedByUser() ||
            self->availabilityGeneration_ != generation) {
            break;
        }
        if (const std::optional<std::string> hostId = model->publishedHostId()) self->warmHostRoomSignal(*hostId);

        core::Clock& clock = *self->environment_.clock;
        const core::Duration start = clock.now(core::TimeBase::uptime);
        std::shared_ptr<protocol::RemoteHostClaimDelivery> delivery;
        if (self->hostRoomSignal_) delivery = self->hostRoomSignal_->prepareHostClaim();
        auto controlPlane = self->controlPlane_;
        // A poll can wait for a long time, and holding these would keep the runtime and the model
        // alive for all of it. The control plane and the delivery are held by their own local
        // pointers.
        self.reset();
        model.reset();

        std::exception_ptr failure;
        try {
            auto poll = controlPlane->claimSession(claimWaitMilliseconds, delivery);
            host::HostSessionClaim claim = co_await std::move(poll);
            self = weak.lock();
            model = weakModel.lock();
            if (!self || !model) co_return;
            // A superseded loop changes nothing when it resumes.
            if (self->availabilityGeneration_ != generation) break;
            if (std::holds_alternative<host::HostSessionClaim::None>(claim.value)) {
                const std::optional<host::HostPendingApproval>& shown = model->pendingApproval();
                // An empty reply means nothing is pending, so the shown approval is cleared. One
                // whose id is still being resolved stays until that has finished.
                if (shown && !self->resolvingApprovalIDs_.contains(shown->id)) model->setPendingApproval(std::nullopt);
                self.reset();
                model.reset();
                const core::Duration elapsed = clock.now(core::TimeBase::uptime) - start;
                // Keeps empty replies from turning into a tight loop. A poll that came back after
                // a third of the interval sleeps for the other two thirds, and one that used up
                // the interval is followed by the next at once.
                if (elapsed < idlePollInterval) co_await core::sleep(clock, idlePollInterval - elapsed, core::TimeBase::uptime);
            } else if (const auto* release = std::get_if<host::HostSessionClaim::PrivacyRelease>(&claim.value)) {
                self->relayPrivacyRelease(release->requestId, "claim");
            } else if (const auto* approvals = std::get_if<host::HostSessionClaim::Approvals>(&claim.value)) {
                self->showApprovals(*model, approvals->approvals);
            } else {
                auto& session = std::get<host::HostSessionClaim::Session>(claim.value).session;
                const bool viaRoom = delivery && delivery->receivedViaRoom();
                const core::Duration waited = clock.now(core::TimeBase::uptime) - start;
                // The session may run for long, so only weak pointers go with it.
                self.reset();
                model.reset();
                co_await runClaimedSession(weak, weakModel, generation, std::move(session), viaRoom, waited);
            }
            // A turn that got through without an error puts the delay back to its start, so only
            // failures in a row lengthen it.
            retryDelay = firstRetryDelay;
        } catch (...) {
            // Kept for later because C++ does not allow co_await inside a catch block, and the
            // retry has to sleep.
            failure = std::current_exception();
        }
        if (!failure) continue;
        if (core::isCancellation(failure)) break;
        // A rejection is final and turns remote access off. Other failures, apart from
        // cancellation, are retried after a delay.
        if (isRejection(failure)) {
            self = weak.lock();
            model = weakModel.lock();
            if (self && model) self->revokeAvailability(*model, generation);
            break;
        }
        try {
            co_await core::sleep(clock, retryDelay, core::TimeBase::uptime);
        } catch (...) {
            // a failing sleep is not a reason to stop polling
        }
        if (!co_await core::isCancelled()) {
            // Doubled after the sleep, so the first failure waits firstRetryDelay, the second
            // twice that and the third four times, up to longestRetryDelay.
            retryDelay = std::min(retryDelay * 2, longestRetryDelay);
        }
    }
    // Only the loop that is still current clears these. After a stop and a new start they belong
    // to the newer loop, and an old one that unwinds late must leave them alone.
    if (auto self = weak.lock(); self && self->availabilityGeneration_ == generation) {
        self->availabilityTask_.reset();
        self->activeSession_.reset();
        self->activeSessionID_.reset();
    }
}

void MacRuntime::revokeAvailability(MacAppModel& model, const core::Uuid& generation) {
    // With the intent off, startAvailability returns early, so polling does not begin again until
    // the intent is set anew.
    model.setRemoteAccessIntent(false);
    model.setPhase(RevokedPhase{});
    // The teardown below belongs to the loop that was rejected. If another generation is stored by
    // now, its presence, hosting and agent control are left running.
    if (availabilityGeneration_ != generation) return;
    availabilityGeneration_.reset();
    if (encoderPrewarmer_) encoderPrewarmer_->stop();
    stopPresence();
    hostPower()->setHosting(false);
    stopAgentControl(protocol::AgentControlReason::signedOut);
}

// Shows the first approval that is not being resolved, then drops a shown one that the list no
// longer has. With A being resolved, the list A, B shows B. If the next list holds only A, B is
// cleared.
void MacRuntime::showApprovals(MacAppModel& model, const std::vector<host::HostPendingApproval>& approvals) {
    const auto visible = std::find_if(approvals.begin(), approvals.end(), [this](const host::HostPendingApproval& a) {
        return !resolvingApprovalIDs_.contains(a.id);
    });
    if (visible != approvals.end()) {
        trace("pending approval " + visible->id + " controller=" + visible->controllerDeviceId);
        model.setPendingApproval(*visible);
    }
    if (const std::optional<host::HostPendingApproval>& shown = model.pendingApproval()) {
        // Copied out of the model, so the id passed on does not depend on the approval being
        // cleared.
        const std::string id = shown->id;
        const bool listed = std::any_of(approvals.begin(), approvals.end(),
                                        [&id](const host::HostPendingApproval& a) { return a.id == id; });
        if (!listed && !resolvingApprovalIDs_.contains(id)) model.clearApproval(id);
    }
}

// Prepares the session, publishes it as active, runs it and cleans up after it. The awaits before
// the run can outlast the runtime, so the strong pointer is dropped and locked again around them.
// The order of preparation counts, because the request is built from what those awaits return.
asio::awaitable<void> MacRuntime::runClaimedSession(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel,
                                                    core::Uuid generation, host::HostClaimedSession claim, bool viaRoom,
                                                    core::Duration waited) {
    auto self = weak.lock();
    if (!self) co_return;
    if (self->agentControl_) {
        const std::shared_ptr<MacAgentControlCoordinating> agentControl = self->agentControl_->coordinator;
        self.reset();
        // A person's claim takes precedence over agent control, so the session waits until the
        // agent's work has been ended.
        co_await agentControl->endForHumanClaim();
        self = weak.lock();
        if (!self) co_return;
    }
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    self->trace(std::string("claim delivery=") + (viaRoom ? "room" : "http") + " waitMs=" + std::to_string(waitMs));
    self->trace("claimed session " + claim.id + " controller=" + claim.controllerDeviceId);

    std::shared_ptr<protocol::RemoteSignalSocket> channel;
    if (self->hostRoomSignal_) channel = self->hostRoomSignal_->acquire();
    // A room that gave no channel is dropped only when it is not connected. A connected one is
    // kept, and the session then runs without a persistent channel.
    if (!channel && (!self->hostRoomSignal_ || !self->hostRoomSignal_->isConnected())) self->invalidateHostRoom();

    const RemoteControllerIdentity controller = controllerIdentity(claim);
    if (auto model = weakModel.lock()) {
        model->setPhase(IncomingSessionPhase{controller});
        self->publishHostStatus(*model);
    }

    auto uploader = self->diagnosticUploader_;
    self.reset();
    // Bound before the session is made, so the uploader already knows the session and host ids
    // when the run begins. The local pointer keeps the uploader alive during the wait.
    auto binding = uploader->bind(claim.id, claim.hostId);
    co_await std::move(binding);
    self = weak.lock();
    if (!self) co_return;

    std::optional<std::string> accountHash;
    // The account of the active enrollment comes first. The identity store is read only when there
    // is no such authorization or it has no context.
    if (self->activeEnrollmentAuthorization_ && self->activeEnrollmentAuthorization_->context) {
        accountHash = MacRuntimeAccountScope::hash(self->activeEnrollmentAuthorization_->context->accountIdentifier);
    } else {
        auto store = self->identityStore_;
        self.reset();
        accountHash = co_await store->peekOwnerAccountHash();
        self = weak.lock();
        if (!self) co_return;
    }

    const MacSessionQuality quality = sessionQuality(claim, self->environment_.defaults.get());
    if (!self->environment_.makeSession) {
        self->trace("claimed session not run: no session factory");
        co_return;
    }
    const std::string sessionID = claim.id;
    const bool fileOnly = claim.isFileOnly();
    const std::weak_ptr<host::HostControlPlaneCoordinator> weakControlPlane = self->controlPlane_;
    const std::shared_ptr<host::HostDiagLog> log = self->environment_.log;
    const asio::any_io_executor main = self->environment_.main;
    const std::weak_ptr<MacHostFileTransferNotifier> notifier = self->environment_.fileTransferNotifier;
    const std::string controllerName = controller.displayName;

    MacRemoteSessionRequest request;
    request.claim = claim;
    request.profile = quality.profile;
    request.initialPreset = quality.initialPreset;
    // The request's callbacks capture the session id and weak pointers, not the runtime itself.
    // The session is owned by the runtime, so a strong capture would form a cycle.
    request.stateReporter = [weakControlPlane, log, sessionID](host::HostSessionStateReporter::Text state,
                                                              host::HostSessionStateReporter::Text pathType,
                                                              host::HostSessionStateReporter::Text closeReason) {
        return reportState(weakControlPlane, log, sessionID, std::move(state), std::move(pathType),
                           std::move(closeReason));
    };
    request.diagnosticJournal = self->remoteSessionDiagnostics();
    request.refreshSignalCredentials = [weakControlPlane, sessionID] { return refreshSignal(weakControlPlane, sessionID); };
    request.autoUnlockAccountHash = accountHash;
    request.persistentSignal = channel;
    request.onFileTaskFinished = [main, notifier, controllerName](const host::HostFileTransferTaskFinished& finished) {
        // Posted so that the notifier is locked and used on the main executor, whichever thread
        // finishes the file task.
        asio::post(main, [notifier, controllerName, finished] {
            if (auto held = notifier.lock()) held->taskFinished(finished, controllerName);
        });
    };
    request.eventHandler = [weak, weakModel, generation, sessionID, fileOnly, controller,
                            main](host::MacRemoteSession::Event event) {
        // Runs the handler on the main executor, where the phase and the active session are
        // changed, and gives the session an awaitable for its end.
        return core::call(main, [weak, weakModel, generation, sessionID, fileOnly, controller, event] {
            return handleSessionEvent(weak, weakModel, generation, sessionID, fileOnly, controller, event);
        });
    };
    std::shared_ptr<MacRemoteSessionRunning> session = self->environment_.makeSession(std::move(request));

    // Set before the run because handleSessionEvent ignores events whose id is not the active one.
    // It also lets a stop during the run find the session.
    self->activeSession_ = session;
    self->activeSessionID_ = sessionID;
    self->hostPower()->sessionClaimed(sessionID, fileOnly);
    if (auto model = weakModel.lock()) {
        model->setPhase(ConnectingPhase{controller});
        self->publishHostStatus(*model);
        // Stopped and started again so that presence begins afresh with the session already in
        // place.
        self->stopPresence();
        self->startPresence(model);
    }
    self.reset();

    co_await session->run();

    self = weak.lock();
    if (!self) co_return;
    // A stop has already emptied these fields, and a newer loop may have filled them since, so
    // only the current generation clears them.
    if (self->availabilityGeneration_ == generation) {
        self->activeSession_.reset();
        if (self->activeSessionID_ == sessionID) self->activeSessionID_.reset();
    }
    if (auto model = weakModel.lock()) {
        // A cancelled run leaves the phase to whoever cancelled it. The exit path, for one,
        // concludes the session itself.
        if (!co_await core::isCancelled()) model->concludeInactiveSession();
        self->publishHostStatus(*model);
    }

    // Read while the session is still held, as are the capture failure flag and the streaming
    // flag, because the pointer is dropped before the process decides whether to exit.
    const std::optional<std::string> finishCode = session->finishCode();
    self->hostPower()->sessionEnded(sessionID, finishCode.value_or(""), session->streamingStarted(), fileOnly);
    self->publishCoverAfterSession();

    const std::vector<std::string>& arguments = self->environment_.arguments;
    // The role counts as host or lock if either the override or the process arguments say so. An
    // override therefore adds a role and does not cancel one given by the arguments.
    const bool isHost = self->processKindOverride_ == MacRemoteProcessRole::host ||
                        protocol::RemoteHostAgentPolicy::isHostProcess(arguments);
    const bool isLock = self->processKindOverride_ == MacRemoteProcessRole::lock ||
                        protocol::RemoteLockAgentPolicy::isAgentProcess(arguments);
    const bool recycle = protocol::RemoteHostAgentPolicy::shouldRecycleAfterSession(
        isHost, isLock, finishCode, session->finishWasLocalCaptureFailure());
    // The session has gone (the runtime kept the last reference): what it freed goes back to the system.
    session.reset();
    auto returnFreed = [] { platform::ProcessMemory::returnFreed(); };
    if (self->environment_.blocking) {
        // Uses the blocking executor when there is one, so the main executor stays free meanwhile.
        // Without it the call is made in place.
        co_await core::blockingCall(self->environment_.blocking, returnFreed);
    } else {
        returnFreed();
    }
    // Comes last, because the exit would cut off the cleanup and status updates above.
    if (recycle) {
        // The service manager starts the agent again.
        if (self->environment_.exit) {
            self->environment_.exit(0);
        } else {
            std::exit(0);
        }
    }
}

asio::awaitable<void> MacRuntime::handleSessionEvent(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel,
                                                     core::Uuid generation, std::string sessionID, bool fileOnly,
                                                     RemoteControllerIdentity controller,
                                                     host::MacRemoteSession::Event event) {
    auto self = weak.lock();
    auto model = weakModel.lock();
    if (!self || !model) co_return;
    // Drops late events. One from an earlier session fails the id test, and one that arrives after
    // availability was stopped or started again fails the generation test.
    if (self->activeSessionID_ != sessionID || self->availabilityGeneration_ != generation) co_return;
    using Event = host::MacRemoteSession::Event;
    if (std::holds_alternative<Event::Reconnecting>(event.value)) {
        self->trace("session presentation state=reconnecting");
        model->setPhase(ReconnectingPhase{controller, 0});
    } else if (std::holds_alternative<Event::Closed>(event.value)) {
        self->trace("session presentation state=ended");
        model->concludeInactiveSession();
    } else if (fileOnly) {
        model->setPhase(TransferringFilesPhase{controller});
        self->trace("session presentation state=transferringFiles");
    } else {
        model->setPhase(ControlledPhase{controller, self->environment_.clock->wall()});
        self->trace("session presentation state=controlled");
    }
    self->publishHostStatus(*model);
}

// Returns without waiting: the loop is stopped at once and the session, if there was one, ends in
// a detached coroutine whose failure is dropped. A caller that must wait for the end takes the
// session itself, as prepareForAgentExit does.
void MacRuntime::stopAvailability(std::string sessionCloseCode, bool endingAgentControl) {
    std::shared_ptr<MacRemoteSessionRunning> session = stopAvailabilityTakingSession(sessionCloseCode, endingAgentControl);
    if (session) {
        asio::co_spawn(environment_.main, endSession(std::move(session), std::move(sessionCloseCode)),
                       [](std::exception_ptr) {});
    }
}

// Stops everything but the session and passes that to the caller, or null when none was active.
// After this the runtime has no reference to it, so the caller has to end it.
std::shared_ptr<MacRemoteSessionRunning> MacRuntime::stopAvailabilityTakingSession(const std::string& sessionCloseCode,
                                                                                   bool endingAgentControl) {
    if (ownsRemoteHostLoops()) {
        hostPower()->setHosting(false);
        // Skipped when the caller wants agent control to go on after availability has stopped.
        if (endingAgentControl) stopAgentControl(agentControlEndReason(sessionCloseCode));
    }
    if (encoderPrewarmer_) encoderPrewarmer_->stop();
    // Cleared before the cancel, so the loop no longer counts as current when it unwinds and
    // leaves the shared fields alone.
    availabilityGeneration_.reset();
    // The member is emptied first, so a new start can create its own loop while the old one is
    // still being cancelled.
    if (Task task = std::exchange(availabilityTask_, nullptr)) task->cancel();
    invalidateHostRoom();
    activeSessionID_.reset();
    return std::exchange(activeSession_, nullptr);
}

// Only passes the request on as a local notification. The via text serves the log line, and
// without a notification centre that line is all that happens.
void MacRuntime::relayPrivacyRelease(const std::string& requestId, std::string_view via) {
    trace("local privacy release requested by phone via=" + std::string(via) + " request=" + requestId);
    if (environment_.notifications) {
        environment_.notifications->post(host::HostLocalPrivacyCover::releaseRequestedNotification);
    }
}

void MacRuntime::observeLocalPrivacyIfNeeded() {
    // The stored observer marks that observing has begun, so repeated calls register only once.
    // Without notifications nothing is stored, and a later call tries again.
    if (localPrivacyObserver_ || !environment_.notifications) return;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    // The callback runs on the main executor and holds the runtime weakly, since the runtime keeps
    // the observer and a strong capture could keep both alive.
    localPrivacyObserver_ = environment_.notifications->addObserver(
        std::string(host::HostLocalPrivacyCover::changedNotification), environment_.main, [weak] {
            if (auto self = weak.lock()) self->republishPresenceNow();
        });
}

}  // namespace lumorra::mackit
