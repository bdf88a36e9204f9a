#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "LumorraCore/net/NetworkOptions.h"

namespace lumorra::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, compared without regard to case.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // http:// or https://
    HttpHeaders headers;
    std::vector<std::uint8_t> body;
    std::optional<Duration> timeout;             // whole exchange; default from the client
    std::optional<std::size_t> maxResponseBytes;      // body cap; default from the client
    std::string unixSocketPath;                       // non-empty: plain HTTP over this socket
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    HttpHeaders headers;
    std::vector<std::uint8_t> body;

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }

    // 301, 302, 303, 307 or 308: the client follows none of them itself.
    bool isRedirect() const noexcept;
    // A redirect's Location, resolved against `requested` (the URL that was asked for); none when either
    // cannot be read.
    std::optional<std::string> redirectTarget(std::string_view requested) const;
};

// What a streamed exchange does with the answer as it arrives, in place of collecting its body.
struct HttpBodyStream {
    // Once, with the status and headers (the body empty), before any of the body.
    std::function<void(const HttpResponse& head)> head;
    // Each piece of the body, in order. Either handler may throw to end the exchange with its error.
    std::function<void(std::span<const std::uint8_t> piece)> body;
    // The longest wait for the head and for each next piece; URLError timedOut past it.
    std::optional<Duration> idleTimeout;
};

// HTTP/1.1 over TCP, TLS or a Unix socket, one connection per request. Every status is an answer.
// Failures are URLError (see URLError.h); a cancelled caller gets Asio's operation_aborted.
// Requests run on the caller's executor; one client serves any number at once, from any thread.
class HttpClient {
public:
    struct Options {
        NetworkOptions network;
        Duration timeout = std::chrono::seconds(60);
        std::size_t maxResponseBytes = 64u << 20;
        // Refuse plain HTTP (appTransportSecurityRequiresSecureConnection, nothing sent) except over TCP
        // to a loopback host that hostAddresses does not redirect.
        bool requireTls = false;
    };

    explicit HttpClient(Options options);
    ~HttpClient();

    asio::awaitable<HttpResponse> send(HttpRequest request);
    // The same exchange with the body handed to `stream` as it arrives; the result's body stays empty.
    // The request's timeout bounds the whole exchange; the body is bounded only by its maxResponseBytes.
    asio::awaitable<HttpResponse> send(HttpRequest request, HttpBodyStream stream);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumorra::core
