#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

#include "LumorraCore/net/NetworkOptions.h"
#include "LumorraCore/net/URLError.h"

namespace lumorra::core {

using TlsStream = boost::beast::ssl_stream<asio::ip::tcp::socket>;

// Opens the connections of the HTTP and WebSocket clients: resolution with the host-address
// overrides, TCP or Unix-socket connect, and the TLS handshake with the one chain verifier.
// Every failure here is a URLError marked never-sent; cancellation stays Asio's operation_aborted.
class Connector {
public:
    explicit Connector(const NetworkOptions& options);
    ~Connector();

    asio::awaitable<asio::ip::tcp::socket> connect(const std::string& host, const std::string& port);
    asio::awaitable<asio::local::stream_protocol::socket> connectUnix(const std::string& path);
    // `host` is the name TLS sends (SNI) and verifies.
    asio::awaitable<void> handshake(TlsStream& stream, const std::string& host);

    // Runs `op` within `limit` on the options' clock; when the time runs out first, op is cancelled
    // and URLError timedOut is thrown, marked never-sent while `started` is false.
    asio::awaitable<void> within(asio::awaitable<void> op, Duration limit, const bool& started, const char* what);

    asio::ssl::context& tlsContext();
    Clock& clock() const { return options_.clock ? *options_.clock : defaultClock(); }

private:
    NetworkOptions options_;
    std::unique_ptr<asio::ssl::context> tls_;
};

bool isAborted(const boost::system::error_code& ec);

// Maps an error of an established connection (reading or writing) to the URL-error table.
URLError transferError(const boost::system::error_code& ec, bool neverSent);

}  // namespace lumorra::core
