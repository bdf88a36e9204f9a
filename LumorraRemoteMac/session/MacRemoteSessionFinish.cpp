// The session's one orderly end, the end announcement before the process exits, and the close message.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/session/RemoteCloseReason.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <exception>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// The start of a UTF-8 sequence (not a continuation byte).
bool startsCharacter(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// A release step of the end: its failure must not stop the steps after it.
asio::awaitable<void> quietly(asio::awaitable<void> step) {
    try {
        co_await std::move(step);
    } catch (...) {
    }
}

asio::awaitable<void> flushAnnouncement(std::shared_ptr<HostSessionStateReporter> reporter,
                                        std::shared_ptr<HostDiagLog> diag, std::string reason) {
    const bool flushed = co_await reporter->flush(MacRemoteSession::announceFlushTimeout);
    if (!flushed) diag->log("session end report pending code=" + MacRemoteSession::traceSafe(reason));
}

}  // namespace

std::string MacRemoteSession::closeReason(std::string_view code) {
    if (code.empty()) return std::string(emptyCloseReason);
    if (code.size() <= maximumCloseReasonBytes) return std::string(code);
    std::size_t end = maximumCloseReasonBytes;
    while (end > 0 && !startsCharacter(static_cast<unsigned char>(code[end]))) --end;
    return std::string(code.substr(0, end));
}

std::string MacRemoteSession::traceSafe(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return safe;
}

asio::awaitable<void> MacRemoteSession::sendClose(std::string reason, std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                  asio::any_io_executor executor, core::Clock& clock) {
    std::vector<std::uint8_t> data;
    try {
        data = protocol::RemoteSignalCodec::encode(protocol::RemoteSignalMessage{protocol::RemoteSignalMessage::Close{std::move(reason)}});
    } catch (...) {
        co_return;
    }
    protocol::RemoteSignalPingOperation::Operation operation =
        [socket, data = std::move(data), executor](protocol::RemoteSignalPingOperation::Callback done) {
            asio::co_spawn(
                executor,
                [socket, data]() -> asio::awaitable<void> {
                    protocol::RemoteSignalSocket::Message message = data;
                    co_await socket->send(std::move(message));
                },
                [done](std::exception_ptr error) { done(error); });
        };
    try {
        const protocol::RemoteSignalPingOperation bounded(closeSendTimeout, clock);
        co_await bounded.run(operation);
    } catch (...) {
        // Sent, failed or timed out: the end goes on either way.
    }
}

std::int64_t MacRemoteSession::elapsedMs() const {
    if (!runStarted_) return -1;
    const std::chrono::duration<double, std::milli> elapsed = parts_->clock().uptime() - *runStarted_;
    return static_cast<std::int64_t>(elapsed.count());
}

void MacRemoteSession::cancelTask(Task& task) {
    if (task) task->cancel();
    task.reset();
}

void MacRemoteSession::stopAgentWork() {
    agentFrames_->clear();
    if (agentObservationSignals_) agentObservationSignals_->finish();
    cancelTask(agentObservationTask_);
    // Answered as unavailable; the task's completion still releases the slot.
    abandonAgentResolution(AbandonReason::stopped, std::nullopt);
    cancelTask(agentAdvertisementTask_);
    cancelTask(clipboardWatchTask_);
}

asio::awaitable<void> MacRemoteSession::finish(std::string code, bool notifyPeer, bool localCaptureFailure) {
    return onStrand([this, code = std::move(code), notifyPeer, localCaptureFailure]() {
        return finishOnStrand(code, notifyPeer, localCaptureFailure);
    });
}

