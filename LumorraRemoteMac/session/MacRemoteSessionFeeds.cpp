// The session's small feeds towards the controller: the cursor state, the clipboard watch and the
// wallpaper. The display list and the clipboard trace lines sit with the callbacks that use them.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/clipboard/MacClipboardSyncDriver.h"
#include "LumorraRemoteMac/clipboard/MacPasteboardClipboard.h"
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"
#include "LumorraRemoteProtocol/host/RemoteCursorSendPolicy.h"

#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// True as soon as any kind of cancellation has been requested.
bool cancelledNow(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

// Sends the cursor state over and over while the session lives. Each round locks the session for
// one update and lets go before the pause, so the pump does not keep it alive while it sleeps.
asio::awaitable<void> MacRemoteSession::pumpCursorOf(std::weak_ptr<MacRemoteSession> weak) {
    for (;;) {
        if (cancelledNow(co_await asio::this_coro::cancellation_state)) co_return;
        // Taken out of the locked scope because the pause needs the clock after the session has
        // been released.
        std::shared_ptr<const MacRemoteSessionParts> parts;
        {
            auto self = weak.lock();
            if (!self || self->stopped_) co_return;
            co_await self->sendCursorStateIfAvailable();
            parts = self->parts_;
        }
        // The period is the pause plus the update: nothing else paces the pump.
        co_await core::sleep(parts->clock(), cursorPumpPause);
    }
}

// Publishes the cursor for controllers that draw it themselves. The pump calls it without a
// receipt and sends only what the policy finds worth publishing; a receipt forces the send, since
// it has to reach the controller even when the cursor has not moved.
asio::awaitable<void> MacRemoteSession::sendCursorStateIfAvailable(std::optional<protocol::RemoteInputReceipt> receipt) {
    if (!claim_.drawsLocalCursorOverlay()) co_return;
    auto state = co_await coordinator_->currentCursorState();
    if (!state) co_return;
    if (auto appearance = parts_->services().cursorAppearance) {
        // The appearance is read on the main executor; the closure holds its own reference to the
        // object for that time.
        auto readKind = [appearance]() -> asio::awaitable<std::string> { co_return appearance->kind(); };
        state->kind = co_await core::call(parts_->services().main, std::move(readKind));
    }
    // The awaits above give the session time to stop or lose its peer.
    if (stopped_ || !peer_) co_return;
    if (receipt) {
        state->inputReceipt = *receipt;
    } else if (!protocol::RemoteCursorSendPolicy::shouldPublish(lastPublishedCursor_, *state)) {
        co_return;
    }
    // Recorded before the send because the state is moved into the message, and so that an update
    // running during the send compares with this one.
    lastPublishedCursor_ = *state;
    try {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::Cursor{std::move(*state)}};
        co_await peer_->sendHostMessage(std::move(message));
    } catch (...) {
        // Cancellation has to get through, or the pump would run on after being told to stop.
        if (core::isCancellation(std::current_exception())) throw;
        // The next change sends the cursor again.
    }
}

// Takes the clipboard and the parts out of the session and lets it go before the long watch
// begins. A session without a clipboard has nothing to watch.
asio::awaitable<void> MacRemoteSession::syncClipboardOf(std::weak_ptr<MacRemoteSession> weak) {
    std::shared_ptr<protocol::RemoteClipboardSession> clipboard;
    std::shared_ptr<const MacRemoteSessionParts> parts;
    if (auto self = weak.lock()) {
        clipboard = self->clipboard_;
        parts = self->parts_;
    }
    if (!clipboard) co_return;
    co_await syncClipboard(std::move(clipboard), std::move(parts));
}

