// The session's one orderly end, the end announcement before the process exits, and the close message.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/session/RemoteCloseReason.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <exception>
#include <functional>
#include <variant>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// The start of a UTF-8 sequence (not a continuation byte).
bool startsCharacter(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// Runs one release step to its end, whatever its outcome, then says so.
asio::awaitable<void> runReleaseStep(std::function<asio::awaitable<void>()> step,
                                     std::shared_ptr<core::Promise<std::monostate>> done) {
    try {
        co_await step();
    } catch (...) {
        // A failed step must not stop the steps after it.
    }
    // Reached after a failure too, so the waiter goes on at once instead of using up the whole
    // limit.
    done->setValue({});
}

// Waits a bounded time for the queued reports to go out. A report still pending is only logged, so
// it cannot hold up the end.
asio::awaitable<void> flushAnnouncement(std::shared_ptr<HostSessionStateReporter> reporter,
                                        std::shared_ptr<HostDiagLog> diag, std::string reason) {
    const bool flushed = co_await reporter->flush(MacRemoteSession::announceFlushTimeout);
    if (!flushed) diag->log("session end report pending code=" + MacRemoteSession::traceSafe(reason));
}

}  // namespace

// Fits a code into the close reason's byte limit. An empty code gets a fixed reason, a short one
// stays as it is, and a long one is cut at a character boundary.
std::string MacRemoteSession::closeReason(std::string_view code) {
    if (code.empty()) return std::string(emptyCloseReason);
    if (code.size() <= maximumCloseReasonBytes) return std::string(code);
    // Starts at the first byte to be dropped and steps back to where its character begins. Were
    // the limit 5, "abcdé" with its 6 bytes would have a continuation byte at index 5, so the end
    // moves to 4 and "abcd" remains.
    std::size_t end = maximumCloseReasonBytes;
    while (end > 0 && !startsCharacter(static_cast<unsigned char>(code[end]))) --end;
    return std::string(code.substr(0, end));
}

// Replaces ASCII control bytes with '?', so a code from elsewhere cannot break a log line in two:
// "a\nb" becomes "a?b". Bytes from 0x80 up stay, which leaves UTF-8 text intact.
std::string MacRemoteSession::traceSafe(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return safe;
}

// Sends the close message within closeSendTimeout and reports no failure to the caller. If the
// message cannot be encoded, nothing is sent.
asio::awaitable<void> MacRemoteSession::sendClose(std::string reason, std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                  asio::any_io_executor executor, core::Clock& clock) {
    std::vector<std::uint8_t> data;
    try {
        data = protocol::RemoteSignalCodec::encode(protocol::RemoteSignalMessage{protocol::RemoteSignalMessage::Close{std::move(reason)}});
    } catch (...) {
        co_return;
    }
    // Turns the socket's coroutine into the callback form the bounded operation expects. Socket
    // and data are held by the spawned coroutine's closure, as the send may outlast this function
    // after a timeout.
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

// Whole milliseconds since the run started, with fractions cut off: 1234.9 gives 1234. Before the
// start it returns -1, which cannot be mistaken for a measured time.
std::int64_t MacRemoteSession::elapsedMs() const {
    if (!runStarted_) return -1;
    const std::chrono::duration<double, std::milli> elapsed = parts_->clock().uptime() - *runStarted_;
    return static_cast<std::int64_t>(elapsed.count());
}

// Requests cancellation and empties the field without waiting for the task to end. An empty field
// is allowed, so it can be called repeatedly.
void MacRemoteSession::cancelTask(Task& task) {
    if (task) task->cancel();
    task.reset();
}

// Stops the agent's work and the clipboard watch without waiting for any of it, which is why
// finishOnStrand can call it before its first release step.
void MacRemoteSession::stopAgentWork() {
    agentFrames_->clear();
    if (agentObservationSignals_) agentObservationSignals_->finish();
    cancelTask(agentObservationTask_);
    // Answered as unavailable; the task's completion still releases the slot.
    abandonAgentResolution(AbandonReason::stopped, std::nullopt);
    cancelTask(agentAdvertisementTask_);
    cancelTask(clipboardWatchTask_);
}

// Entry point for callers off the strand; the end itself touches session state and so runs in
// finishOnStrand.
asio::awaitable<void> MacRemoteSession::finish(std::string code, bool notifyPeer, bool localCaptureFailure) {
    return onStrand([this, code = std::move(code), notifyPeer, localCaptureFailure]() {
        return finishOnStrand(code, notifyPeer, localCaptureFailure);
    });
}

// Runs one release step but waits no longer than releaseStepLimit, so a hanging component cannot
// block the end. A step that fails counts as done; only an overrun is logged, under the name given
// in what.
asio::awaitable<void> MacRemoteSession::releaseWithinLimit(std::string what,
                                                           std::function<asio::awaitable<void>()> step) {
    // The step runs as a child of its own, so the wait can end without it: a step that never returns,
    // or ignores being called off, is left behind rather than waited for.
    core::TaskGroup group(co_await asio::this_coro::executor);
    // Shared with the step, because a step left behind may still complete it after this function
    // has returned.
    auto done = std::make_shared<core::Promise<std::monostate>>();
    group.spawn([step = std::move(step), done]() { return runReleaseStep(step, done); });
    bool timedOut = false;
    try {
        auto finished = done->get();
        co_await core::withTimeout(std::move(finished), releaseStepLimit, parts_->clock());
    } catch (...) {
        // The step's own errors have been absorbed by runReleaseStep, so they do not show up here
        // as a timeout.
        timedOut = true;
    }
    if (!timedOut) co_return;
    // Asks the step to stop but does not join it, since joining could wait without end.
    group.cancel();
    parts_->diag().log("session " + what + " timed out after " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(releaseStepLimit).count()) + "s");
}

