// Fenced input and the two security requests (auto-unlock, privacy curtain): what a controller's input
// does once the routing let it through.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoordinator.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteMac/unlock/HostAutoUnlockCoordinator.h"
#include "LumorraRemoteProtocol/input/RemoteInputReceipt.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteAutoUnlockOutcome;
using protocol::RemoteInputKind;

namespace {

// The kinds after which a controller that draws the cursor itself needs the host's cursor.
bool movesCursor(const RemoteInputKind& kind) {
    return kind == RemoteInputKind::pointerMove() || kind == RemoteInputKind::pointerAbsolute() ||
           kind == RemoteInputKind::button() || kind == RemoteInputKind::selectDisplay();
}

webrtc::WebRTCConnectionDiagnostics::Fields progressFields(const protocol::RemoteInputReceipt& receipt,
                                                           std::string stage) {
    return {{"inputStage", std::move(stage)},
            {"inputSequence", std::to_string(receipt.sequence)},
            {"inputEpoch", std::to_string(receipt.epoch)}};
}

// A failed send or announcement changes nothing for the request; only a cancellation goes on.
asio::awaitable<void> ignoringFailure(asio::awaitable<void> op) {
    try {
        co_await std::move(op);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
    }
}

}  // namespace

bool MacRemoteSession::passesInputEpochFence(const protocol::RemoteInputEvent& event, std::uint64_t currentEpoch) {
    return event.inputEpoch ? *event.inputEpoch == currentEpoch : currentEpoch == 0;
}

bool MacRemoteSession::isOfThisGeneration(const protocol::RemoteInputEvent& event) const {
    return event.generation && *event.generation == generation_.rawValue;
}

asio::awaitable<bool> MacRemoteSession::receiveFencedInput(protocol::RemoteInputEvent event) {
    if (endingCode_) co_return false;
    const auto receipt = protocol::RemoteInputReceipt::requested(event);
    const auto received = parts_->clock().uptime();
    auto& diagnostics = parts_->connectionDiagnostics();
    if (receipt) diagnostics.recordInputProgress(progressFields(*receipt, "3"), generation_, true);
    const auto kind = event.kind;
    const bool carriesEpoch = event.inputEpoch.has_value();
    const bool accepted = co_await coordinator_->receive(std::move(event), generation_);
    if (accepted) {
        if (receipt) {
            const auto injected =
                std::chrono::duration_cast<std::chrono::milliseconds>(parts_->clock().uptime() - received);
            auto fields = progressFields(*receipt, "4");
            fields.emplace("inputInjectMs", std::to_string(injected.count()));
            diagnostics.recordInputProgress(std::move(fields), generation_, true);
        }
        if (claim_.drawsLocalCursorOverlay() && movesCursor(kind)) co_await sendCursorStateIfAvailable(receipt);
        co_return true;
    }
    // A controller that got an epoch and sends input without one is out of step with this host.
    if (!carriesEpoch && co_await coordinator_->currentInputEpoch() != 0) {
        std::string code = "input_epoch_required";
        co_await finishOnStrand(std::move(code), true, false);
    }
    co_return false;
}

asio::awaitable<void> MacRemoteSession::sendAutoUnlockResult(std::uint64_t requestId, RemoteAutoUnlockOutcome outcome) {
    protocol::RemoteHostMessage message{protocol::RemoteHostMessage::AutoUnlockResult{requestId, outcome}};
    co_await ignoringFailure(peer_->sendHostMessage(std::move(message)));
}

asio::awaitable<void> MacRemoteSession::handleAutoUnlockRequest(protocol::RemoteInputEvent event) {
    const std::uint64_t requestId = event.sequence;
    if (!claim_.supportsAutoUnlock || !autoUnlockContext_ || !isOfThisGeneration(event)) {
        co_await sendAutoUnlockResult(requestId, RemoteAutoUnlockOutcome::unavailable);
        co_return;
    }
    try {
        event.validate();
    } catch (...) {
        co_return;  // a malformed request gets no answer
    }
    const std::uint64_t epoch = co_await coordinator_->currentInputEpoch();
    if (!passesInputEpochFence(event, epoch)) co_return;
    co_await sendAutoUnlockResult(requestId, RemoteAutoUnlockOutcome::started);
    const auto context = *autoUnlockContext_;
    const auto outcome = co_await autoUnlockCoordinator_->attempt(requestId, context);
    co_await sendAutoUnlockResult(requestId, outcome);
    if (outcome == RemoteAutoUnlockOutcome::unlocked) {
        co_await ignoringFailure(signalControlReadyIfAvailable(std::nullopt, std::nullopt));
    }
}

asio::awaitable<void> MacRemoteSession::handlePrivacySet(protocol::RemoteInputEvent event) {
    if (!privacy_ || !isOfThisGeneration(event)) co_return;
    try {
        event.validate();
    } catch (...) {
        co_return;
    }
    auto settings = event.privacySettings();
    if (!settings) co_return;
    const std::uint64_t requestId = event.sequence;
    if (lastPrivacySequence_ && *lastPrivacySequence_ >= requestId) co_return;
    // Taken before the epoch test: a request of a superseded epoch still uses up its sequence.
    lastPrivacySequence_ = requestId;
    const auto privacy = privacy_;
    const std::uint64_t epoch = co_await coordinator_->currentInputEpoch();
    if (!passesInputEpochFence(event, epoch)) {
        co_await privacy->acknowledge(requestId);
        co_return;
    }
    co_await privacy->request(std::move(*settings), requestId);
}

}  // namespace lumorra::host
