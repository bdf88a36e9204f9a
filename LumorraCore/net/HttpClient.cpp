/*
 * Sends one HTTP/1.1 request per connection and returns the response, either collected whole or
 * handed on piece by piece. Both send overloads enter run, which checks the URL and the TLS rule
 * and puts exchange under the overall time limit. exchange opens the connection, and writeAndRead
 * writes the request and picks the reader. These coroutines share one Exchange record, from which
 * run takes the response and the time-out handling learns whether the request may have left.
 */
#include "LumorraCore/net/HttpClient.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/url.hpp>

#include "LumorraCore/net/LoopbackHost.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/net/UrlParse.h"
#include "net/Connector.h"
#include "net/UrlTarget.h"

namespace lumorra::core {

bool HttpResponse::isRedirect() const noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> HttpResponse::redirectTarget(std::string_view requested) const {
    const auto location = header("Location");
    if (!location) return std::nullopt;
    const auto base = parseAbsoluteURI(requested);
    const auto reference = parseURIReference(*location);
    if (!base || !reference) return std::nullopt;
    boost::urls::url target;
    if (!boost::urls::resolve(*base, *reference, target)) return std::nullopt;
    return std::string(target.buffer());
}
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

using Request = http::request<http::string_body>;
using Parser = http::response_parser<http::vector_body<std::uint8_t>>;
using StreamParser = http::response_parser<http::buffer_body>;

// Bounds the response head alone; the body has its own cap.
constexpr std::size_t kHeaderLimit = 64 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The unsigned parameters matter: std::tolower is undefined for the negative values that a
    // plain char above 0x7F can have.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// What one exchange has done so far; read by the caller after a time-out.
struct Exchange {
    bool started = false;  // a byte of the request may have left
    HttpResponse response;
};

Request buildRequest(const HttpRequest& in, const UrlTarget& target) {
    Request req;
    // Set as text, so that methods Beast has no verb for can be sent too.
    req.method_string(in.method);
    req.target(target.target);
    req.version(11);
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    for (const auto& [name, value] : in.headers) req.insert(name, value);
    if (req.find(http::field::host) == req.end()) req.set(http::field::host, target.hostHeader);
    req.body().assign(in.body.begin(), in.body.end());
    // prepare_payload derives the length header from the body, so an empty POST still says
    // Content-Length: 0, while a GET without a body gets no such header.
    if (!in.body.empty() || in.method == "POST" || in.method == "PUT" || in.method == "PATCH") {
        req.prepare_payload();
    }
    return req;
}

template <class Fields>
void recordHead(const http::response_header<Fields>& message, HttpResponse& response) {
    response.status = static_cast<int>(message.result_int());
    response.reason = std::string(message.reason());
    // Repeated fields, such as two Set-Cookie lines, stay separate entries; headerValue returns
    // the first.
    for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
}

template <class Stream>
asio::awaitable<void> readWhole(Stream& stream, const Request& req, std::size_t cap, Exchange& x) {
    boost::beast::flat_buffer buffer;
    Parser parser;
    parser.body_limit(cap);
    parser.header_limit(kHeaderLimit);
    // An answer to HEAD may announce a Content-Length but has no body; without skip the parser
    // would wait for bytes that never come.
    if (req.method() == http::verb::head) parser.skip(true);
    error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (isAborted(ec)) throw boost::system::system_error(ec);
    // The request has been written by now, so an error here must not be marked never-sent.
    if (ec) throw transferError(ec, false);

    auto& message = parser.get();
    recordHead(message.base(), x.response);
    x.response.body = std::move(message.body());
}

// Reads the head, or what has come of the body (at most the parser's buffer).
template <class Stream>
asio::awaitable<void> readStep(Stream& stream, boost::beast::flat_buffer& buffer, StreamParser& parser, bool head) {
    error_code ec;
    if (head) {
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    } else {
        // What has arrived, not a full buffer: a streamed answer is handed on as it comes.
        co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    // need_buffer only says that the caller's piece is full while more body follows, so it is not
    // a failure.
    if (ec == http::error::need_buffer) ec = {};
    if (isAborted(ec)) throw boost::system::system_error(ec);
    if (ec) throw transferError(ec, false);
}

template <class Stream>
asio::awaitable<void> readStreamed(Stream& stream, const Request& req, std::optional<std::size_t> cap,
                                   HttpBodyStream& sink, Connector& connector, Exchange& x) {
    boost::beast::flat_buffer buffer;
    StreamParser parser;
    if (cap) {
        parser.body_limit(*cap);
    } else {
        // Beast applies a default body limit unless it is lifted explicitly.
        parser.body_limit(boost::none);
    }
    parser.header_limit(kHeaderLimit);
    if (req.method() == http::verb::head) parser.skip(true);
    // Each read gets a fresh idle limit: with 30 seconds allowed and data every 20, the stream
    // goes on, though the overall limit set in run still applies.
    auto step = [&](bool head) -> asio::awaitable<void> {
        auto read = readStep(stream, buffer, parser, head);
        if (!sink.idleTimeout) {
            co_await std::move(read);
        } else {
            co_await connector.within(std::move(read), *sink.idleTimeout, x.started, "no data in time");
        }
    };

    auto head = step(true);
    co_await std::move(head);
    recordHead(parser.get().base(), x.response);
    if (sink.head) sink.head(x.response);
    std::vector<std::uint8_t> piece(16 * 1024);
    while (!parser.is_done()) {
        // The parser moves the pointer and lowers the size as it fills the piece, so both are set
        // again before each read.
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        auto more = step(false);
        co_await std::move(more);
        // size now holds the room left: 16384 offered and 15000 left means 1384 bytes came. A read
        // may bring none, for instance only chunk framing, and then the sink is not called.
        const std::size_t got = piece.size() - parser.get().body().size;
        if (got > 0 && sink.body) sink.body(std::span<const std::uint8_t>(piece.data(), got));
    }
}

template <class Stream>
asio::awaitable<void> writeAndRead(Stream& stream, const Request& req, std::size_t cap,
                                   std::optional<std::size_t> streamCap, HttpBodyStream* sink, Connector& connector,
                                   Exchange& x) {
    error_code ec;
    // Set before the write, because a write that fails or times out midway may already have
    // delivered bytes to the server.
    x.started = true;
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (isAborted(ec)) throw boost::system::system_error(ec);
    if (ec) throw transferError(ec, false);
    if (sink) {
        co_await readStreamed(stream, req, streamCap, *sink, connector, x);
    } else {
        co_await readWhole(stream, req, cap, x);
    }
}

}  // namespace

std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpClient::Impl {
    explicit Impl(Options o) : options(std::move(o)), connector(options.network) {}

    // request and target live in this coroutine's frame, as the references passed on below need;
    // sink and x belong to the caller and must outlive it.
    asio::awaitable<void> exchange(HttpRequest request, UrlTarget target, HttpBodyStream* sink, Exchange& x) {
        Request req = buildRequest(request, target);
        std::size_t cap = request.maxResponseBytes.value_or(options.maxResponseBytes);
        // The client-wide default bounds only a collected body; a streamed one is limited just
        // when the request itself names a limit.
        const std::optional<std::size_t> streamCap = request.maxResponseBytes;
        // The path replaces the URL's host and port as the place to connect to; the URL still
        // supplies the request target and the default Host header.
        if (!request.unixSocketPath.empty()) {
            auto socket = co_await connector.connectUnix(request.unixSocketPath);
            co_await writeAndRead(socket, req, cap, streamCap, sink, connector, x);
        } else if (!target.secure) {
            auto socket = co_await connector.connect(target.host, target.port);
            co_await writeAndRead(socket, req, cap, streamCap, sink, connector, x);
        } else {
            TlsStream stream(co_await connector.connect(target.host, target.port), connector.tlsContext());
            co_await connector.handshake(stream, target.host);
            co_await writeAndRead(stream, req, cap, streamCap, sink, connector, x);
        }
    }

    static asio::awaitable<HttpResponse> run(std::shared_ptr<Impl> impl, HttpRequest request, HttpBodyStream* sink);

    // Must stay declared before connector, whose initialiser reads options.network.
    Options options;
    Connector connector;
};

HttpClient::HttpClient(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

// Handing over the shared pointer keeps Impl alive until the run ends, even if the HttpClient is
// destroyed first.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
    return Impl::run(impl_, std::move(request), nullptr);
}

// A coroutine of its own, so that stream stays in its frame while run works with the pointer to
// it.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request, HttpBodyStream stream) {
    auto run = Impl::run(impl_, std::move(request), &stream);
    co_return co_await std::move(run);
}

