#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraMacKit/harness/ComputerUnixHTTPResponseDecoder.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// A request to the computer runtime's local HTTP.
struct ComputerUnixHTTPRequest {
    std::optional<std::string> method;  // "GET" when none
    std::string path;                   // as written in a URL (percent-encoded); "/" when empty
    std::string query;                  // percent-encoded, without "?"; sent only when non-empty
    core::HttpHeaders headers;
    std::optional<std::vector<std::uint8_t>> body;  // an empty body still sends "Content-Length: 0"
    core::Duration timeout = std::chrono::seconds(3);

    // The URL this request names on the local host.
    std::string url() const;
};

// HTTP/1.1 to the computer runtime, one request per connection, closed after the answer. Failures are
// LumorraAgentTransportError: `unreachable` until the whole header block has arrived, `streamFailed`
// after; the caller's cancellation surfaces as Asio's operation_aborted. Writes no log.
class LumorraComputerUnixHTTP {
public:
    // The host name of every request and answer URL.
    static constexpr std::string_view localHost = "computer-harness.local";
    static constexpr std::size_t socketPathLimit = 103;

    // The body's lines of a streamed answer, pulled one at a time over the still open connection.
    class LineStream {
    public:
        struct State;
        LineStream();
        explicit LineStream(std::shared_ptr<State> state);
        ~LineStream();
        LineStream(LineStream&&) noexcept;
        LineStream& operator=(LineStream&&) noexcept;

        // The next line; none once the body has ended. Throws streamFailed for a broken body, an
        // unsplit remainder above 8 MiB or a line that is not UTF-8.
        boost::asio::awaitable<std::optional<std::string>> next();

    private:
        std::shared_ptr<State> state_;
    };

    struct Parsed {
        ComputerUnixHTTPResponse response;
        std::vector<std::uint8_t> body;  // empty when streaming
        LineStream lines;                // already ended when not streaming
    };

    // Where a request goes: a Unix socket, or (for a legacy runtime) loopback TCP whose other end must
    // belong to this user.
    struct Endpoint {
        std::string socketPath;
        std::optional<std::uint16_t> loopbackPort;
        // Loopback only: whether the other end of the connected socket (its descriptor is given) is this
        // user's, asked once connected and before a byte is sent; nothing is sent otherwise. Asked of the
        // connection itself, so that a listener that took the port after any earlier look gets nothing.
        std::function<bool(int connected)> connectionIsOurs;
    };

    LumorraComputerUnixHTTP() = delete;

    // `timeout` bounds each connect, read and write on `clock`. A pre-cancelled caller never connects;
    // a socket whose listener is another user's is `unreachable` before a byte is sent.
    static boost::asio::awaitable<Parsed> exchange(std::string socketPath, ComputerUnixHTTPRequest request,
                                                   core::Duration timeout, bool stream,
                                                   core::Clock& clock = core::defaultClock());
    static boost::asio::awaitable<Parsed> exchange(Endpoint endpoint, ComputerUnixHTTPRequest request,
                                                   core::Duration timeout, bool stream,
                                                   core::Clock& clock = core::defaultClock());

    // The request's bytes, exactly as sent.
    static std::string serialize(const ComputerUnixHTTPRequest& request);
};

}  // namespace lumorra::mackit
