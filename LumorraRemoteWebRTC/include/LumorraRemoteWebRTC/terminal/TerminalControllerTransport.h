#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteSDPType.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngine.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineOptions.h"
#include "LumorraRemoteWebRTC/terminal/TerminalControllerEvent.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class SystemLog;
}

namespace lumorra::webrtc {

// The process services the transport reaches; each default is the real one.
struct TerminalControllerTransportEnvironment {
    // Null: a NativeDataChannelEngine with TerminalControllerTransport::engineOptions().
    std::shared_ptr<DataChannelEngine> engine;
    core::Clock* clock = nullptr;                 // null: the default clock
    std::shared_ptr<platform::SystemLog> log;     // null: the system's log
    // Overwrites a secret's bytes; null: core::wipeSecret. Tests watch what is wiped through it.
    std::function<void(std::span<std::uint8_t>)> wipe;
};

// This computer's side of one remote terminal session as its controller: a data-channel engine with the
// terminal's two channels, the admission ticket presented once both are open, the host's "hello" taken as
// admission, and every later frame both ways bound to the context that hello set ("v", "hostId",
// "transportId", "managerEpoch", "policyVersion", "stopGeneration"). It answers the host's password
// challenge once per challenge and closes itself on any breach, failure or time-out; the ticket and the
// password are overwritten with zeros as soon as they are sent or no longer needed.
//
// An actor; make it with std::make_shared. Its owner relays descriptions and candidates and ends it with
// close(). Events reach the owner's handler in engine order, each awaited; `closed` is the last one.
class TerminalControllerTransport final : public core::Actor,
                                          public std::enable_shared_from_this<TerminalControllerTransport> {
public:
    using Environment = TerminalControllerTransportEnvironment;
    using EventHandler = std::function<core::asio::awaitable<void>(TerminalControllerEvent)>;

    // Why the transport closed; the names are what the close line logs.
    enum class CloseReason {
        requested,
        admissionTimedOut,
        applicationSendFailed,
        verificationSendFailed,
        receiveFailed,
        channelClosed,
        peerDisconnected,
        peerFailed,
        peerClosed,
    };
    static std::string_view closeReasonName(CloseReason reason) noexcept;

    static constexpr std::chrono::seconds kAdmissionTimeout{30};
    static constexpr const char* kLogCategory = "terminal-controller";
    // The engine settings of both ends of a terminal session.
    static DataChannelEngineOptions engineOptions();

    TerminalControllerTransport(core::asio::any_io_executor pool, std::string hostID, std::string transportID,
                                std::vector<std::uint8_t> ticket, std::string requestID, Environment environment = {});
    ~TerminalControllerTransport() override;

    // Starts the 30 s admission timer, hands the engine its handler, configures it and, when
    // `createsChannels`, opens the control and then the output channel. TerminalWireError closed when
    // started before or closed; the engine's errors pass on.
    core::asio::awaitable<void> start(std::vector<protocol::RemoteICEServer> iceServers, bool createsChannels,
                                      EventHandler onEvent);
    // Straight to the engine, whatever the transport's state.
    core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type);
    core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description);
    core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate);
    // A frame for the host, on the channel its type belongs on. TerminalWireError closed before admission
    // or after close, contextMismatch when it does not carry the context; codec errors pass on without
    // closing; a send failure closes the transport first.
    core::asio::awaitable<void> sendApplication(protocol::TerminalFrame frame);
    // The answer to the pending challenge `challengeID`, with `password` as payload. TerminalWireError
    // contextMismatch when there is no such challenge; the challenge is used up once the checks pass. On
    // every return `password` has been overwritten with zeros and emptied.
    core::asio::awaitable<void> submitPassword(std::vector<std::uint8_t>& password, std::string challengeID);
    // Closes with reason `requested`; again does nothing.
    core::asio::awaitable<void> close();

private:
    using Object = protocol::TerminalJSON::Object;

    core::asio::awaitable<void> receive(DataChannelEngineEvent event);
    core::asio::awaitable<void> receiveMessage(const DataChannelEngineEvent::Message& message);
    core::asio::awaitable<void> sendAdmission();
    core::asio::awaitable<void> deliver(TerminalControllerEvent event);
    core::asio::awaitable<void> closeWith(CloseReason reason);
    bool matchesContext(const Object& header) const;
    void wipe(std::span<std::uint8_t> bytes) const;
    void wipeTicket();

    const std::shared_ptr<DataChannelEngine> engine_;
    const std::string hostID_;
    const std::string transportID_;
    const std::string requestID_;
    core::Clock& clock_;
    const std::shared_ptr<platform::SystemLog> log_;
    const std::function<void(std::span<std::uint8_t>)> wipe_;

    std::shared_ptr<const EventHandler> handler_;
    std::vector<std::uint8_t> ticket_;
    bool admissionSent_ = false;
    std::optional<Object> context_;
    std::optional<protocol::TerminalFrame> challenge_;
    bool closed_ = false;
    core::TaskGroup admissionDeadline_;
    std::set<std::string, std::less<>> open_;
};

}  // namespace lumorra::webrtc
