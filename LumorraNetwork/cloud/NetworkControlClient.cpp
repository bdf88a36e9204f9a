/*
 * Talks to the network's control service over HTTP on behalf of one device. Public methods enter
 * the actor through onStrand, obtain a bearer token by signing a challenge or from the cache, send
 * the request and turn the JSON reply into typed results. Failed sends and statuses outside 200 to
 * 299 become NetworkCloudError values, and a 401 on a request with a token also empties the cache.
 * The token cache is the shared state, so code that touches it belongs inside onStrand.
 */
#include "LumorraNetwork/cloud/NetworkControlClient.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/LoopbackHost.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include <boost/url/url.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <utility>

namespace lumorra::network {

namespace {

using Bytes = std::vector<std::uint8_t>;

NetworkCloudError invalidResponse() { return NetworkCloudError::refused("invalid_response"); }

std::optional<nlohmann::json> objectOf(const Bytes& body) { return core::parseStrictJsonObject(body); }

std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// Any JSON number, its integer part (toward zero); none for another type or one beyond int64.
std::optional<std::int64_t> truncatedNumber(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number()) return std::nullopt;
    // For nlohmann::json an unsigned number also counts as an integer, so it is excluded here and
    // gets its own range check below.
    if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    // Truncation comes first, so 12.9 gives 12 and -12.9 gives -12. The range test must precede
    // the cast, which is undefined beyond int64; written as a negation, it also rejects NaN.
    const double value = std::trunc(member->get<double>());
    // 2^63 is the first double beyond int64.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The "error" and "retryAfterSeconds" of an error body; neither for a body that is no such object.
struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::int64_t> retryAfterSeconds;
};

ErrorBody errorBodyOf(const Bytes& body) {
    ErrorBody parsed;
    const std::optional<nlohmann::json> object = objectOf(body);
    if (!object) return parsed;
    parsed.error = textOf(*object, "error");
    const auto retry = object->find("retryAfterSeconds");
    // The delay is only a hint: a number the reader refuses leaves it unset, and the error code
    // read before it is still reported.
    if (retry != object->end() && retry->is_number()) {
        try {
            parsed.retryAfterSeconds = core::JsonReader(*retry).read<std::int64_t>();
        } catch (const core::JsonReadError&) {
        }
    }
    return parsed;
}

// The order of the tests decides the kind. Status 0 and 401 are settled without reading the body.
// A 404 means unsupported only with no error text or a generic one; with a specific code it
// becomes a refusal carrying that code. A 500 whose body has no error text is refused as
// "http_500".
NetworkCloudError errorFor(int status, const Bytes& body) {
    if (status == 0) return NetworkCloudError::transport();
    if (status == 401) return NetworkCloudError::unauthorized();
    ErrorBody parsed = errorBodyOf(body);
    if (status == 404 && (!parsed.error || *parsed.error == "not_found" || *parsed.error == "Not Found")) {
        return NetworkCloudError::unsupported();
    }
    if (status == 503 && parsed.error == "network_disabled") return NetworkCloudError::disabled();
    if (parsed.error) return NetworkCloudError::refused(std::move(*parsed.error), parsed.retryAfterSeconds);
    return NetworkCloudError::refused("http_" + std::to_string(status), parsed.retryAfterSeconds);
}

bool isPathCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Writes the high four bits, then the low four, in capitals: byte 0x2F becomes "%2F".
void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// The base as a URL; a bare "host[:port][/path]" names its host first.
std::optional<boost::urls::url> baseURL(std::string_view base) {
    auto parsed = core::parseURIReference(base);
    if (!parsed) return std::nullopt;
    boost::urls::url url = *parsed;
    // Without "//" the parser sees no host: in "host:8080" the part before the colon reads as a
    // scheme. Parsing again with "//" in front gives the host and port their places, but still no
    // scheme.
    if (!url.has_authority()) {
        const std::string authorityFirst = "//" + std::string(base);
        auto withAuthority = core::parseURIReference(authorityFirst);
        if (!withAuthority) return std::nullopt;
        url = *withAuthority;
    }
    if (url.host().empty()) return std::nullopt;
    return url;
}

// Joins with exactly one slash: a base path "/x/" and "/api/v1" give "/x/api/v1". Escapes already
// in the base path are kept, since it is read in encoded form; only the appended part is escaped
// here.
void appendPath(boost::urls::url& url, std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    std::string encoded(url.encoded_path());
    while (!encoded.empty() && encoded.back() == '/') encoded.pop_back();
    encoded += '/';
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isPathCharacter(byte)) encoded += c;
        else appendEscaped(encoded, byte);
    }
    url.set_encoded_path(encoded);
}

}  // namespace

