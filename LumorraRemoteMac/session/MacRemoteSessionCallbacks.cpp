// The callbacks the session wires into its components when it is built. None of them holds the
// session: each keeps only the components it calls.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/capture/HostDisplayCatalog.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/host/RemoteDisplayReportPolicy.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include <exception>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// Inherits the call operators of the lambdas it is built from, so std::visit can pick the one that
// fits the alternative held.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Lets Overloaded{a, b} take its base types from the lambdas, whose types cannot be written out.
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// Reports the display list with the new display marked active, then announces that display. The
// second message goes out only when the first did, so the controller is not told of an active
// display without having been sent the list. A cancellation during the list report passes on to
// the caller; an error in the announcement ends here.
asio::awaitable<void> switchDisplay(std::shared_ptr<MacRemotePeer> peer, std::shared_ptr<HostShareableContentQuery> content,
                                    std::shared_ptr<HostDiagLog> diag, HostDisplayGeometry geometry,
                                    std::uint32_t frameMarkerToken) {
    // A copy of its own, because the report consumes this string while geometry.id is still needed
    // for the DisplayActive message.
    std::string activeId = geometry.id;
    auto report = MacRemoteSession::reportDisplayCatalog(peer, std::move(activeId), content, diag);
    const bool reported = co_await std::move(report);
    if (!reported) co_return;
    try {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::DisplayActive{geometry.id, frameMarkerToken}};
        auto send = peer->sendHostMessage(std::move(message));
        co_await std::move(send);
    } catch (...) {
        // The controller learns of the display from its frames.
    }
}

// Sends one privacy state to the controller. An ordinary send failure is logged and ends here,
// while a cancellation is rethrown so that the caller's own stop is not mistaken for a finished
// publish.
asio::awaitable<void> publishPrivacy(std::shared_ptr<MacRemotePeer> peer, std::shared_ptr<HostDiagLog> diag,
                                     protocol::RemotePrivacyState state) {
    std::exception_ptr failure;
    try {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::PrivacyState{std::move(state)}};
        auto send = peer->sendHostMessage(std::move(message));
        co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (core::isCancellation(failure)) std::rethrow_exception(failure);
    // Logs the public code derived from the failure, not the exception's own text.
    diag->log("privacy state send failed: " + MacRemoteFailureDiagnostics::publicCode(failure));
}

// Falls back to local privacy when the lock at the end could not be confirmed. Returns true
// whichever way entering went; an exception from the call on main leaves through the co_await
// instead.
asio::awaitable<bool> lockOnEndUnconfirmed(std::shared_ptr<const MacRemoteSessionParts> parts,
                                           HostScreenLockOutcome outcome) {
    // Kept as a named local because the coroutine reads parts and outcome from the closure, which
    // therefore has to live until the call below has ended.
    auto onMain = [parts, outcome]() -> asio::awaitable<void> {
        // The parenthesis opened here is closed by the text each branch adds, so both log lines
        // carry the raw outcome in brackets.
        const std::string prefix = "privacy lock-on-end unconfirmed (" + std::string(toRawText(outcome));
        switch (parts->enterLocalPrivacy()) {
            // Local privacy could not be entered for want of Accessibility, so the post-session
            // hold takes its place.
            case HostLocalPrivacyMode::EnterResult::needsAccessibility:
                parts->activatePostSessionHold();
                parts->diag().log(prefix + "); activated post-session hold");
                break;
            case HostLocalPrivacyMode::EnterResult::entered:
            // Already being in local privacy counts as a successful hand-off, so a repeated call
            // does no harm to the result.
            case HostLocalPrivacyMode::EnterResult::alreadyActive:
                parts->diag().log(prefix + "); handed off to local privacy");
                break;
        }
        co_return;
    };
    co_await core::call(parts->services().main, onMain);
    co_return true;
}

}  // namespace

// Gives each captured frame to two consumers: the agent's mailbox and the video source. Both are
// held by shared pointer, so the handler keeps working for as long as the capture side holds it.
HostMarkedFrameHandler MacRemoteSession::makeFrameHandler(std::shared_ptr<HostAgentFrameMailbox> agentFrames,
                                                          std::shared_ptr<webrtc::WebRTCVideoSource> videoSource) {
    return [agentFrames = std::move(agentFrames), videoSource = std::move(videoSource)](
               const HostCapturedFrame& frame, std::optional<std::uint32_t> frameMarkerToken,
               const HostFrameMarkerEncoded& onFrameMarkerEncoded) {
        agentFrames->offer(frame);
        videoSource->push(frame.pixelBuffer, webrtc::WebRTCVideoRotation::degrees0, frame.timestampNs,
                          frame.hasNewContent, frame.isReplay, frameMarkerToken,
                          frameMarkerToken ? onFrameMarkerEncoded : HostFrameMarkerEncoded());
    };
}

