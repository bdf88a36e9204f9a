#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraNetwork/peer/NetworkPeerConfig.h"
#include "LumorraNetwork/peer/NetworkPeerPorts.h"
#include "LumorraNetwork/peer/NetworkPeerProtocol.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::network {

// One peer-network session with another of the user's computers over a media-less data-channel engine.
// The target makes the control channel "lx-ctl" and every offer; the source answers and opens streams,
// one channel "lx1:<id>" per stream. Each side proves its DTLS fingerprint with its device key before its
// first description and applies a remote description only when its fingerprint is the one the remote
// device proved; once connected it also checks the certificate the secure transport actually got against
// that fingerprint (the WebRTC layer here does not). The peer reports `ready` once (connected, control
// channel open, a path class known), recovers from connectivity loss with ICE restarts within a sliding
// window, gives the session up when a lost link does not come back within `reconnectTimeout`, escalates to
// relay servers at most once, and closes itself after a spell without streams (a failed open does not
// start that spell over).
//
// An actor; make it with std::make_shared. Its timers and watchdogs hold it weakly; releasing the last
// reference neither closes the engine nor runs them. A timer whose wait cannot be armed (no descriptor left)
// is tried again after a pause that needs none, and meanwhile every call and engine event that comes after
// its due time first does what the timer would have done.
class NetworkPeer final : public NetworkPeerProtocol,
                          public std::enable_shared_from_this<NetworkPeer>,
                          private core::Actor {
public:
    enum class Phase { idle, awaitingPeerIdentity, negotiating, closed };

    // Streams at a time.
    static constexpr std::size_t maximumStreams = 64;
    // How long a release step (the engine's close, a stream channel's close) may take before the next runs.
    static constexpr core::Duration releaseBound = std::chrono::seconds(5);

    NetworkPeer(NetworkPeerConfig config, std::shared_ptr<webrtc::DataChannelEngine> engine, NetworkPeerPorts ports,
                core::asio::any_io_executor pool, core::Clock& clock = core::defaultClock());
    ~NetworkPeer() override;

    using core::Actor::strand;

    core::asio::awaitable<void> start() override;
    core::asio::awaitable<void> receive(protocol::RemoteSignalMessage message) override;
    core::asio::awaitable<NetworkOpenedStream> openStream(NetworkStreamOpen open) override;
    core::asio::awaitable<void> networkChanged() override;
    core::asio::awaitable<void> close(std::string reason) override;
    core::asio::awaitable<std::optional<NetworkPath>> path() override;
    core::asio::awaitable<std::size_t> streamCount() override;
    core::asio::awaitable<bool> usable() override;

    core::asio::awaitable<Phase> phase();

private:
    using Event = webrtc::DataChannelEngineEvent;
    using Bytes = std::vector<std::uint8_t>;

    // The timer fields; each holds at most one sleeping task.
    enum class TimerKind : std::size_t { escalation = 0, idle = 1, grace = 2, reconnect = 3 };
    struct TimerSlot {
        std::uint64_t armed = 0;                // the task's number; 0 when none is pending
        core::ContinuousPoint due{};            // when it falls due
        std::unique_ptr<core::TaskGroup> task;  // destroying it cancels the sleep
    };

    static core::asio::awaitable<void> forwardEvent(std::weak_ptr<NetworkPeer> weak, Event event);
    static core::asio::awaitable<void> closeStreamChannel(std::shared_ptr<webrtc::DataChannelEngine> engine,
                                                          std::string label, std::weak_ptr<NetworkPeer> weak,
                                                          core::Clock* clock);
    static core::asio::awaitable<void> sleepThenFire(std::weak_ptr<NetworkPeer> weak, TimerKind kind,
                                                     std::uint64_t number, core::ContinuousPoint due,
                                                     core::Clock* clock);
    static core::asio::awaitable<void> openWatchdog(std::weak_ptr<NetworkPeer> weak,
                                                    std::weak_ptr<NetworkStream> weakStream, std::string label,
                                                    core::Duration delay, core::Clock* clock);

    // Start, engine events, streams and close.
    core::asio::awaitable<void> startHere();
    core::asio::awaitable<void> handle(Event event);
    core::asio::awaitable<void> stateChanged(webrtc::DataChannelPeerState state);
    core::asio::awaitable<void> selectedPair(webrtc::DataChannelSelectedPair pair);
    core::asio::awaitable<void> channelOpened(std::string label);
    core::asio::awaitable<void> channelClosed(std::string label);
    core::asio::awaitable<void> message(std::string label, Bytes data);
    core::asio::awaitable<void> maybeReady();
    core::asio::awaitable<bool> certificateMatches();
    core::asio::awaitable<NetworkOpenedStream> openStreamHere(NetworkStreamOpen open);
    core::asio::awaitable<void> streamChannelOpened(std::string label);
    core::asio::awaitable<void> incomingOpen(NetworkStreamOpen open, std::shared_ptr<NetworkStream> stream,
                                             std::string label);
    std::shared_ptr<NetworkStream> makeStream(const core::Uuid& id, const std::string& label);
    std::shared_ptr<NetworkStream> streamFor(const std::string& label) const;
    // A stream whose open failed goes without starting the idle spell over: the timer runs on from when
    // the peer last had no stream.
    void dropStream(const std::string& label);
    void armIdle(core::Duration delay);
    core::asio::awaitable<void> idleFired();
    core::asio::awaitable<void> closeHere(std::string reason, bool notifyPeer);
    core::asio::awaitable<void> report(NetworkPeerEvent event);
    core::asio::awaitable<void> signal(protocol::RemoteSignalMessage message);

    // Signalling and the identity binding (NetworkPeerSignalling.cpp).
    core::asio::awaitable<void> receiveHere(protocol::RemoteSignalMessage message);
    core::asio::awaitable<void> receiveIdentity(protocol::RemoteNetworkIdentity identity);
    core::asio::awaitable<void> receiveDescription(protocol::RemoteSessionDescription description);
    core::asio::awaitable<void> sendIdentity(const protocol::RemoteSessionDescription& description);
    core::asio::awaitable<void> sendDescription(protocol::RemoteSessionDescription description);
    core::asio::awaitable<void> localCandidate(protocol::RemoteICECandidate candidate);

    // Recovery and the relay escalation (NetworkPeerRecovery.cpp).
    core::asio::awaitable<void> recover();
    core::asio::awaitable<void> restart();
    core::asio::awaitable<void> escalateToRelay(bool restartAfter);
    core::asio::awaitable<void> escalationFired();
    core::asio::awaitable<void> graceFired();
    // The link is lost: it has `reconnectTimeout` from the first loss to come back.
    void loseLink();
    core::asio::awaitable<void> reconnectFired();

    // Timers: arming cancels the task in the field and starts a new one.
    void arm(TimerKind kind, core::Duration delay);
    void cancelTimer(TimerKind kind);
    bool timerPending(TimerKind kind) const;
    TimerSlot& slot(TimerKind kind) { return timers_[static_cast<std::size_t>(kind)]; }
    const TimerSlot& slot(TimerKind kind) const { return timers_[static_cast<std::size_t>(kind)]; }
    // A timer's sleep ended: unless cancelled or re-armed meanwhile, clears the field and starts the action.
    void fire(TimerKind kind, std::uint64_t number);
    core::asio::awaitable<void> act(TimerKind kind);
    // Runs, in the order they fell due, the actions of armed timers whose time has passed but which have not
    // fired (their wait could not be armed, or ended late): as if they had fired late, before what comes now.
    core::asio::awaitable<void> runOverdueTimers();

    bool closed() const noexcept { return phase_ == Phase::closed; }

    const NetworkPeerConfig config_;
    const std::shared_ptr<webrtc::DataChannelEngine> engine_;
    const NetworkPeerPorts ports_;
    const core::asio::any_io_executor pool_;
    core::Clock& clock_;

    Phase phase_ = Phase::idle;
    bool starting_ = false;  // a start is under way or done: a second one does nothing
    std::optional<std::string> peerFingerprint_;
    std::optional<std::string> localFingerprint_;
    bool descriptionSent_ = false;
    std::vector<protocol::RemoteICECandidate> heldCandidates_;
    bool peerConnected_ = false;
    bool controlOpen_ = false;
    bool readyAnnounced_ = false;
    std::optional<NetworkPath> path_;
    bool relayAttempted_ = false;
    std::vector<core::UptimePoint> restarts_;
    bool linkLost_ = false;  // the engine failed, or stayed disconnected past the grace; until "connected"
    // Callers of usable() that wait for a lost link's recovery: true once it is back, false once the peer closed.
    std::vector<std::shared_ptr<core::Promise<bool>>> recoveryWaiters_;
    core::ContinuousPoint streamlessSince_{};  // when the idle timer was last started in full
    std::map<std::string, std::shared_ptr<NetworkStream>> streams_;
    std::map<std::string, NetworkStreamOpen> pendingOpenRequests_;
    // Streams whose open has not succeeded yet (on the target: whose open request has not come).
    std::set<std::string> unopened_;
    std::array<TimerSlot, 4> timers_;
    std::uint64_t nextTimer_ = 0;
    // Timer actions and open watchdogs: they run on the strand and end with the peer.
    core::TaskGroup work_;
};

}  // namespace lumorra::network