NetworkControlClient::NetworkControlClient(std::string base, std::string deviceId,
                                           std::shared_ptr<const NetworkSigner> signer, std::shared_ptr<NetworkHTTP> http,
                                           core::asio::any_io_executor pool, core::Clock& clock)
    : core::Actor(std::move(pool)),
      base_(std::move(base)),
      deviceId_(std::move(deviceId)),
      signer_(std::move(signer)),
      http_(std::move(http)),
      clock_(clock) {}

// Makes a session id usable as one path segment. Letters, marks and numbers of any script, "-" and
// "_" stay as they are and the rest is escaped, so "a/b" becomes "a%2Fb" and adds no segment.
// Ill-formed UTF-8, for which U8_NEXT gives a negative value, yields no result; an empty id yields
// an empty string.
std::optional<std::string> NetworkControlClient::escapeSessionId(std::string_view sessionId) {
    std::string out;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(sessionId.size());
    // ICU offsets are 32-bit, so a longer id is turned away before the loop uses the narrowed
    // length.
    if (sessionId.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(sessionId.data(), offset, length, c);
        if (c < 0) return std::nullopt;
        const bool kept = c == '-' || c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        if (kept) {
            out.append(sessionId.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        } else {
            // Escapes each byte of the character, not its code point: "€" becomes "%E2%82%AC".
            for (std::int32_t i = start; i < offset; ++i) appendEscaped(out, static_cast<unsigned char>(sessionId[i]));
        }
    }
    return out;
}

std::optional<std::string> NetworkControlClient::endpointURL(std::string_view base, std::string_view path) {
    std::optional<boost::urls::url> url = baseURL(base);
    // A request URL needs a scheme, so a base that is a bare host gives none here, which call()
    // reports as a transport error.
    if (!url || !url->has_scheme()) return std::nullopt;
    appendPath(*url, path);
    return std::string(url->buffer());
}

// Integer division drops the fraction, so half a millisecond is added first: 1,499,999 ns gives 1
// and 1,500,000 ns gives 2. Times before the epoch mirror this with a subtraction.
std::int64_t NetworkControlClient::nowMs() const {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wall().time_since_epoch()).count();
    // Halves away from zero.
    return nanoseconds >= 0 ? (nanoseconds + 500'000) / 1'000'000 : (nanoseconds - 500'000) / 1'000'000;
}

// Returns the body for a status from 200 to 299 and throws the mapped error otherwise. It neither
// reads nor changes the token cache, so the token handshake can use it without a bearer.
core::asio::awaitable<std::vector<std::uint8_t>> NetworkControlClient::call(std::string method, std::string path,
                                                                           std::optional<std::string> bearer,
                                                                           std::optional<nlohmann::json> body) {
    std::optional<Bytes> json;
    if (body) {
        const std::string text = core::writeCanonicalJson(*body);
        json = Bytes(text.begin(), text.end());
    }
    std::optional<std::string> url = endpointURL(base_, path);
    if (!url) throw NetworkCloudError::transport();
    std::optional<NetworkHTTPResponse> response;
    bool failed = false;
    try {
        // The local copy keeps the transport alive while this coroutine is suspended in send.
        std::shared_ptr<NetworkHTTP> http = http_;
        response = co_await http->send(std::move(method), std::move(*url), std::move(bearer), std::move(json));
    } catch (const std::exception& error) {
        // A cancellation must pass through as itself; turned into a transport error, it would look
        // like an outage to the awaiting code.
        if (core::isCancellation(error)) throw;
        failed = true;
    }
    if (failed) throw NetworkCloudError::transport();
    if (response->status >= 200 && response->status <= 299) co_return std::move(response->body);
    throw errorFor(response->status, response->body);
}

