#include "LoopbackSupport.h"

#include <future>

#include <boost/asio/post.hpp>
#include <openssl/ssl.h>

namespace lumorra::testing::detail {

LoopbackContext::LoopbackContext(asio::io_context* given)
    : own_(given ? nullptr : std::make_unique<asio::io_context>(1)), context_(given ? given : own_.get()) {}

LoopbackContext::~LoopbackContext() {
    if (thread_.joinable()) {
        guard_.reset();
        own_->stop();
        thread_.join();
    }
}

void LoopbackContext::start() {
    if (!own_) return;
    guard_.emplace(own_->get_executor());
    thread_ = std::thread([this] { own_->run(); });
}

void LoopbackContext::run(const std::function<void()>& f) {
    if (!thread_.joinable()) {
        f();
        return;
    }
    std::promise<void> done;
    asio::post(*own_, [&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

std::uint64_t ConnectionRegistry::add(std::function<void()> closer) {
    std::scoped_lock lock(mutex_);
    closers_.emplace(++next_, std::move(closer));
    return next_;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::scoped_lock lock(mutex_);
    closers_.erase(id);
}

void ConnectionRegistry::closeAll() {
    std::map<std::uint64_t, std::function<void()>> closers;
    {
        std::scoped_lock lock(mutex_);
        closers.swap(closers_);
    }
    for (auto& [id, close] : closers) close();
}

std::size_t ConnectionRegistry::opened() const {
    std::scoped_lock lock(mutex_);
    return static_cast<std::size_t>(next_);
}

asio::ip::tcp::acceptor listenOnLoopback(asio::io_context& context) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    asio::ip::tcp::acceptor acceptor(context, endpoint);
    return acceptor;
}

std::unique_ptr<asio::ssl::context> serverTlsContext(const std::optional<ServerTls>& tls) {
    if (!tls) return nullptr;
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->use_certificate_chain(asio::buffer(tls->certificateChainPem));
    ctx->use_private_key(asio::buffer(tls->privateKeyPem), asio::ssl::context::pem);
    return ctx;
}

RecordedRequest recordRequest(const boost::beast::http::request<boost::beast::http::string_body>& request,
                              const SSL* ssl) {
    RecordedRequest out;
    out.method = std::string(request.method_string());
    out.target = std::string(request.target());
    for (const auto& field : request) {
        out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    out.body = request.body();
    if (ssl != nullptr) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        if (name != nullptr) out.serverName = name;
    }
    return out;
}

std::string loopbackUrl(const char* scheme, const std::string& host, std::uint16_t port, std::string_view path) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + std::string(path);
}

}  // namespace lumorra::testing::detail
