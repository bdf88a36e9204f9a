#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteSDPType.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"
#include "LumorraRemoteWebRTC/terminal/TerminalControllerEvent.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What a controller connection is made from.
struct TerminalControllerConnectionRequest {
    std::string hostID;
    std::string transportID;
    std::vector<std::uint8_t> ticket;
    std::string requestID;
};

// The controller side of one terminal session as the terminal methods use it: the operations of
// `webrtc::TerminalControllerTransport`, so tests can stand in for it.
class TerminalControllerConnection {
public:
    using EventHandler = std::function<boost::asio::awaitable<void>(webrtc::TerminalControllerEvent)>;
    using Factory = std::function<std::shared_ptr<TerminalControllerConnection>(TerminalControllerConnectionRequest)>;

    // Real transports on `pool`, each with its own data-channel engine.
    static Factory live(boost::asio::any_io_executor pool);

    virtual ~TerminalControllerConnection() = default;
    virtual boost::asio::awaitable<void> start(std::vector<protocol::RemoteICEServer> iceServers, bool createsChannels,
                                               EventHandler onEvent) = 0;
    virtual boost::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) = 0;
    virtual boost::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) = 0;
    virtual boost::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) = 0;
    virtual boost::asio::awaitable<void> sendApplication(protocol::TerminalFrame frame) = 0;
    // `password` is overwritten and emptied by the time it returns, as the transport does.
    virtual boost::asio::awaitable<void> submitPassword(std::vector<std::uint8_t>& password, std::string challengeID) = 0;
    virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace lumorra::mackit
