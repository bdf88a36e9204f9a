#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPCError.h"
#include "LumorraRemoteMac/terminal/TerminalManagerRequests.h"
#include "LumorraRemoteMac/terminal/TerminalOSObservation.h"
#include "LumorraRemoteMac/terminal/TerminalPasswordOutcome.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngine.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineOptions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class SystemLog;
}

namespace lumorra::host {

class TerminalHostControlPlane;
class TerminalHostOutputPump;

// The process services the transport reaches; each default is the real one.
struct TerminalHostTransportEnvironment {
    // Null: a NativeDataChannelEngine with TerminalHostTransport::engineOptions().
    std::shared_ptr<webrtc::DataChannelEngine> engine;
    core::Clock* clock = nullptr;              // null: the default clock
    std::shared_ptr<platform::SystemLog> log;  // null: the system's log
    // Makes the (suspended) signalling socket for the opening request; null: a RemoteWebSocketSignalSocket
    // over the transport's session.
    std::function<std::shared_ptr<protocol::RemoteSignalSocket>(core::WebSocketRequest)> openSignalSocket;
    // The console observation and the local password check (TerminalOSObserver::current and
    // TerminalLocalPasswordVerifier::verify in the runtime), both blocking, run on `blocking`. Without them
    // every password answer is refused.
    std::function<TerminalOSObservation()> observe;
    std::function<TerminalPasswordOutcome(std::vector<std::uint8_t>&, const TerminalOSObservation&)> verifyPassword;
    std::optional<core::asio::any_io_executor> blocking;
};

// One claimed terminal session between this host and one controller: the session's signalling socket
// with the host's offer, the controller admitted by its one-time ticket and answered with a hello, every
// later controller frame handed to the terminal manager byte for byte, every manager frame for the
// session sent to the controller through the output pump, a keepalive, a control-plane heartbeat, a 30 s
// admission deadline, and one close with its reason that tears everything down.
//
// An actor; make it with std::make_shared. Its tasks and the engine's handler hold it weakly.
class TerminalHostTransport final : public core::Actor, public std::enable_shared_from_this<TerminalHostTransport> {
public:
    using Environment = TerminalHostTransportEnvironment;
    using Object = protocol::TerminalJSON::Object;
    // The runtime's policy check of an admission; its error refuses the controller.
    using PolicyCheck = std::function<core::asio::awaitable<void>(protocol::TerminalJSON)>;
    using ClosedHandler = std::function<core::asio::awaitable<void>(std::string)>;

    enum class CloseReason {
        hostStopped,
        osObservationFailed,
        credentialsRevoked,
        startupFailed,
        signalReadFailed,
        signalWriteFailed,
        signalPingFailed,
        signalRejected,
        remoteClose,
        remoteRestart,
        channelClosed,
        peerDisconnected,
        peerFailed,
        peerClosed,
        heartbeatFailed,
        admissionExpired,
        admissionFailed,
        controllerFrameRejected,
        verificationFailed,
        managerOutputRejected,
        outputQueueFull,
        outputDrainBackpressure,
        outputSendFailed,
        managerSendFailed,
        managerReplyRejected,
        managerReplyTimedOut,
        managerUnavailable,
    };
    // The case name, which is also what the close line logs.
    static std::string_view rawValue(CloseReason reason) noexcept;

    static constexpr const char* kLogCategory = "terminal-host";
    static constexpr std::chrono::seconds kOpeningTimeout{15};
    static constexpr std::size_t kSignalMessageLimit = 262'144;
    static constexpr std::chrono::seconds kKeepaliveInterval{15};
    static constexpr std::chrono::seconds kHeartbeatInterval{15};
    static constexpr std::chrono::seconds kAdmissionTimeout{30};
    // A challenge answers one submission made within this much uptime of its arrival.
    static constexpr double kChallengeLifetimeSeconds = 60;

    static webrtc::DataChannelEngineOptions engineOptions();
    // base + "/api/v1/remote/signal", "ws" for an "http" base on this machine, "wss" otherwise, with
    // "sessionId", "role" "host" and "generation" (both the transport id). TerminalWireError invalidFrame
    // when no URL can be formed.
    static std::string signalURL(const std::string& base, const std::string& transportID);

    TerminalHostTransport(core::asio::any_io_executor pool, std::string accountID, std::string hostID,
                          std::string controllerID, std::string transportID, std::string managerEpoch,
                          std::shared_ptr<TerminalManagerRequests> manager,
                          std::shared_ptr<TerminalHostControlPlane> cloud,
                          std::shared_ptr<core::WebSocketClient> session,
                          std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints, PolicyCheck applyPolicy,
                          ClosedHandler onClosed, Environment environment = {});
    ~TerminalHostTransport() override;