asio::awaitable<HttpResponse> HttpClient::Impl::run(std::shared_ptr<Impl> impl, HttpRequest request,
                                                    HttpBodyStream* sink) {
    UrlTarget target = parseUrlTarget(request.url, {"http", "https"});
    if (!request.unixSocketPath.empty() && target.secure) {
        throw URLError(URLErrorCode::unsupportedURL, "TLS over a Unix socket");
    }
    if (impl->options.requireTls && !target.secure) {
        // An override could send "localhost" to another machine, so an overridden name does not
        // count as loopback, and neither does a Unix-socket request.
        const bool loopback = request.unixSocketPath.empty() && isLoopbackHost(target.host) &&
                              !impl->options.network.hostAddresses.contains(target.host);
        if (!loopback) {
            throw URLError(URLErrorCode::appTransportSecurityRequiresSecureConnection,
                           "plain HTTP refused: " + request.url, true);
        }
    }
    // Read before request is moved into the exchange.
    auto timeout = request.timeout.value_or(impl->options.timeout);
    Exchange x;
    auto exchange = impl->exchange(std::move(request), std::move(target), sink, x);
    co_await impl->connector.within(std::move(exchange), timeout, x.started, "no answer in time");
    co_return std::move(x.response);
}

}  // namespace lumorra::core
