// What the session does with each event of its transport: the start of streaming, outages and their
// end, and the controller's input, wallpaper, clipboard and file-channel traffic.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionInputPolicy.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"
#include "LumorraRemoteProtocol/nat/RemoteDirectRetryPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteInputKind;
using protocol::RemoteTransportEvent;
using Kind = RemoteTransportEvent::Kind;

namespace {

bool hasScope(const HostClaimedSession& claim, std::string_view scope) {
    return std::find(claim.scopes.begin(), claim.scopes.end(), scope) != claim.scopes.end();
}

bool isFirstFrameWaitError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostFirstFrameWaitError&) {
        return true;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> updateFramesPerSecond(std::shared_ptr<HostDisplayCapture> capture, std::int64_t framesPerSecond) {
    co_await capture->updateTargetFramesPerSecond(framesPerSecond);
}

}  // namespace

std::string MacRemoteSession::networkLine(const protocol::RemoteNetworkSnapshot& metrics) {
    char line[128];
    std::snprintf(line, sizeof line, "network rttMs=%.0f loss=%.2f%% availableMbps=%.1f", metrics.roundTripTimeMs,
                  metrics.packetLossFraction * 100.0,
                  static_cast<double>(metrics.availableOutgoingBitrateBps) / 1'000'000.0);
    return line;
}