    const std::string& transportID() const noexcept { return transportID_; }

    // Opens signalling and the peer and sends the offer. TerminalWireError closed when closed or started
    // before; the engine's and the signalling's errors pass on (the caller then closes with startupFailed).
    core::asio::awaitable<void> start(std::string signalToken, std::vector<protocol::RemoteICEServer> iceServers);
    // A frame the manager addressed to this session.
    core::asio::awaitable<void> managerFrame(protocol::TerminalFrame frame);
    // Closes with hostStopped.
    core::asio::awaitable<void> close();
    // Idempotent: only the first reason is logged and acted on.
    core::asio::awaitable<void> close(CloseReason reason, std::optional<std::string> managerFrameType = std::nullopt,
                                      std::optional<TerminalManagerIPCError> managerError = std::nullopt);

private:
    using Weak = std::weak_ptr<TerminalHostTransport>;

    core::asio::awaitable<void> startHere(std::string signalToken, std::vector<protocol::RemoteICEServer> iceServers);
    core::asio::awaitable<void> sendSignal(protocol::RemoteSignalMessage message);
    core::asio::awaitable<void> signalMessage(protocol::RemoteSignalMessage message);
    core::asio::awaitable<void> event(webrtc::DataChannelEngineEvent event);
    core::asio::awaitable<void> controllerMessage(std::string label, std::vector<std::uint8_t> data);
    core::asio::awaitable<void> admit(protocol::TerminalFrame frame);
    core::asio::awaitable<void> managerFrameHere(protocol::TerminalFrame frame);
    core::asio::awaitable<void> closeHere(CloseReason reason, std::optional<std::string> managerFrameType,
                                         std::optional<TerminalManagerIPCError> managerError);
    bool matchesContext(const Object& header) const;
    bool checksPasswords() const noexcept;
    core::asio::awaitable<TerminalOSObservation> observe();
    void beginVerification(protocol::TerminalFrame frame);
    core::asio::awaitable<void> verify(protocol::TerminalFrame frame, TerminalOSObservation expected);

    static core::asio::awaitable<void> readSignals(Weak weak, std::shared_ptr<protocol::RemoteSignalSocket> socket);
    static core::asio::awaitable<void> keepSignalAlive(Weak weak, std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                       core::Clock& clock);
    static core::asio::awaitable<void> beatHeart(Weak weak, core::Clock& clock);
    static core::asio::awaitable<void> expireAdmission(Weak weak, core::Clock& clock);
    // Closes from a task of its own, past the caller's cancellation; any thread.
    static void closeFrom(Weak weak, CloseReason reason, std::optional<std::string> managerFrameType = std::nullopt,
                          std::optional<TerminalManagerIPCError> managerError = std::nullopt);

    const core::asio::any_io_executor pool_;
    const std::string transportID_;
    const std::string accountID_;
    const std::string hostID_;
    const std::string controllerID_;
    const std::string managerEpoch_;
    const std::shared_ptr<TerminalManagerRequests> manager_;
    const std::shared_ptr<TerminalHostControlPlane> cloud_;
    const std::shared_ptr<webrtc::DataChannelEngine> engine_;
    const std::shared_ptr<core::WebSocketClient> session_;
    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints_;
    const PolicyCheck applyPolicy_;
    const ClosedHandler onClosed_;
    core::Clock& clock_;
    const std::shared_ptr<platform::SystemLog> log_;
    const std::function<std::shared_ptr<protocol::RemoteSignalSocket>(core::WebSocketRequest)> openSignalSocket_;
    const std::function<TerminalOSObservation()> observe_;
    const std::function<TerminalPasswordOutcome(std::vector<std::uint8_t>&, const TerminalOSObservation&)> verifyPassword_;
    const std::optional<core::asio::any_io_executor> blocking_;

    std::shared_ptr<protocol::RemoteSignalSocket> socket_;
    core::TaskGroup signalReader_;
    core::TaskGroup signalKeepaliveTask_;
    core::TaskGroup admissionDeadline_;
    core::TaskGroup heartbeatTask_;
    core::TaskGroup closers_;  // closes started by tasks, completions and failure callbacks
    core::TaskGroup frames_;   // the admission, which waits while later frames are read
    bool admissionAttempted_ = false;
    std::optional<Object> context_;
    struct Challenge {
        protocol::TerminalFrame frame;
        TerminalOSObservation observed;
        double at = 0;  // uptime seconds at its arrival
    };
    std::optional<Challenge> challenge_;
    core::TaskGroup verificationTask_;
    bool verifying_ = false;
    bool closed_ = false;
    std::shared_ptr<TerminalHostOutputPump> outputPump_;
};

}  // namespace lumorra::host
