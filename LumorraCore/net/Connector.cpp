/*
 * Opens TCP, Unix-socket and TLS connections and turns their failures into URLError values. A TLS
 * connection takes connect first, then handshake on the same stream. The handshake parks a
 * Verification record in the SSL object, OpenSSL calls verifyChain during the exchange, and the
 * record then tells handshake why a chain was refused. Aborted operations leave as system_error
 * instead, so that callers can tell a cancellation from a network failure. Once a connection is
 * up, transferError does the mapping.
 */
#include "net/Connector.h"

#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace lumorra::core {
namespace {

using boost::system::error_code;
using tcp = asio::ip::tcp;

// Per-handshake bookkeeping, reached from the verify callback through the SSL object's ex-data.
struct Verification {
    // Borrowed from the Connector's options, so the Connector must outlive the handshake.
    const TlsTrust* trust = nullptr;
    std::string host;
    // Set once verifyChain has reached a verdict; while it is false, a failed handshake had
    // another cause than the certificate.
    bool decided = false;
    bool accepted = false;
    bool hostMatches = false;
    // OpenSSL's own verdict and error, kept apart from accepted because the hook may overrule
    // them.
    bool systemTrusted = false;
    int systemError = X509_V_OK;
    bool hookRefused = false;
};

// The static registers the ex-data slot once per process, so the handshake and the callback use
// the same index.
int verificationIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool isIpLiteral(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Keeps the two lists parallel: a certificate that cannot be encoded adds to neither, and one
// whose public key cannot be encoded adds an empty hash.
void appendCertificate(PresentedChain& chain, X509* cert) {
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) return;
    std::vector<std::uint8_t> der(static_cast<std::size_t>(n));
    unsigned char* p = der.data();
    // i2d_X509 advances the pointer it is given, hence the separate p.
    i2d_X509(cert, &p);
    chain.certificates.push_back(std::move(der));

    std::string spkiHash;
    unsigned char* spki = nullptr;
    // Given a null pointer, OpenSSL allocates the output itself, so it has to be released with
    // OPENSSL_free, which also accepts null after a failure.
    int spkiSize = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
    if (spkiSize > 0) spkiHash = hexEncode(Sha256::hash({spki, static_cast<std::size_t>(spkiSize)}));
    OPENSSL_free(spki);
    chain.spkiSha256.push_back(std::move(spkiHash));
}

PresentedChain presentedChain(X509_STORE_CTX* ctx, const Verification& v) {
    PresentedChain chain;
    chain.host = v.host;
    chain.systemTrusted = v.systemTrusted;
    if (!v.systemTrusted) chain.systemError = X509_verify_cert_error_string(v.systemError);
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    // Only a chain that verified is reported as OpenSSL built it. Otherwise the hook gets the leaf
    // followed by what the server sent.
    STACK_OF(X509)* built = v.systemTrusted ? X509_STORE_CTX_get0_chain(ctx) : nullptr;
    if (built != nullptr) {
        for (int i = 0; i < sk_X509_num(built); ++i) appendCertificate(chain, sk_X509_value(built, i));
        return chain;
    }
    if (leaf != nullptr) appendCertificate(chain, leaf);
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        X509* cert = sk_X509_value(sent, i);
        // The server's list can hold the leaf again, which is already the first entry.
        if (leaf == nullptr || X509_cmp(cert, leaf) != 0) appendCertificate(chain, cert);
    }
    return chain;
}

