#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

struct ScriptedResponse {
    enum class Kind {
        answer,  // send the response below
        drop,    // close the connection without answering
        hold,    // answer nothing; keep the connection open until the client leaves
    };
    Kind kind = Kind::answer;
    int status = 200;
    core::HttpHeaders headers;
    std::string body;
    // Announce this Content-Length, send `body` (shorter), then keep the connection open.
    std::optional<std::size_t> announcedLength;
    bool chunked = false;
    std::chrono::milliseconds delay{0};  // real time before the answer
};

// A scripted HTTP/1.1 server on 127.0.0.1 port 0 (or a Unix socket), plain or TLS, that records
// what it receives. Runs on a thread of its own, or on a context the test drives.
class LoopbackHttpServer {
public:
    struct Options {
        std::optional<ServerTls> tls;
        std::string unixSocketPath;                // non-empty: listen there instead of TCP
        boost::asio::io_context* context = nullptr;  // null: a thread of its own
    };
    using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;

    LoopbackHttpServer();
    explicit LoopbackHttpServer(Options options);
    ~LoopbackHttpServer();

    // Called on the server's thread for each request; the default answers 200 with no body.
    void setResponder(Responder responder);
    void setResponse(ScriptedResponse response);  // the same answer to every request

    std::uint16_t port() const;
    // scheme://host:port + path; the host defaults to 127.0.0.1.
    std::string url(std::string_view path = "/") const;
    std::string url(const std::string& host, std::string_view path) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t connectionCount() const;

    // A 127.0.0.1 port that nothing listens on (connections are refused).
    static std::uint16_t refusingPort();

    struct State;

private:
    std::unique_ptr<detail::LoopbackContext> runner_;  // outlives state_: the context owns its frames
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
