#pragma once

// Pieces both loopback servers share: where they run, how they accept, TLS, and shutdown.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/types.h>

#include "LumorraCore/testing/LoopbackCommon.h"

namespace lumorra::testing::detail {

namespace asio = boost::asio;

// A thread of the server's own with its own io_context, or a context the test drives.
class LoopbackContext {
public:
    explicit LoopbackContext(asio::io_context* given);
    ~LoopbackContext();  // stops and joins the own thread

    asio::io_context& context() { return *context_; }
    void start();  // starts the own thread (no-op for a given context)
    // Runs `f` on the server's context and waits for it when the server has its own thread (so
    // the test may call from its thread while the server runs); runs it inline otherwise.
    void run(const std::function<void()>& f);
    bool ownThread() const { return own_ != nullptr; }

private:
    std::unique_ptr<asio::io_context> own_;
    asio::io_context* context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
};

// Closers of every open connection, so a server torn down on a driven context leaves nothing open.
class ConnectionRegistry {
public:
    std::uint64_t add(std::function<void()> closer);
    void remove(std::uint64_t id);
    void closeAll();
    std::size_t opened() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> closers_;
    std::uint64_t next_ = 0;
};

asio::ip::tcp::acceptor listenOnLoopback(asio::io_context& context);
std::unique_ptr<asio::ssl::context> serverTlsContext(const std::optional<ServerTls>& tls);
// `ssl` (may be null) gives the TLS server name the client sent.
RecordedRequest recordRequest(const boost::beast::http::request<boost::beast::http::string_body>& request,
                              const SSL* ssl);
std::string loopbackUrl(const char* scheme, const std::string& host, std::uint16_t port, std::string_view path);

}  // namespace lumorra::testing::detail