// The one place that decides about a server's chain: the system verdict first, then the hook.
int verifyChain(X509_STORE_CTX* ctx, void*) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* v = ssl ? static_cast<Verification*>(SSL_get_ex_data(ssl, verificationIndex())) : nullptr;
    if (v == nullptr) return 0;
    // The hook may throw, and an exception must not unwind through OpenSSL's C frames, so it
    // becomes a refusal.
    try {
        v->systemTrusted = X509_verify_cert(ctx) == 1;
        v->systemError = X509_STORE_CTX_get_error(ctx);
        X509* leaf = X509_STORE_CTX_get0_cert(ctx);
        // The name is checked apart from the chain, so a hook that accepts an unknown root still
        // cannot accept a certificate made for another host.
        v->hostMatches = leaf != nullptr &&
                         (isIpLiteral(v->host) ? X509_check_ip_asc(leaf, v->host.c_str(), 0) == 1
                                               : X509_check_host(leaf, v->host.data(), v->host.size(), 0, nullptr) == 1);
        bool decision = v->systemTrusted;
        if (v->trust->hook) {
            // The hook's answer replaces the system verdict in both directions: it can accept a
            // chain that failed or refuse one that passed.
            decision = v->trust->hook(presentedChain(ctx, *v));
            v->hookRefused = !decision;
        }
        v->accepted = decision && v->hostMatches;
    } catch (...) {
        v->accepted = false;
        v->hookRefused = true;
    }
    v->decided = true;
    // X509_verify_cert may have left an error behind although the hook accepted, so the stored
    // result is made to agree with the return value.
    X509_STORE_CTX_set_error(ctx, v->accepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return v->accepted ? 1 : 0;
}

// Expects a refused chain. The name comes first because a mismatch also makes the system check
// fail, which would hide the real cause. With a matching name and a trusted chain, only the hook
// can have refused. An untrusted chain that the hook refused as well is reported with OpenSSL's
// reason.
URLError refusal(const Verification& v) {
    if (!v.hostMatches) {
        return URLError(URLErrorCode::serverCertificateUntrusted, "certificate does not match " + v.host, true);
    }
    if (v.systemTrusted) {
        return URLError(URLErrorCode::serverCertificateUntrusted, "refused by the trust policy", true);
    }
    std::string reason = X509_verify_cert_error_string(v.systemError);
    switch (v.systemError) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return URLError(URLErrorCode::serverCertificateHasBadDate, reason, true);
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return URLError(URLErrorCode::serverCertificateNotYetValid, reason, true);
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            return URLError(URLErrorCode::serverCertificateHasUnknownRoot, reason, true);
        default:
            return URLError(URLErrorCode::serverCertificateUntrusted, reason, true);
    }
}

// Private marker for the deadline, so within can tell its own time-out from an error thrown by op.
struct TimeRanOut {};

[[noreturn]] void rethrowAborted(const error_code& ec) { throw boost::system::system_error(ec); }

}  // namespace

bool isAborted(const error_code& ec) { return ec == asio::error::operation_aborted; }

Connector::Connector(const NetworkOptions& options)
    : options_(options), tls_(std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client)) {
    SSL_CTX* ctx = tls_->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Extra anchors join the system ones, or stand alone when systemAnchors is false.
    if (options_.trust.systemAnchors) tls_->set_default_verify_paths();
    for (const auto& pem : options_.trust.extraAnchorsPem) {
        tls_->add_certificate_authority(asio::buffer(pem));
    }
    // The callback replaces OpenSSL's whole chain check, which is why verifyChain calls
    // X509_verify_cert itself; verify_peer makes its refusal end the handshake.
    tls_->set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_cert_verify_callback(ctx, verifyChain, nullptr);
}

Connector::~Connector() = default;

asio::ssl::context& Connector::tlsContext() { return *tls_; }

asio::awaitable<tcp::socket> Connector::connect(const std::string& host, const std::string& port) {
    auto executor = co_await asio::this_coro::executor;
    auto overridden = options_.hostAddresses.find(host);
    // An override changes only the address that is dialled; error texts keep the original host.
    // The reference points into the options or at the host parameter, so the caller must keep host
    // alive until the coroutine ends.
    const std::string& address = overridden != options_.hostAddresses.end() ? overridden->second : host;

    tcp::resolver resolver(executor);
    error_code ec;
    auto flags = isIpLiteral(address) ? tcp::resolver::numeric_host : tcp::resolver::flags();
    // The resolver ignores cancellation slots; a time-out or a cancelled caller must not wait for a
    // lookup that hangs, so the coroutine's slot cancels it by hand while it runs.
    auto slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) slot.assign([&resolver](asio::cancellation_type) { resolver.cancel(); });
    auto endpoints = co_await resolver.async_resolve(address, port, flags | tcp::resolver::numeric_service,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    // The handler refers to the local resolver and must not stay in the slot after the lookup.
    if (slot.is_connected()) slot.clear();
    if (isAborted(ec)) rethrowAborted(ec);
    if (ec) {
        bool notFound = ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again;
        throw URLError(notFound ? URLErrorCode::cannotFindHost : URLErrorCode::dnsLookupFailed,
                       host + ": " + ec.message(), true);
    }

    tcp::socket socket(executor);
    // Tries the resolved endpoints in turn; if none connects, ec holds the error of the last
    // attempt, and that one picks the code below.
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (isAborted(ec)) rethrowAborted(ec);
    if (ec) {
        auto code = ec == asio::error::network_unreachable ? URLErrorCode::notConnectedToInternet
                                                           : URLErrorCode::cannotConnectToHost;
        throw URLError(code, host + ":" + port + ": " + ec.message(), true);
    }
    // Switches off Nagle's delay for small writes. The overload with ec does not throw, so a
    // failure here does not end a working connection.
    socket.set_option(tcp::no_delay(true), ec);
    co_return socket;
}