// Static in its needs: it works on the clipboard and the log alone, so a close that outlasts its
// limit does not depend on the session.
asio::awaitable<void> MacRemoteSession::closeClipboard(std::shared_ptr<protocol::RemoteClipboardSession> clipboard,
                                                       std::shared_ptr<HostDiagLog> diag) {
    try {
        co_await clipboard->close();
    } catch (...) {
        // The summary is written all the same.
    }
    const auto counters = co_await clipboard->counters();
    diag->log("clipboard summary " + counters.diagnosticSummary());
}

// Ends the session once: it marks it stopped, calls off the tasks, releases the components one by
// one, then tells the runtime, the controller and the state reporter. Later callers wait for the
// first one to finish.
asio::awaitable<void> MacRemoteSession::finishOnStrand(std::string code, bool notifyPeer, bool localCaptureFailure) {
    auto self = shared_from_this();  // the end completes even when the runtime lets go meanwhile
    if (stopped_) {
        // A second caller returns only when the end is complete, so after finishing it can count
        // on the release steps having been gone through. Its own code and flags are not used.
        co_await finishCompletion_->waitUntilFinishedIgnoringCancellation();
        co_return;
    }
    // Nothing of the end is left half done when the caller is cancelled.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    // An ending code recorded earlier takes precedence over the one passed in, for the log, the
    // event and the close reason alike.
    const std::string effective = endingCode_ ? *endingCode_ : code;
    // Set ahead of the long waits below, so work resuming on the strand sees the end and a second
    // call takes the waiting branch.
    stopped_ = true;
    if (wallpaperTask_) wallpaperTask_->cancel();  // the field keeps the cancelled task
    cancelTask(resourceLeaseTask_);
    stopAgentWork();
    auto& diag = parts_->diag();
    if (clipboard_) {
        std::function<asio::awaitable<void>()> close = [clipboard = clipboard_, diag = parts_->services().diag]() {
            return closeClipboard(clipboard, diag);
        };
        co_await releaseWithinLimit("clipboard close", std::move(close));
    }
    ++agentObservationRevision_;
    cancelTask(signalRecoveryTask_);
    cancelTask(inputPermissionTask_);
    finishCode_ = effective;
    finishWasLocalCaptureFailure_ = localCaptureFailure;
    diag.log("session finish code=" + traceSafe(effective) + " notifyPeer=" + (notifyPeer ? "true" : "false"));
    cancelTask(cursorPumpTask_);
    // Forgets the cursor sent last, as nothing more is to be compared with it.
    lastPublishedCursor_.reset();
    cancelDirectRetry();

    // Watchdog and retry scheduler are called off before the components go, so no recovery starts
    // in the middle of the release.
    co_await recoveryWatchdog()->cancel(std::nullopt);
    co_await controlReadyRetryScheduler()->cancel();
    co_await signalLifetime_->finish();
    cancelTask(signalKeepaliveTask_);

    // The steps from here run in sequence, each under its own limit. With several steps hanging,
    // the end takes the sum of their limits rather than forever.
    if (systemAudioCapture_) {
        std::function<asio::awaitable<void>()> stop = [audio = systemAudioCapture_]() { return audio->stop(); };
        co_await releaseWithinLimit("system audio stop", std::move(stop));
    }
    std::function<asio::awaitable<void>()> disconnect = [coordinator = coordinator_]() {
        return coordinator->disconnect(protocol::RemoteCloseReason::normal());
    };
    co_await releaseWithinLimit("coordinator disconnect", std::move(disconnect));
    if (fileTransfer_) {
        std::function<asio::awaitable<void>()> close = [files = fileTransfer_]() { return files->close(); };
        co_await releaseWithinLimit("file transfer close", std::move(close));
    }
    if (privacy_) {
        std::function<asio::awaitable<void>()> end = [privacy = privacy_]() { return privacy->end(); };
        co_await releaseWithinLimit("privacy end", std::move(end));
    }
    // The peer closes after the privacy end, because the privacy state is published through it.
    std::function<asio::awaitable<void>()> closePeer = [peer = peer_]() { return peer->close(); };
    co_await releaseWithinLimit("peer close", std::move(closePeer));
    diag.log("session resources released code=" + traceSafe(effective));
    const auto relayed = relay_->statistics();
    diag.log("transport events delivered=" + std::to_string(relayed.delivered) +
             " coalesced=" + std::to_string(relayed.coalesced) + " refused=" + std::to_string(relayed.refused) +
             " mostWaiting=" + std::to_string(relayed.mostWaiting));

    if (eventHandler_) {
        try {
            // The handler is told before the close message goes out. It is awaited without a
            // limit, and its errors are dropped so that the remaining steps still run.
            auto report = eventHandler_(Event::closed(effective));
            co_await std::move(report);
        } catch (...) {
            // The runtime's handler cannot stop the end.
        }
    }
    // One shortened reason serves both the close message and the state report.
    const std::string reason = closeReason(effective);
    // The message needs a socket; when signalling is already gone, the controller gets no close
    // message from here.
    if (notifyPeer && socket_) {
        auto close = sendClose(reason, socket_, parts_->services().pool, parts_->clock());
        co_await std::move(close);
    }
    // Cancelled only after sendClose has returned, or the message could be cut off before it is
    // sent.
    if (socket_) socket_->cancel(1000, std::nullopt);
    socket_.reset();
    signalSocketIdentity_ = nullptr;
    stateReporter_->enqueue(generation_, "closed", std::nullopt, reason);
    // A local capture failure is followed by the host being recycled, so the queued report gets a
    // bounded time to go out first. In other cases it stays queued and the end does not wait.
    if (localCaptureFailure) {
        const bool flushed = co_await stateReporter_->flush(captureFailureFlushTimeout);
        if (!flushed) diag.log("session state report flush pending before host recycle");
    }
    // Comes last because it releases the callers waiting at the top, who may then take the end as
    // complete.
    co_await finishCompletion_->finish();
}

asio::awaitable<void> MacRemoteSession::announceEnd(std::string code) {
    return onStrand([this, code = std::move(code)]() { return announceEndOnStrand(code); });
}

// Announces the end without carrying it out: it neither marks the session stopped nor releases
// anything. Both messages run side by side, so the wait is as long as the slower one, not the sum.
asio::awaitable<void> MacRemoteSession::announceEndOnStrand(std::string code) {
    auto self = shared_from_this();
    // The reason depends on whether the controller's claim supports a host restart, and is then
    // fitted to the byte limit.
    const std::string reason =
        closeReason(protocol::RemoteSignalRecoveryPolicy::announcedEndReason(code, claim_.supportsHostRestart));
    stateReporter_->enqueue(generation_, "closed", std::nullopt, reason);
    core::TaskGroup both(co_await asio::this_coro::executor);
    if (socket_) {
        // The clock is passed by address; the parts that own it stay alive through self until the
        // join below is over.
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