// Sends a request with a current token. A 401 drops the cached token and is thrown on without a
// retry, so the next request starts a new handshake. Other errors leave the cache as it is.
core::asio::awaitable<std::vector<std::uint8_t>> NetworkControlClient::callWithToken(std::string method,
                                                                                    std::string path,
                                                                                    std::optional<nlohmann::json> body) {
    // Awaited outside the try block, so an unauthorized error from the handshake itself goes
    // straight to the caller.
    std::string token = co_await tokenHere();
    bool unauthorized = false;
    std::optional<Bytes> reply;
    try {
        reply = co_await call(std::move(method), std::move(path), std::move(token), std::move(body));
    } catch (const NetworkCloudError& error) {
        if (error.kind() != NetworkCloudFault::unauthorized) throw;
        unauthorized = true;
    }
    if (unauthorized) {
        cached_.reset();
        throw NetworkCloudError::unauthorized();
    }
    co_return std::move(*reply);
}

// Returns the cached token or runs the handshake: fetch a challenge, sign it, trade the signature
// for a token. It uses cached_ directly, so it must run inside onStrand, as its callers here do.
core::asio::awaitable<std::string> NetworkControlClient::tokenHere() {
    // A token with exactly the minimum lifetime left is still used; one with a millisecond less is
    // replaced, so a request does not start with a token about to expire.
    if (cached_ && cached_->expiresAt - nowMs() >= minimumTokenLifetimeMs) co_return cached_->token;

    nlohmann::json challengeBody{{"deviceId", deviceId_}, {"keyId", signer_->keyId()}};
    const Bytes challengeReply =
        co_await call("POST", "/api/v1/network/agent/challenge", std::nullopt, std::move(challengeBody));
    const std::optional<nlohmann::json> challenge = objectOf(challengeReply);
    if (!challenge) throw invalidResponse();
    const std::optional<std::string> challengeId = textOf(*challenge, "challengeId");
    const std::optional<std::string> challengeText = textOf(*challenge, "challenge");
    const std::optional<std::int64_t> challengeExpiry = truncatedNumber(*challenge, "expiresAt");
    if (!challengeId || !challengeText || !challengeExpiry) throw invalidResponse();

    // The signature covers the challenge's id, text and expiry as parsed above, so a fractional
    // expiry is signed by its integer part.
    const std::string signature =
        signer_->sign(NetworkIdentityProof::agentAuthMessage(*challengeId, *challengeText, *challengeExpiry));
    nlohmann::json tokenBody{{"challengeId", *challengeId}, {"signature", signature}};
    const Bytes tokenReply = co_await call("POST", "/api/v1/network/agent/token", std::nullopt, std::move(tokenBody));
    const std::optional<nlohmann::json> reply = objectOf(tokenReply);
    if (!reply) throw invalidResponse();
    std::optional<std::string> token = textOf(*reply, "token");
    const std::optional<std::int64_t> expiresAt = truncatedNumber(*reply, "expiresAt");
    if (!token || !token->starts_with(agentTokenPrefix) || !expiresAt) throw invalidResponse();
    // The cache is filled only after the reply has passed its checks, so a malformed one never
    // enters it. The token is copied because the next line moves it out.
    cached_ = CachedToken{*token, *expiresAt};
    co_return std::move(*token);
}

core::asio::awaitable<std::string> NetworkControlClient::token() {
    return onStrand([this]() -> core::asio::awaitable<std::string> { co_return co_await tokenHere(); });
}

// After this the next request runs the full handshake, however long the old token had left.
core::asio::awaitable<void> NetworkControlClient::invalidateToken() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        cached_.reset();
        co_return;
    });
}

