#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <thread>

namespace lumorra::mackit::loopback {

// One loopback port for the control plane and its signalling: a connection whose first request asks
// for a WebSocket goes to the relay, every other one to the HTTP server.
class LoopbackFrontDoor {
public:
    LoopbackFrontDoor(std::uint16_t httpPort, std::uint16_t relayPort);
    ~LoopbackFrontDoor();
    LoopbackFrontDoor(const LoopbackFrontDoor&) = delete;
    LoopbackFrontDoor& operator=(const LoopbackFrontDoor&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace lumorra::mackit::loopback
