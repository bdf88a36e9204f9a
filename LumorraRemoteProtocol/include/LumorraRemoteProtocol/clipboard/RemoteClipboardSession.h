#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardAssembler.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardContent.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCounters.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardEchoGuard.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardEvent.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardFrame.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardHello.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// Runs the clipboard channel of one connection on one side: hellos, outgoing changes as an offer and
// its chunks (resent while the channel pushes back), the wait for the peer's result, incoming payloads
// and their results, echo suppression, counters and events. It touches no clipboard and no channel
// itself: its owner hands it `send`, `apply` and `onEvent`.
//
// An actor: every operation runs on its strand, and each await on send, apply, onEvent or a retry pause
// lets another queued call run. That is why a transfer checks its token and `closed` before every frame
// and why results are matched by change id. Create it through create() (it lives in a shared_ptr; its
// result time-outs hold it weakly).
class RemoteClipboardSession : public core::Actor, public std::enable_shared_from_this<RemoteClipboardSession> {
public:
    // The role only decides who opens the hello exchange: the host does.
    enum class Role { host, controller };

    using Bytes = std::vector<std::uint8_t>;
    // Hands one encoded frame to the channel; may throw (RemoteTransportError among others).
    using SendFunction = std::function<core::asio::awaitable<void>(Bytes)>;
    // Puts a verified payload on the local clipboard; answers whether that worked.
    using ApplyFunction = std::function<core::asio::awaitable<bool>(RemoteClipboardContent)>;
    using EventFunction = std::function<core::asio::awaitable<void>(RemoteClipboardEvent)>;

    // Sends back-pressured frames at most this many times.
    static constexpr int maxBackpressureSends = 250;

    static std::shared_ptr<RemoteClipboardSession> create(core::asio::any_io_executor pool, Role role,
                                                          bool localEnabled, core::Duration retryDelay,
                                                          core::Duration resultTimeout, SendFunction send,
                                                          ApplyFunction apply, EventFunction onEvent,
                                                          core::Clock& clock = core::defaultClock(),
                                                          core::Random& random = core::systemRandom());
    ~RemoteClipboardSession() override;

    Role role() const noexcept { return role_; }

    core::asio::awaitable<RemoteClipboardCounters> counters();
    // This side is switched on, the peer's last hello says enabled, and the session is not closed.
    core::asio::awaitable<bool> isAvailable();

    // Host role: sends this side's hello up to `attempts` times, `interval` apart while the channel
    // refuses it, until one goes out, a peer hello arrives or the session closes. A cancelled pause only
    // skips the pause. The controller role returns at once: it answers the host's first hello instead.
    core::asio::awaitable<void> start(int attempts, core::Duration interval);
    // What was on the local clipboard before the session: not sent.
    core::asio::awaitable<void> setBaseline(std::optional<std::string> digest);
    core::asio::awaitable<void> setLocalEnabled(bool enabled);
    // No frame and no event; afterwards nothing is received or sent.
    core::asio::awaitable<void> close();

    core::asio::awaitable<void> localClipboardChanged(RemoteClipboardContent content);
    // The change id once every frame went to the channel; none otherwise.
    core::asio::awaitable<std::optional<std::string>> sendExplicit(RemoteClipboardContent content);
    core::asio::awaitable<void> observeWithoutSending(std::optional<std::string> digest);
    // The local clipboard holds something too large to send: one skipped notice per such clipboard.
    core::asio::awaitable<void> localClipboardSkipped(std::string uniformType, std::int64_t byteCount,
                                                      std::optional<std::string> digest);
    // One message from the channel; call in arrival order, each awaited before the next.
    core::asio::awaitable<void> receive(Bytes data);

private:
    struct TimeoutTask;
    struct PendingEntry {
        bool explicit_ = false;
        std::string digest;
        std::shared_ptr<TimeoutTask> timeout;
    };

    RemoteClipboardSession(core::asio::any_io_executor pool, Role role, bool localEnabled,
                           core::Duration retryDelay, core::Duration resultTimeout, SendFunction send,
                           ApplyFunction apply, EventFunction onEvent, core::Clock& clock, core::Random& random);

    bool available() const noexcept;
    RemoteClipboardHello ownHello() const noexcept;

    core::asio::awaitable<void> runStart(int attempts, core::Duration interval);
    core::asio::awaitable<void> runSetLocalEnabled(bool enabled);
    core::asio::awaitable<void> runReceive(Bytes data);
    core::asio::awaitable<void> receiveHello(RemoteClipboardHello hello);
    core::asio::awaitable<void> receiveResult(RemoteClipboardFrame::Result result);
    core::asio::awaitable<void> receiveTransferFrame(const RemoteClipboardFrame& frame);
    core::asio::awaitable<void> runSkipped(std::string uniformType, std::int64_t byteCount,
                                           std::optional<std::string> digest);
    core::asio::awaitable<std::optional<std::string>> transfer(RemoteClipboardContent content, bool explicit_);
    core::asio::awaitable<bool> sendWithBackpressure(RemoteClipboardFrame frame);
    core::asio::awaitable<void> pause(core::Duration d);
    core::asio::awaitable<void> report(RemoteClipboardEvent event);

    std::shared_ptr<TimeoutTask> startTimeout(const std::string& changeId);
    void removePending(const std::string& changeId);
    core::asio::awaitable<void> timedOut(std::string changeId, std::shared_ptr<TimeoutTask> task);
    static core::asio::awaitable<void> runTimeout(std::weak_ptr<RemoteClipboardSession> session, std::string changeId,
                                                  core::Duration timeout, core::Clock* clock,
                                                  std::shared_ptr<TimeoutTask> task);
    void cancelTimeout(const std::shared_ptr<TimeoutTask>& task);

    const Role role_;
    const SendFunction sendFrame_;
    const ApplyFunction apply_;
    const EventFunction onEvent_;
    const core::Duration retryDelay_;
    const core::Duration resultTimeout_;
    core::Clock* const clock_;
    core::Random* const random_;
    // Touched only on the strand.
    bool localEnabled_;
    std::optional<RemoteClipboardHello> peerHello_;
    RemoteClipboardAssembler assembler_;
    RemoteClipboardEchoGuard echo_;
    std::uint64_t transferToken_ = 0;
    std::map<std::string, PendingEntry> pending_;
    bool closed_ = false;
    RemoteClipboardCounters counters_;
};

}  // namespace lumorra::protocol