std::optional<std::string> MacRemoteSession::wallpaperRequestKnown(const std::optional<std::vector<std::uint8_t>>& frame) {
    if (!frame || frame->size() > maximumWallpaperRequestBytes) return std::nullopt;
    try {
        const nlohmann::json value = core::parseStrictJson(std::span<const std::uint8_t>(*frame));
        auto request = protocol::RemoteWallpaper::Request::fromJson(core::JsonReader(value));
        if (!request.known.empty() && !protocol::RemoteWallpaper::isVersion(request.known)) return std::nullopt;
        return std::move(request.known);
    } catch (const core::Error&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

asio::awaitable<void> MacRemoteSession::handleTransportEvent(RemoteTransportEvent event) {
    if (event.generation() != generation_ || stopped_) co_return;
    std::exception_ptr failure;
    try {
        co_await dispatchTransportEvent(event);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (core::isCancellation(failure)) {
        // Nothing to end, but a step such as control-ready that was cut off must show in the trace.
        parts_->diag().log("transport event cancelled: " + event.kind().rawValue);
        co_return;
    }
    parts_->diag().log("transport event error: " + MacRemoteFailureDiagnostics::diagnosticCode(failure));
    co_await finishOnStrand(MacRemoteFailureDiagnostics::publicCode(failure), true, false);
}

asio::awaitable<void> MacRemoteSession::dispatchTransportEvent(const RemoteTransportEvent& event) {
    const auto& kind = event.kind();
    auto& journal = parts_->connectionDiagnostics();
    if (kind == Kind::localDescription()) {
        if (!event.description()) co_return;
        journal.recordHostConnection({{"stage", "host.offerPrepared"}}, generation_);
        protocol::RemoteSignalMessage message{protocol::RemoteSignalMessage::Description{*event.description()}};
        directSignalReplay_.record(message);
        co_await sendSignalOnStrand(std::move(message), std::nullopt);
    } else if (kind == Kind::localCandidate()) {
        if (!event.candidate()) co_return;
        protocol::RemoteSignalMessage message{protocol::RemoteSignalMessage::Candidate{*event.candidate()}};
        directSignalReplay_.record(message);
        co_await sendSignalOnStrand(std::move(message), std::nullopt);
    } else if (kind == Kind::connected()) {
        co_await onTransportConnected(event.path());
    } else if (kind == Kind::disconnected()) {
        co_await onTransportDisconnected();
    } else if (kind == Kind::reconnected()) {
        if (transportOutageActive_) co_await onTransportReconnected();
    } else if (kind == Kind::recoveryRequired()) {
        co_await beginTransportOutageIfNeeded();
        co_await scheduleDirectRetry();
    } else if (kind == Kind::wallpaperFrame()) {
        admitWallpaperRequest(event.wallpaperFrame());
    } else if (kind == Kind::clipboard()) {
        if (event.clipboardData() && clipboard_) co_await clipboard_->receive(*event.clipboardData());
    } else if (kind == Kind::input()) {
        if (hasScope(claim_, "input") && event.input()) co_await routeInput(*event.input());
    } else if (kind == Kind::fileChannelOpened()) {
        if (!fileTransfer_) co_return;
        std::shared_ptr<MacRemotePeer> peer = peer_;
        protocol::RemoteFileTaskEngine::Sender sender = [peer](std::vector<std::uint8_t> frame) {
            return peer->sendFileFrame(std::move(frame));
        };
        co_await fileTransfer_->attach(std::move(sender));
    } else if (kind == Kind::fileChannelClosed()) {
        if (fileTransfer_) co_await fileTransfer_->detach();
    } else if (kind == Kind::error() || kind == Kind::closed()) {
        co_await finishOnStrand(event.errorCode().value_or("webrtc_closed"), true, false);
    } else if (kind == Kind::pathChanged()) {
        std::optional<std::string> pathType;
        if (event.path()) {
            transportPath_ = event.path();
            pathType = event.path()->rawValue;
            parts_->diag().log("session path observed=" + traceSafe(*pathType));
        }
        stateReporter_->enqueue(generation_, std::nullopt, std::move(pathType), std::nullopt);
    } else if (kind == Kind::metrics()) {
        if (event.metrics()) parts_->diag().log(networkLine(*event.metrics()));
    }
    // Every other kind (file frames never get here) needs nothing of the session.
}

asio::awaitable<void> MacRemoteSession::onTransportConnected(std::optional<protocol::RemoteTransportPath> path) {
    auto& diag = parts_->diag();
    if (path) transportPath_ = std::move(path);
    if (claim_.isFileOnly()) {
        co_await markFileOnlyConnectedOnStrand();
        co_return;
    }
    if (streamingStarted_) co_return;
    cancelDirectRetry();
    transportOutageActive_ = false;
    diag.log("host peer connected, starting streaming (t+" + std::to_string(elapsedMs()) + "ms)");
    co_await coordinator_->markSignalConnected(generation_);
    co_await checkRunning();
    if (initialPreset_) {
        using Preset = protocol::RemoteVideoQualityPreset;
        const bool fast = *initialPreset_ == Preset::smooth || *initialPreset_ == Preset::sharp;
        co_await displayCapture_->updateTargetFramesPerSecond(fast ? 60 : 30);
    }
    std::shared_ptr<HostDisplayCapture> capture = displayCapture_;
    auto pool = parts_->services().pool;
    webrtc::NativeWebRTCEngine::TargetFramesPerSecondHandler onFrameRate = [capture, pool](std::int64_t fps) {
        asio::co_spawn(pool, updateFramesPerSecond(capture, fps), [](std::exception_ptr) {});
    };
    co_await engine_->setTargetFramesPerSecondHandler(std::move(onFrameRate));
    co_await coordinator_->startStreaming(profile_, generation_);
    co_await checkRunning();
    streamingStarted_ = true;
    if (systemAudioCapture_) systemAudioCapture_->start();
    std::weak_ptr<MacRemoteSession> weak = weak_from_this();
    if (clipboard_ && !clipboardWatchTask_) {
        clipboardWatchTask_ = std::make_shared<core::TaskGroup>(strand());
        clipboardWatchTask_->spawn([weak]() { return syncClipboardOf(weak); });
    }
    if (claim_.supportsAgentContext) {
        cancelTask(agentAdvertisementTask_);
        agentAdvertisementTask_ = std::make_shared<core::TaskGroup>(strand());
        agentAdvertisementTask_->spawn([weak]() { return advertiseAgentContext(weak); });
    }
    if (claim_.supportsAdaptiveInput) co_await peer_->requestVideoReceiverFeedback();
    co_await refreshInputPermission();
    co_await checkRunning();
    startInputPermissionMonitor();
    stateReporter_->enqueue(generation_, "streaming", std::nullopt, std::nullopt);
    co_await checkRunning();
    diag.log("streaming started (t+" + std::to_string(elapsedMs()) + "ms)");
    if (claim_.supportsDisplaySwitch) {
        const auto active = co_await coordinator_->activeDisplayId();
        if (active) {
            co_await reportDisplayCatalog(peer_, *active, parts_->services().capture.content, parts_->services().diag);
        }
    }
    co_await checkRunning();
    if (claim_.drawsLocalCursorOverlay()) {
        co_await sendCursorStateIfAvailable();
        cancelTask(cursorPumpTask_);
        cursorPumpTask_ = std::make_shared<core::TaskGroup>(strand());
        cursorPumpTask_->spawn([weak]() { return pumpCursorOf(weak); });
        co_await checkRunning();
    }
    co_await signalControlReadyIfAvailable(std::nullopt, std::nullopt);
    co_await checkRunning();
    co_await reportConnected();
}

asio::awaitable<void> MacRemoteSession::reportConnected() {
    if (!eventHandler_) co_return;
    auto report = eventHandler_(Event::connected());
    co_await std::move(report);
}

asio::awaitable<void> MacRemoteSession::onTransportDisconnected() {
    suspendAgentObservation(AbandonReason::transportOutage);
    co_await beginTransportOutageIfNeeded();
    if (!protocol::RemoteIceServerPolicy::isDirectPath(transportPath_)) co_return;
    parts_->connectionDiagnostics().recordHostConnection({{"transportDisconnected", "1"}}, generation_);
    peerReportedDirectFailure_ = protocol::RemoteDirectRetryPolicy::failureReason(directSignalReplay_.currentOffer());
    co_await scheduleDirectRetry();
}

asio::awaitable<void> MacRemoteSession::onTransportReconnected() {
    const HostRecoveryWatchdogToken token{transportOutageEpoch_, recoveryAttempt_};
    co_await recoveryWatchdog()->cancel(token);
    if (claim_.isFileOnly()) {
        cancelDirectRetry();
        transportOutageActive_ = false;
        co_await reportConnected();
        co_return;
    }
    co_await refreshInputPermission();
    co_await coordinator_->markTransportRecovered(generation_);
    co_await signalControlReadyIfAvailable(std::nullopt, std::nullopt);
    co_await checkRunning();
    // A newer outage or attempt owns the state now.
    if (transportOutageEpoch_ != token.outage || recoveryAttempt_ != token.attempt) co_return;
    cancelDirectRetry();
    transportOutageActive_ = false;
    co_await reportConnected();
    const std::uint64_t epoch = co_await coordinator_->currentInputEpoch();
    if (inputPermissionSuspended_ && claim_.supportsControlAvailability) {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::ControlUnavailable{epoch, "accessibility_revoked"}};
        co_await peer_->sendHostMessage(std::move(message));
    }
    co_await controlReadyRetryScheduler()->arm(token, epoch);
    if (claim_.drawsLocalCursorOverlay()) co_await sendCursorStateIfAvailable();
}

void MacRemoteSession::admitWallpaperRequest(const std::optional<std::vector<std::uint8_t>>& frame) {
    if (!hasScope(claim_, "view") || endingCode_ || wallpaperTask_ || wallpaperAttempts_ >= maximumWallpaperSends) return;
    auto known = wallpaperRequestKnown(frame);
    if (!known) return;
    ++wallpaperAttempts_;
    wallpaperTask_ = std::make_shared<core::TaskGroup>(strand());
    const core::TaskGroup* group = wallpaperTask_.get();
    wallpaperTask_->spawn([weak = weak_from_this(), group, known = std::move(*known), peer = peer_]() {
        return sendWallpaperOf(weak, group, known, peer);
    });
}

asio::awaitable<void> MacRemoteSession::sendWallpaperOf(std::weak_ptr<MacRemoteSession> weak, const core::TaskGroup* group,
                                                        std::string known, std::shared_ptr<MacRemotePeer> peer) {
    std::shared_ptr<const MacRemoteSessionParts> parts;
    if (auto self = weak.lock()) parts = self->parts_;
    if (!parts) co_return;
    co_await sendWallpaper(std::move(known), std::move(peer), std::move(parts));
    auto self = weak.lock();
    if (!self) co_return;
    // Cleared once this task has returned: a group must not be dropped under its running child.
    asio::post(self->strand(), [weak, group] {
        auto session = weak.lock();
        if (session && session->wallpaperTask_.get() == group) session->wallpaperTask_.reset();
    });
}

asio::awaitable<void> MacRemoteSession::advertiseAgentContext(std::weak_ptr<MacRemoteSession> weak) {
    for (;;) {
        std::shared_ptr<MacRemotePeer> peer;
        std::shared_ptr<const MacRemoteSessionParts> parts;
        {
            auto self = weak.lock();
            if (!self || self->stopped_ || self->agentObservationLease_.isActive(self->parts_->clock().uptime())) co_return;
            peer = self->peer_;
            parts = self->parts_;
        }
        try {
            protocol::RemoteHostMessage message{protocol::RemoteHostMessage::AgentContext{}};
            co_await peer->sendHostMessage(std::move(message));
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            // The next round tries again.
        }
        co_await core::sleep(parts->clock(), agentAdvertisementInterval);
    }
}

asio::awaitable<void> MacRemoteSession::routeInput(protocol::RemoteInputEvent event) {
    using Policy = protocol::RemoteAgentResolutionInputPolicy;
    const auto kind = event.kind;
    if (kind == RemoteInputKind::unlockRequest()) {
        co_await handleAutoUnlockRequest(std::move(event));
    } else if (kind == RemoteInputKind::privacySet()) {
        co_await handlePrivacySet(std::move(event));
    } else if (kind == RemoteInputKind::agentBind()) {
        if (event.isDown != true) co_return;
        auto binding = protocol::RemoteAgentBindingRequest::decode(event.text);
        if (!binding) co_return;
        protocol::RemoteInputEvent resolve{.kind = RemoteInputKind::agentResolve(),
                                           .sequence = event.sequence,
                                           .generation = event.generation,
                                           .inputEpoch = event.inputEpoch,
                                           .isDown = true,
                                           .text = binding->requestId,
                                           .displayId = event.displayId};
        co_await resolveAgentSession(std::move(resolve), std::move(binding));
    } else if (kind == RemoteInputKind::agentResolve()) {
        co_await resolveAgentSession(std::move(event), std::nullopt);
    } else if (kind == RemoteInputKind::agentObserve()) {
        const std::uint64_t epoch = co_await coordinator_->currentInputEpoch();
        if (agentObservationLease_.receive(event, generation_.rawValue, epoch, parts_->clock().uptime())) {
            updateAgentObservation(event.isDown == true);
        }
    } else {
        if (Policy::cancels(event, agentResolutionHeldButtons_))
            abandonAgentResolution(AbandonReason::input, Policy::cancelInputLabel(kind));
        remoteHeldButtons_ = Policy::heldButtons(std::move(remoteHeldButtons_), event);
        co_await refreshInputPermission();
        if (stopped_ || !controlAvailable()) co_return;
        if (kind != RemoteInputKind::selectDisplay()) {
            co_await receiveFencedInput(std::move(event));
            co_return;
        }
        suspendAgentObservation(AbandonReason::display);
        std::exception_ptr failure;
        try {
            co_await receiveFencedInput(std::move(event));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_await displaySwitchFailed(failure);
    }
}

asio::awaitable<void> MacRemoteSession::displaySwitchFailed(std::exception_ptr failure) {
    if (core::isCancellation(failure)) std::rethrow_exception(failure);
    parts_->diag().log("display switch failed: " + MacRemoteFailureDiagnostics::publicCode(failure));
    if (isFirstFrameWaitError(failure) || !claim_.supportsDisplaySwitch) co_return;
    const auto active = co_await coordinator_->activeDisplayId();
    if (!active) co_return;
    co_await reportDisplayCatalog(peer_, *active, parts_->services().capture.content, parts_->services().diag);
    try {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::DisplayActive{*active, std::nullopt}};
        co_await peer_->sendHostMessage(std::move(message));
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // The controller keeps the display it shows.
    }
}

}  // namespace lumorra::host
