#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "LumorraCore/testing/LoopbackCommon.h"

namespace lumorra::testing {

namespace detail {
class LoopbackContext;
}

struct RecordedFrame {
    bool text = false;
    std::string payload;

    bool operator==(const RecordedFrame&) const = default;
};

// A scripted WebSocket server (ws, or wss with `tls`) on 127.0.0.1 port 0 that records the opening
// requests and the messages it receives. Commands act on the most recent connection, in order.
class LoopbackWebSocketServer {
public:
    struct Options {
        std::optional<ServerTls> tls;
        bool echo = false;  // send every received message back, same kind
        // A two-party signalling relay: connections name their session and side in the query
        // ("sessionId", "role" host or controller); each text or binary frame goes to the other side
        // of its session (held until that side connects), and a text frame with a "deliveryId" is
        // answered with a "signalDeliveryReceipt" of that id (its "protocolVersion" copied).
        bool relay = false;
        boost::asio::io_context* context = nullptr;  // null: a thread of its own
    };

    LoopbackWebSocketServer();
    explicit LoopbackWebSocketServer(Options options);
    ~LoopbackWebSocketServer();

    // Answer later opening requests with this HTTP status instead of upgrading (101 upgrades).
    void setHandshakeStatus(int status);

    std::uint16_t port() const;
    std::string url(std::string_view path = "/") const;
    std::string url(const std::string& host, std::string_view path) const;

    void sendText(std::string text);
    void sendBinary(std::string bytes);
    void close(std::uint16_t code, std::string reason = {});  // close handshake with this code
    void drop();                                            // close the TCP connection abruptly
    void withholdPongs(bool withhold);                      // pings go unanswered while set

    std::vector<RecordedRequest> handshakes() const;
    std::vector<RecordedFrame> frames() const;

    struct State;

private:
    std::unique_ptr<detail::LoopbackContext> runner_;  // outlives state_: the context owns its frames
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