// Returns a callable handler in either case. For a controller whose claim lacks display switching
// it finishes at once without sending anything, so the caller needs no capability check of its
// own.
HostSessionCoordinator::DisplaySwitchHandler MacRemoteSession::makeDisplaySwitchHandler() const {
    if (!claim_.supportsDisplaySwitch) {
        return [](HostDisplayGeometry, std::uint32_t) -> asio::awaitable<void> { co_return; };
    }
    // The lambda is not a coroutine itself: it hands copies of the shared pointers to
    // switchDisplay, whose frame owns them. A switch under way thus survives the handler being
    // destroyed.
    return [peer = peer_, content = parts_->services().capture.content, diag = parts_->services().diag](
               HostDisplayGeometry geometry, std::uint32_t frameMarkerToken) {
        return switchDisplay(peer, content, diag, std::move(geometry), frameMarkerToken);
    };
}

HostPrivacyCoordinator::Publish MacRemoteSession::makePrivacyPublish() const {
    return [peer = peer_, diag = parts_->services().diag](protocol::RemotePrivacyState state) {
        return publishPrivacy(peer, diag, std::move(state));
    };
}

HostPrivacyCoordinator::LockOnEndUnconfirmed MacRemoteSession::makeLockOnEndUnconfirmed() const {
    return [parts = parts_](HostScreenLockOutcome outcome) { return lockOnEndUnconfirmed(parts, outcome); };
}

// Lists the displays and sends the list with activeId marked. The result is true only after the
// send has completed; an empty policy result or a logged failure gives false, and a cancellation
// is the one outcome that is thrown.
asio::awaitable<bool> MacRemoteSession::reportDisplayCatalog(std::shared_ptr<MacRemotePeer> peer, std::string activeId,
                                                             std::shared_ptr<HostShareableContentQuery> content,
                                                             std::shared_ptr<HostDiagLog> diag) {
    std::exception_ptr failure;
    std::vector<protocol::RemoteDisplayInfo> displays;
    bool sent = false;
    try {
        // The content query is optional; without one the catalog lists the displays by its own
        // means.
        if (content) {
            displays = co_await HostDisplayCatalog::list(*content);
        } else {
            displays = co_await HostDisplayCatalog::list();
        }
        auto message = protocol::RemoteDisplayReportPolicy::message(displays, activeId);
        // When the policy yields no message there is nothing to send, and this is not logged as a
        // failure.
        if (!message) co_return false;
        auto send = peer->sendHostMessage(std::move(*message));
        co_await std::move(send);
        sent = true;
    } catch (...) {
        // Carried out of the handler so that cancellation and real failures are told apart in one
        // place below.
        failure = std::current_exception();
    }
    if (failure) {
        if (core::isCancellation(failure)) std::rethrow_exception(failure);
        diag->log("display list report failed: " + MacRemoteFailureDiagnostics::publicCode(failure));
        co_return false;
    }
    if (sent) diag->log("display list reported count=" + std::to_string(displays.size()));
    co_return sent;
}

// Writes one trace line per clipboard event. The lines hold types, sizes and reasons, not the
// clipboard's content: a received item of 2048 bytes ends in "bytes=2048".
void MacRemoteSession::logClipboardEvent(HostDiagLog& diag, const protocol::RemoteClipboardEvent& event) {
    using E = protocol::RemoteClipboardEvent;
    // std::visit needs a case for every alternative, so an event kind added to the variant fails
    // to compile until it gets a line here.
    diag.log(std::visit(
        Overloaded{
            [](const E::Availability& e) {
                return std::string("clipboard available=") + (e.available ? "true" : "false");
            },
            [](const E::Received& e) {
                return "clipboard received type=" + e.uniformType + " bytes=" + std::to_string(e.byteCount);
            },
            [](const E::ReceiveFailed& e) { return "clipboard receive failed reason=" + e.reason.rawValue; },
            [](const E::Delivered&) { return std::string("clipboard delivered"); },
            [](const E::SendFailed& e) { return "clipboard send failed reason=" + e.reason.rawValue; },
            [](const E::PeerSkipped& e) {
                return "clipboard peer skipped reason=" + e.reason.rawValue + " bytes=" + std::to_string(e.byteCount);
            },
        },
        event.value));
}

}  // namespace lumorra::host