core::asio::awaitable<std::vector<NetworkPeerInfo>> NetworkControlClient::directory() {
    return onStrand([this]() -> core::asio::awaitable<std::vector<NetworkPeerInfo>> {
        const Bytes reply = co_await callWithToken("GET", "/api/v1/network/devices", std::nullopt);
        const std::optional<nlohmann::json> object = objectOf(reply);
        if (!object) throw invalidResponse();
        std::vector<NetworkPeerInfo> devices;
        const auto list = object->find("devices");
        // A reply without a device array counts as an empty directory, while a body that is not an
        // object is an error. Single entries that cannot be read are skipped, so one bad device
        // does not hide the others.
        if (list == object->end() || !list->is_array()) co_return devices;
        for (const nlohmann::json& element : *list) {
            if (std::optional<NetworkPeerInfo> device = NetworkPeerInfo::fromJson(&element)) {
                devices.push_back(std::move(*device));
            }
        }
        co_return devices;
    });
}

core::asio::awaitable<NetworkSessionGrant> NetworkControlClient::createSession(std::string target) {
    return onStrand([this, target = std::move(target)]() -> core::asio::awaitable<NetworkSessionGrant> {
        // The one-element braces make the array ["device"]. The empty array is asked for by name,
        // because empty braces would not produce one.
        nlohmann::json body{{"targetDeviceId", target}, {"services", {"device"}}, {"via", nlohmann::json::array()}};
        const Bytes reply = co_await callWithToken("POST", "/api/v1/network/sessions", std::move(body));
        const std::optional<nlohmann::json> object = objectOf(reply);
        if (!object) throw invalidResponse();
        std::optional<std::string> sessionId = textOf(*object, "sessionId");
        const auto targetMember = object->find("target");
        std::optional<NetworkPeerInfo> peer =
            targetMember == object->end() ? std::nullopt : NetworkPeerInfo::fromJson(&*targetMember, target);
        // The session id and the peer are required; a missing server list is not an error and
        // gives an empty one.
        if (!sessionId || !peer) throw invalidResponse();
        const auto servers = object->find("iceServers");
        co_return NetworkSessionGrant{
            std::move(*sessionId),
            NetworkAgentFrameCodec::iceServers(servers == object->end() ? nullptr : &*servers),
            std::move(*peer),
        };
    });
}

core::asio::awaitable<std::vector<protocol::RemoteICEServer>> NetworkControlClient::relay(std::string sessionId) {
    return onStrand([this, sessionId = std::move(sessionId)]()
                        -> core::asio::awaitable<std::vector<protocol::RemoteICEServer>> {
        // The id is checked before a token is fetched, so an id with broken UTF-8 is refused
        // without any network traffic.
        const std::optional<std::string> escaped = escapeSessionId(sessionId);
        if (!escaped) throw NetworkCloudError::refused("invalid_session");
        std::string path = "/api/v1/network/sessions/" + *escaped + "/relay";
        // The empty object is sent as the body "{}"; passing no value instead would send a request
        // with neither body nor content type.
        const Bytes reply = co_await callWithToken("POST", std::move(path), nlohmann::json::object());
        const std::optional<nlohmann::json> object = objectOf(reply);
        if (!object) throw invalidResponse();
        const auto servers = object->find("iceServers");
        co_return NetworkAgentFrameCodec::iceServers(servers == object->end() ? nullptr : &*servers);
    });
}

// Only prepares the WebSocket request, token included; opening the socket is left to the caller.
// The token is read once here, so a later connection attempt should ask for a new request.
core::asio::awaitable<core::WebSocketRequest> NetworkControlClient::agentSocketRequest() {
    return onStrand([this]() -> core::asio::awaitable<core::WebSocketRequest> {
        const std::string token = co_await tokenHere();
        std::optional<boost::urls::url> url = baseURL(base_);
        if (!url) throw NetworkCloudError::transport();
        appendPath(*url, "api/v1/network/agent");
        // The bearer travels in clear only to this machine.
        const bool plain = url->has_scheme() && url->scheme() == "http" && core::isLoopbackHost(url->host());
        // Only an http base on a loopback host gives ws; an http base on another host is raised to
        // wss, as https is. Host, port and path stay unchanged.
        url->set_scheme(plain ? "ws" : "wss");
        core::WebSocketRequest request;
        request.url = std::string(url->buffer());
        request.headers = {{"Authorization", "Bearer " + token}};
        request.timeout = socketTimeout;
        co_return request;
    });
}

}  // namespace lumorra::network
