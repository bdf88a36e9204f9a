#include "terminal/TerminalControllerConnection.h"

#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"

namespace lumorra::mackit {

namespace {

namespace asio = boost::asio;
using protocol::RemoteICECandidate;
using protocol::RemoteICEServer;
using protocol::RemoteSDPType;
using protocol::RemoteSessionDescription;
using protocol::TerminalFrame;
using webrtc::TerminalControllerTransport;

class LiveConnection final : public TerminalControllerConnection {
public:
    explicit LiveConnection(std::shared_ptr<TerminalControllerTransport> transport) : transport_(std::move(transport)) {}

    asio::awaitable<void> start(std::vector<RemoteICEServer> iceServers, bool createsChannels,
                                EventHandler onEvent) override {
        return transport_->start(std::move(iceServers), createsChannels, std::move(onEvent));
    }
    asio::awaitable<RemoteSessionDescription> makeDescription(RemoteSDPType type) override {
        return transport_->makeDescription(std::move(type));
    }
    asio::awaitable<void> setRemoteDescription(RemoteSessionDescription description) override {
        return transport_->setRemoteDescription(std::move(description));
    }
    asio::awaitable<void> addRemoteCandidate(RemoteICECandidate candidate) override {
        return transport_->addRemoteCandidate(std::move(candidate));
    }
    asio::awaitable<void> sendApplication(TerminalFrame frame) override {
        return transport_->sendApplication(std::move(frame));
    }
    asio::awaitable<void> submitPassword(std::vector<std::uint8_t>& password, std::string challengeID) override {
        return transport_->submitPassword(password, std::move(challengeID));
    }
    asio::awaitable<void> close() override { return transport_->close(); }

private:
    const std::shared_ptr<TerminalControllerTransport> transport_;
};

}  // namespace

TerminalControllerConnection::Factory TerminalControllerConnection::live(asio::any_io_executor pool) {
    return [pool](TerminalControllerConnectionRequest request) -> std::shared_ptr<TerminalControllerConnection> {
        return std::make_shared<LiveConnection>(std::make_shared<TerminalControllerTransport>(
            pool, std::move(request.hostID), std::move(request.transportID), std::move(request.ticket),
            std::move(request.requestID)));
    };
}

}  // namespace lumorra::mackit