asio::awaitable<asio::local::stream_protocol::socket> Connector::connectUnix(const std::string& path) {
    asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
    error_code ec;
    co_await socket.async_connect(asio::local::stream_protocol::endpoint(path),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (isAborted(ec)) rethrowAborted(ec);
    if (ec) throw URLError(URLErrorCode::cannotConnectToHost, path + ": " + ec.message(), true);
    co_return socket;
}

asio::awaitable<void> Connector::handshake(TlsStream& stream, const std::string& host) {
    SSL* ssl = stream.native_handle();
    Verification verification;
    verification.trust = &options_.trust;
    verification.host = host;
    // The callback works on this local through a raw pointer, so the slot is cleared as soon as
    // the handshake is over.
    SSL_set_ex_data(ssl, verificationIndex(), &verification);
    // SNI carries DNS names only, so for an IP literal just the address to verify is set.
    if (!isIpLiteral(host)) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
    error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    SSL_set_ex_data(ssl, verificationIndex(), nullptr);
    if (isAborted(ec)) rethrowAborted(ec);
    if (!ec) co_return;
    if (verification.decided && !verification.accepted) throw refusal(verification);
    throw URLError(URLErrorCode::secureConnectionFailed, host + ": " + ec.message(), true);
}

// started is a reference because op may set it while it runs; its value counts at the moment the
// time runs out, not at the call.
asio::awaitable<void> Connector::within(asio::awaitable<void> op, Duration limit, const bool& started,
                                        const char* what) {
    try {
        auto timed = withTimeout(std::move(op), limit, clock(), std::make_exception_ptr(TimeRanOut{}));
        co_await std::move(timed);
    } catch (const TimeRanOut&) {
        throw URLError(URLErrorCode::timedOut, what, !started);
    }
}

// The order of the tests matters: body_limit, end_of_stream and partial_message belong to the HTTP
// parser's category too, so they are picked out before the category test would turn them into
// cannotParseResponse. The WebSocket codes closed and message_too_big likewise precede their
// category.
URLError transferError(const error_code& ec, bool neverSent) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    std::string detail = ec.message();
    if (ec == http::error::body_limit || ec == websocket::error::message_too_big ||
        ec == websocket::error::buffer_overflow) {
        return URLError(URLErrorCode::dataLengthExceedsMaximum, detail, neverSent);
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
        ec == asio::error::connection_aborted || ec == asio::ssl::error::stream_truncated ||
        ec == websocket::error::closed) {
        return URLError(URLErrorCode::networkConnectionLost, detail, neverSent);
    }
    if (ec.category() == error_code(http::error::end_of_stream).category() ||  // the HTTP parser's
        ec == http::error::header_limit) {
        return URLError(URLErrorCode::cannotParseResponse, detail, neverSent);
    }
    if (ec.category() == error_code(websocket::error::closed).category()) {
        return URLError(URLErrorCode::badServerResponse, detail, neverSent);
    }
    // What is left, such as other socket or TLS errors, counts as a lost connection.
    return URLError(URLErrorCode::networkConnectionLost, detail, neverSent);
}

}  // namespace lumorra::core