// Sets the baseline, then runs the hello exchange beside the pasteboard watch. The baseline must
// come first: otherwise the first observation would offer content that was there before the
// session.
asio::awaitable<void> MacRemoteSession::syncClipboard(std::shared_ptr<protocol::RemoteClipboardSession> clipboard,
                                                      std::shared_ptr<const MacRemoteSessionParts> parts) {
    const auto board = parts->services().pasteboard;
    const auto images = parts->services().pasteboardImages;
    if (!board || !images) co_return;
    // What the board holds as the session starts is never offered.
    co_await clipboard->setBaseline(MacClipboardSyncDriver::baselineDigest(*board, *images));

    // A group of its own lets the hello repeat while the watch is already running, and gives one
    // place to cancel and join it.
    core::TaskGroup hello(co_await asio::this_coro::executor);
    hello.spawn([clipboard]() { return clipboard->start(clipboardHelloAttempts, clipboardHelloInterval); });
    MacPasteboardClipboard::Handler forward = [clipboard](MacPasteboardClipboard::Observation observation) {
        return MacClipboardSyncDriver::forward(std::move(observation), *clipboard);
    };
    // Holds the reason the watch ended until the hello exchange has been joined, so neither path
    // skips the clean-up.
    std::exception_ptr ended;
    try {
        co_await MacPasteboardClipboard::watch(*board, *images, clipboardWatchInterval, std::move(forward),
                                               parts->clock());
    } catch (...) {
        ended = std::current_exception();
    }
    // The hello exchange ends with the watch; it is waited for, even when the watch was cancelled.
    hello.cancel();
    // Clears a cancellation already received; otherwise the join below would be interrupted at
    // once and leave the hello task unawaited.
    co_await asio::this_coro::reset_cancellation_state();
    co_await hello.join();
    if (ended) std::rethrow_exception(ended);
}

// Sends the main screen's wallpaper in frames unless its fingerprint equals the known version. It
// holds no session, only the peer and the parts.
asio::awaitable<void> MacRemoteSession::sendWallpaper(std::string known, std::shared_ptr<MacRemotePeer> peer,
                                                      std::shared_ptr<const MacRemoteSessionParts> parts) {
    const auto& services = parts->services();
    auto& diag = parts->diag();
    std::optional<std::filesystem::path> file;
    if (auto pictures = services.desktopPicture) {
        auto lookUp = HostCoverCapture::mainScreenWallpaper(*pictures, services.main);
        file = co_await lookUp();
    }
    if (!file) {
        diag.log("wallpaper source unavailable");
        co_return;
    }
    // Taken before the file is read and compared again after encoding, so the version sent belongs
    // to the picture sent.
    const std::string version = HostCoverCapture::fingerprint(*file);
    if (version == known || cancelledNow(co_await asio::this_coro::cancellation_state)) co_return;

    auto load = services.loadWallpaperImage;
    // Loader and path are copied into the closure, as it runs on the blocking pool. An injected
    // loader takes precedence over the built-in one; an image that cannot be loaded gives an empty
    // result.
    auto readAndEncode = [load, path = *file]() -> std::optional<std::vector<std::uint8_t>> {
        const auto image = load ? load(path) : HostCoverCapture::loadImage(path);
        if (!image) return std::nullopt;
        return HostCoverCapture::encode(*image);
    };
    const std::optional<std::vector<std::uint8_t>> jpeg = co_await core::blockingCall(services.blocking, readAndEncode);
    // A picture that changed while it was encoded is not the version the frames would name.
    if (!jpeg || HostCoverCapture::fingerprint(*file) != version) {
        diag.log("wallpaper read or encode failed");
        co_return;
    }
    for (auto& frame : protocol::RemoteWallpaper::frames(version, *jpeg)) {
        // Checked between frames so that a cancelled transfer stops without sending the rest.
        if (cancelledNow(co_await asio::this_coro::cancellation_state)) co_return;
        std::exception_ptr failure;
        try {
            co_await peer->sendWallpaperFrame(std::move(frame));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A cancelled send is passed on; any other failure drops the remaining frames, as a
            // picture with a gap is of no use.
            if (core::isCancellation(failure)) std::rethrow_exception(failure);
            diag.log("wallpaper send failed");
            co_return;
        }
    }
}

}  // namespace lumorra::host
