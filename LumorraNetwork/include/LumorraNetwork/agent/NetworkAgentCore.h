#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraNetwork/agent/NetworkActivityWriter.h"
#include "LumorraNetwork/agent/NetworkAgentAccount.h"
#include "LumorraNetwork/agent/NetworkAgentPorts.h"
#include "LumorraNetwork/agent/NetworkAgentTiming.h"
#include "LumorraNetwork/agent/NetworkCloudState.h"
#include "LumorraNetwork/agent/NetworkStreamPumps.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/cloud/NetworkAgentFrame.h"
#include "LumorraNetwork/cloud/NetworkAgentOutbound.h"
#include "LumorraNetwork/cloud/NetworkPeerInfo.h"
#include "LumorraNetwork/identity/NetworkIdentityStore.h"
#include "LumorraNetwork/identity/NetworkPeerPins.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"
#include "LumorraNetwork/peer/NetworkPeerEvent.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network {

// The network agent's state machine: the signed-in account with its device key and cloud client, the cloud
// state with the lease renewal, the access policy and its lease, the peer sessions, and the local clients that
// registered as indicator or service. The runtime hands it every cloud frame and cloud state change and drains
// `outbound()` and `accountUpdates()`; local clients reach it through handle(). An actor: every operation runs on
// its strand, and other work runs wherever one waits. Its timers and pushes hold it weakly. A timer whose wait
// cannot be armed is tried again after a pause that needs no descriptor, and meanwhile every cloud frame, local
// request and peer event that comes after its due time first does what the timer would have done.
class NetworkAgentCore final : public NetworkLocalHandler,
                               public std::enable_shared_from_this<NetworkAgentCore>,
                               private core::Actor {
public:
    using Log = std::function<void(const std::string& line)>;
    using Bytes = std::vector<std::uint8_t>;

    struct Session {
        std::string id;
        NetworkRole role = NetworkRole::source;
        NetworkPeerInfo peerInfo;
        std::shared_ptr<NetworkPeerProtocol> peer;
        core::WallPoint startedAt;
        // When the record was made, on the base the readiness wait counts on: the time the session has had to
        // become ready, as its waiters see it.
        core::UptimePoint begun{};
        std::string state = "connecting";
        std::optional<NetworkPath> path;
        bool relay = false;
        bool ready = false;
        std::vector<std::shared_ptr<core::Promise<NetworkPath>>> readyWaiters;
        std::int64_t bytesSent = 0;
        std::int64_t bytesReceived = 0;
        std::int64_t streamsOpened = 0;
        // The initiator written with the session's first "connect" activity entry.
        std::optional<nlohmann::json> connectRecorded;
    };

    // An incoming stream offered to the local service.
    struct PendingAccept {
        std::shared_ptr<NetworkStream> stream;
        std::string sessionId;
        NetworkPath path = NetworkPath::direct;
    };

    struct Options {
        std::shared_ptr<NetworkIdentityStore> identity;
        std::shared_ptr<NetworkPeerPins> pins;
        std::shared_ptr<NetworkActivityWriter> activity;
        std::shared_ptr<NetworkAgentPorts> ports;
        NetworkAgentTiming timing = {};
        std::optional<std::string> release;
        bool forceRelay = false;
        // The remembered-paths file; none: the paths are kept in memory only.
        std::optional<std::filesystem::path> pathsFile;
        // The remembered-paths file is written through it; none: the system's.
        core::FileSystem* fileSystem = nullptr;
        Log log;
        // The core's strand runs here.
        core::asio::any_io_executor pool;
        // The pins file and the activity log are read and written here.
        core::asio::any_io_executor blocking;
        core::Clock* clock = nullptr;
        // The stream pumps run here: the agent runtime's, not the core's, so that a released core stops the
        // counting and not the carrying, and the runtime's end ends them. Gone: nothing is bridged.
        std::weak_ptr<NetworkStreamPumps> streamPumps;
    };

    explicit NetworkAgentCore(Options options);
    ~NetworkAgentCore() override;

    using core::Actor::strand;

    // Frames for the cloud, in order; never drops one. One consumer.
    core::Mailbox<NetworkAgentOutbound>& outbound() noexcept { return outbound_; }
    // Account changes: the account, or none after a sign-out. Holds only the newest one not yet taken.
    core::Mailbox<std::optional<NetworkAgentAccount>>& accountUpdates() noexcept { return accountUpdates_; }

    core::asio::awaitable<std::optional<NetworkAgentAccount>> currentAccount();
    core::asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> currentControl();
    core::asio::awaitable<NetworkCloudState> cloudState();
    // The streams counted over all sessions.
    core::asio::awaitable<std::int64_t> liveStreams();
    core::asio::awaitable<std::map<std::string, NetworkPath>> rememberedPaths();

    core::asio::awaitable<void> cloudStateChanged(NetworkCloudState state);
    // Passes the local network's change to every peer.
    core::asio::awaitable<void> networkChanged();
    core::asio::awaitable<nlohmann::json> status();
    core::asio::awaitable<void> receive(NetworkAgentFrame frame);
    // An "account" request; changes nothing when it is incomplete, mistyped or names a refused cloud.
    core::asio::awaitable<void> setAccount(nlohmann::json request);
    core::asio::awaitable<nlohmann::json> enrollProof(nlohmann::json request);

    // The peer sessions.
    core::asio::awaitable<void> startSession(std::string id, NetworkRole role, NetworkPeerInfo peerInfo,
                                             std::vector<protocol::RemoteICEServer> iceServers);
    core::asio::awaitable<void> end(std::string id, std::string reason, bool notifyCloud);
    // The session's path once it is ready. Fails with NetworkPeerError closed("network_lost") when there is no
    // such session, openTimeout after `connectWaitMs`, closed(reason) when the session ends meanwhile.
    core::asio::awaitable<NetworkPath> waitReady(std::string sessionId);
    // Ends (telling the cloud) and closes the incoming sessions of the device (every one without a device); how
    // many were chosen, also those that ended otherwise meanwhile.
    core::asio::awaitable<std::size_t> closeInbound(std::string reason, std::optional<std::string> ofDevice = std::nullopt);
    core::asio::awaitable<void> closeAll(std::string reason);

    // One request line of a local client: the answer goes back on the connection; true when the core keeps it
    // (a registered indicator or service).
    core::asio::awaitable<bool> handle(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection) override;

    // 1 to 40 of "a" to "z" and "_".
    static bool isReason(std::string_view text);
    // The refusal code of a cloud link state; none: go on.
    static std::optional<std::string> cloudRefusal(NetworkCloudState state);
    // The failure reply for a cloud error.
    static nlohmann::json answerFor(const NetworkCloudError& error);

private:
    struct Policy {
        std::string access;
        std::int64_t revision = 0;
        core::WallPoint at;
    };
    using TimerAction = std::function<core::asio::awaitable<void>(NetworkAgentCore&)>;
    // A timer field: its task, cancelled when the field is cleared or re-armed.
    struct TimerSlot {
        std::uint64_t armed = 0;
        core::ContinuousPoint due{};  // when it next falls due
        core::Duration period{};
        bool repeat = false;
        TimerAction action;
        std::unique_ptr<core::TaskGroup> task;
    };

    void loadPaths();
    core::asio::awaitable<void> setAccountHere(nlohmann::json request);
    core::asio::awaitable<void> signOut();
    core::asio::awaitable<void> cloudStateChangedHere(NetworkCloudState state);
    core::asio::awaitable<void> policy(NetworkAgentFrame::Policy frame);
    bool leaseValid() const;
    core::asio::awaitable<void> leaseExpired();
    core::asio::awaitable<nlohmann::json> statusHere();
    core::asio::awaitable<nlohmann::json> enrollProofHere(nlohmann::json request);
    core::asio::awaitable<void> receiveHere(NetworkAgentFrame frame);
    void announce(std::optional<NetworkAgentAccount> account);

    // Cloud frames, session offers and incoming streams (NetworkAgentCoreOffers.cpp).
    core::asio::awaitable<void> revoked(NetworkAgentFrame::Revoke revoke);
    core::asio::awaitable<void> offered(std::string sessionId, NetworkPeerInfo source,
                                        std::vector<protocol::RemoteICEServer> iceServers);
    core::asio::awaitable<void> writeIndicator(nlohmann::json line);
    core::asio::awaitable<void> waitForIndicator(std::int64_t ms);
    void releaseIndicatorWaiters();
    core::asio::awaitable<void> acceptExpired(std::string streamId);

    // Local requests (NetworkAgentCoreDispatch.cpp).
    core::asio::awaitable<bool> handleHere(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection);
    core::asio::awaitable<bool> registerServe(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection);
    core::asio::awaitable<bool> registerIndicator(std::shared_ptr<NetworkLocalConnection> connection);
    core::asio::awaitable<nlohmann::json> trustPeer(nlohmann::json request);

    // Outgoing sessions and the two requests that end in a stream (NetworkAgentCoreConnect.cpp).
    // One creation of a device's session that every "connect" to it meanwhile waits for.
    struct Creation {
        std::vector<std::shared_ptr<core::Promise<std::string>>> waiters;
    };
    core::asio::awaitable<bool> connect(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection);
    core::asio::awaitable<bool> accept(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection);
    struct OutgoingChoice {
        std::string sessionId;
        bool reused = false;  // a known session, not one the cloud granted for this request
    };
    // A usable source session to the device: the newest one, the one being created, or a new one. A known one
    // that cannot carry a new stream (closed, given up after its lost link, or not ready within the connect's
    // own wait) is ended first.
    core::asio::awaitable<OutgoingChoice> outgoingSession(std::string deviceId);
    // Whether the session's peer still holds a stream, in either direction (none once it is gone).
    core::asio::awaitable<bool> carriesStreams(std::string sessionId);
    // Ends the session (the cloud told) and closes its peer: a connect gives it up.
    core::asio::awaitable<void> abandon(std::string sessionId, std::string reason);
    static core::asio::awaitable<void> runCreation(std::weak_ptr<NetworkAgentCore> weak, std::string deviceId,
                                                   std::shared_ptr<Creation> creation);
    core::asio::awaitable<std::string> createOutgoing(std::string deviceId);
    core::asio::awaitable<bool> bridge(std::shared_ptr<NetworkLocalConnection> connection,
                                       std::shared_ptr<NetworkStream> stream, std::string sessionId);
    // The bridge's counting on the core (nothing once the session or the core is gone).
    static core::asio::awaitable<void> count(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                             std::int64_t Session::*counter, std::int64_t amount);
    void watchClose(std::shared_ptr<NetworkLocalConnection> connection,
                    std::function<core::asio::awaitable<void>(NetworkAgentCore&)> action);
    static core::asio::awaitable<void> watchConnection(std::weak_ptr<NetworkAgentCore> weak,
                                                       std::shared_ptr<NetworkLocalConnection> connection,
                                                       std::function<core::asio::awaitable<void>(NetworkAgentCore&)> action);
    core::asio::awaitable<void> serveClosed(std::shared_ptr<NetworkLocalConnection> connection);
    core::asio::awaitable<void> indicatorClosed(std::shared_ptr<NetworkLocalConnection> connection);
    void queue(NetworkAgentOutbound frame) { outbound_.send(std::move(frame)); }

    core::asio::awaitable<void> startSessionHere(std::string id, NetworkRole role, NetworkPeerInfo peerInfo,
                                                 std::vector<protocol::RemoteICEServer> iceServers);
    core::asio::awaitable<void> peerEvent(std::string sessionId, NetworkPeerEvent event);
    core::asio::awaitable<NetworkPath> waitReadyHere(std::string sessionId);
    // Fails every waiter of the session, in the order they came; nothing when it is gone.
    void failReadyWaiters(const std::string& sessionId, const std::exception_ptr& error);
    // The path memory, per peer device: a changed path is written to the paths file at once.
    void remember(NetworkPath path, const std::string& deviceId);
    void writePaths() const;
    // Copies of the target sessions, in table order: those listed (every one without a list), or those of a device.
    std::vector<Session> targetSessions(const std::optional<std::vector<std::string>>& ids) const;
    std::vector<Session> targetSessionsOf(const std::string& deviceId) const;
    core::asio::awaitable<void> incoming(std::shared_ptr<NetworkStream> stream, NetworkStreamOpen open,
                                         std::string sessionId);
    core::asio::awaitable<void> endHere(std::string id, std::string reason, bool notifyCloud);
    core::asio::awaitable<std::size_t> closeInboundHere(std::string reason, std::optional<std::string> ofDevice);
    // Ends (telling the cloud) and closes these sessions; how many.
    core::asio::awaitable<std::size_t> closeSessions(std::vector<Session> chosen, std::string reason);
    core::asio::awaitable<void> closeAllHere(std::string reason);
    nlohmann::json activityEntry(const Session& session, nlohmann::json initiator, std::vector<std::string> via,
                                 std::string kind, nlohmann::json detail);
    core::asio::awaitable<void> appendActivity(std::string accountId, nlohmann::json entry);
    void pushStatus();
    core::asio::awaitable<void> pushStatusHere();
    void writeLog(const std::string& line) const;

    static core::asio::awaitable<void> queueSignal(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                                   protocol::RemoteSignalMessage message);
    static core::asio::awaitable<void> forwardPeerEvent(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                                        NetworkPeerEvent event);
    static core::asio::awaitable<void> runOnCore(std::weak_ptr<NetworkAgentCore> weak,
                                                 std::function<core::asio::awaitable<void>(NetworkAgentCore&)> action);

    void arm(TimerSlot& slot, core::Duration delay, TimerAction action, bool repeat);
    static void cancel(TimerSlot& slot);
    static core::asio::awaitable<void> timerTask(std::weak_ptr<NetworkAgentCore> weak, TimerSlot NetworkAgentCore::*slot,
                                                 std::uint64_t number, core::Clock* clock);
    // Runs the actions of armed timers whose time has passed but which have not fired (their wait could not be
    // armed, or ended late), as if they had fired late, before what comes now.
    core::asio::awaitable<void> runOverdueTimers();

    const std::shared_ptr<NetworkIdentityStore> identity_;
    const std::shared_ptr<NetworkPeerPins> pins_;
    const std::shared_ptr<NetworkActivityWriter> activity_;
    const std::shared_ptr<NetworkAgentPorts> ports_;
    const NetworkAgentTiming timing_;
    const std::optional<std::string> release_;
    const bool forceRelay_;
    const std::optional<std::filesystem::path> pathsFile_;
    core::FileSystem& fileSystem_;
    const Log log_;
    const core::asio::any_io_executor blocking_;
    core::Clock& clock_;
    const std::weak_ptr<NetworkStreamPumps> streamPumps_;

    std::optional<NetworkAgentAccount> account_;
    std::optional<std::string> enrolledKeyId_;
    std::shared_ptr<const NetworkSigner> signer_;
    std::shared_ptr<NetworkControlClientProtocol> control_;
    NetworkCloudState cloud_ = NetworkCloudState::signedOut;
    std::optional<Policy> policy_;
    TimerSlot leaseTimer_;
    TimerSlot renewTimer_;
    std::uint64_t nextTimer_ = 0;
    std::shared_ptr<NetworkLocalConnection> indicator_;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> indicatorWaiters_;
    std::shared_ptr<NetworkLocalConnection> serve_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::string> outgoing_;
    std::map<std::string, std::shared_ptr<Creation>> creating_;
    std::map<std::string, PendingAccept> pendingAccepts_;
    std::map<std::string, NetworkPath> lastPath_;
    core::Mailbox<NetworkAgentOutbound> outbound_;
    core::Mailbox<std::optional<NetworkAgentAccount>> accountUpdates_;
    // Status pushes and timer actions; they end with the core.
    core::TaskGroup work_;
};

}  // namespace lumorra::network