asio::awaitable<void> MacRemoteSession::closePeer() {
    bool timedOut = false;
    try {
        auto close = peer_->close();
        auto bounded = core::withTimeout(std::move(close), peerCloseLimit, parts_->clock());
        co_await std::move(bounded);
    } catch (const core::AsyncError& error) {
        timedOut = error.code() == core::AsyncError::timedOut().code();
    } catch (...) {
    }
    if (timedOut)
        parts_->diag().log("session peer close timed out after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(peerCloseLimit).count()) + "s");
}

asio::awaitable<void> MacRemoteSession::finishOnStrand(std::string code, bool notifyPeer, bool localCaptureFailure) {
    auto self = shared_from_this();  // the end completes even when the runtime lets go meanwhile
    if (stopped_) {
        co_await finishCompletion_->waitUntilFinishedIgnoringCancellation();
        co_return;
    }
    // Nothing of the end is left half done when the caller is cancelled.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    const std::string effective = endingCode_ ? *endingCode_ : code;
    stopped_ = true;
    if (wallpaperTask_) wallpaperTask_->cancel();  // the field keeps the cancelled task
    cancelTask(resourceLeaseTask_);
    stopAgentWork();
    auto& diag = parts_->diag();
    if (clipboard_) {
        co_await quietly(clipboard_->close());
        const auto counters = co_await clipboard_->counters();
        diag.log("clipboard summary " + counters.diagnosticSummary());
    }
    ++agentObservationRevision_;
    cancelTask(signalRecoveryTask_);
    cancelTask(inputPermissionTask_);
    finishCode_ = effective;
    finishWasLocalCaptureFailure_ = localCaptureFailure;
    diag.log("session finish code=" + traceSafe(effective) + " notifyPeer=" + (notifyPeer ? "true" : "false"));
    cancelTask(cursorPumpTask_);
    lastPublishedCursor_.reset();
    cancelDirectRetry();

    co_await recoveryWatchdog()->cancel(std::nullopt);
    co_await controlReadyRetryScheduler()->cancel();
    co_await signalLifetime_->finish();
    cancelTask(signalKeepaliveTask_);

    if (systemAudioCapture_) co_await quietly(systemAudioCapture_->stop());
    co_await quietly(coordinator_->disconnect(protocol::RemoteCloseReason::normal()));
    if (fileTransfer_) co_await quietly(fileTransfer_->close());
    if (privacy_) co_await quietly(privacy_->end());
    co_await closePeer();
    diag.log("session resources released code=" + traceSafe(effective));

    if (eventHandler_) {
        try {
            auto report = eventHandler_(Event::closed(effective));
            co_await std::move(report);
        } catch (...) {
            // The runtime's handler cannot stop the end.
        }
    }
    const std::string reason = closeReason(effective);
    if (notifyPeer && socket_) {
        auto close = sendClose(reason, socket_, parts_->services().pool, parts_->clock());
        co_await std::move(close);
    }
    if (socket_) socket_->cancel(1000, std::nullopt);
    socket_.reset();
    signalSocketIdentity_ = nullptr;
    stateReporter_->enqueue(generation_, "closed", std::nullopt, reason);
    if (localCaptureFailure) {
        const bool flushed = co_await stateReporter_->flush(captureFailureFlushTimeout);
        if (!flushed) diag.log("session state report flush pending before host recycle");
    }
    co_await finishCompletion_->finish();
}

asio::awaitable<void> MacRemoteSession::announceEnd(std::string code) {
    return onStrand([this, code = std::move(code)]() { return announceEndOnStrand(code); });
}

asio::awaitable<void> MacRemoteSession::announceEndOnStrand(std::string code) {
    auto self = shared_from_this();
    const std::string reason =
        closeReason(protocol::RemoteSignalRecoveryPolicy::announcedEndReason(code, claim_.supportsHostRestart));
    stateReporter_->enqueue(generation_, "closed", std::nullopt, reason);
    core::TaskGroup both(co_await asio::this_coro::executor);
    if (socket_) {
        both.spawn([reason, socket = socket_, executor = parts_->services().pool, clock = &parts_->clock()]() {
            return sendClose(reason, socket, executor, *clock);
        });
    }
    both.spawn([reporter = stateReporter_, diag = parts_->services().diag, reason]() {
        return flushAnnouncement(reporter, diag, reason);
    });
    co_await both.join();
}

}  // namespace lumorra::host
