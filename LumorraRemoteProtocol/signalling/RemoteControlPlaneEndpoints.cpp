/*
 * Chooses the control-plane base URL for requests and moves to another one when it fails. Outcomes
 * come in through the record functions, are sorted into not sent, maybe sent or ignored, and feed
 * a rotation guarded by a mutex, from which baseURL() reads the current choice. data() sends a
 * request, records the outcome and repeats it at most once, on a different endpoint. The
 * process-wide instance is made once, from the production list or from a loopback override,
 * whichever is asked for first.
 */
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <boost/url/parse.hpp>

#include "LumorraCore/text/Text.h"

#include "signalling/EndpointUrl.h"

namespace lumorra::protocol {

namespace {

// The production control-plane base URLs ("https", no path); kept here and nowhere else.
constexpr std::string_view kPrimaryURL = "https://api.lumorra.example";
constexpr std::string_view kBackupURL = "https://api-backup.lumorra.example";

// Stops the process when a built-in URL is not https or has no host. Code below relies on this
// when it reads the host of primaryURL() without a check.
std::string checkedBaseURL(std::string_view text) {
    auto address = detail::endpointAddress(text);
    if (!address || !address->host || detail::urlScheme(text) != "https") {
        detail::endpointPreconditionFailed("a production base URL is not an https URL with a host");
    }
    return std::string(text);
}

void writeToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

std::string_view RemoteEndpointError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::overrideNotHTTPS: return "overrideNotHTTPS";
    }
    return "unknown";
}

const std::string& RemoteControlPlaneEndpoints::primaryURL() {
    // A function-local static is built and checked once, on the first call, even when several
    // threads arrive together.
    static const std::string url = checkedBaseURL(kPrimaryURL);
    return url;
}

const std::string& RemoteControlPlaneEndpoints::backupURL() {
    static const std::string url = checkedBaseURL(kBackupURL);
    return url;
}

const std::vector<std::string>& RemoteControlPlaneEndpoints::production() {
    static const std::vector<std::string> list{primaryURL(), backupURL()};
    return list;
}

namespace {

// Never destroyed: clients may still use it while static objects go away at exit.
std::once_flag sharedMade;
// Written only inside the call_once on sharedMade and read only after it, so it needs no lock.
const std::shared_ptr<RemoteControlPlaneEndpoints>* sharedInstance = nullptr;

void makeShared(std::vector<std::string> endpoints) {
    sharedInstance = new std::shared_ptr<RemoteControlPlaneEndpoints>(
        std::make_shared<RemoteControlPlaneEndpoints>(std::move(endpoints), core::systemClock()));
}

}  // namespace

const std::shared_ptr<RemoteControlPlaneEndpoints>& RemoteControlPlaneEndpoints::shared() {
    std::call_once(sharedMade, [] { makeShared(production()); });
    return *sharedInstance;
}

bool RemoteControlPlaneEndpoints::isLoopbackOverride(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->has_userinfo()) return false;
    // Boost.URL 1.81 reads "http://127.0.0.1.example.test" as 127.0.0.1 with the path ".example.test".
    const auto path = parsed->encoded_path();
    if (!path.empty() && path.front() != '/') return false;
    const std::string scheme = core::asciiLowercased(parsed->scheme());
    if (scheme != "http" && scheme != "https") return false;
    const std::string host = parsed->host_address();
    return host == "127.0.0.1" || host == "::1" || core::asciiLowercased(host) == "localhost";
}

// Works only before the first call of shared(), since both use the same once flag. Later, or on a
// second call, the lambda does not run and the result is false. A URL that is not loopback returns
// before the flag is touched, so shared() can still make the production instance.
bool RemoteControlPlaneEndpoints::installLoopbackOverride(const std::string& url) {
    if (!isLoopbackOverride(url)) return false;
    bool installed = false;
    std::call_once(sharedMade, [&] {
        makeShared({url});
        installed = true;
    });
    return installed;
}

// The clock is kept by address and has to outlive this object. An empty sink is replaced, so log_
// can be called without a check.
RemoteControlPlaneEndpoints::RemoteControlPlaneEndpoints(std::vector<std::string> endpoints, core::Clock& clock,
                                                         LogSink log)
    : clock_(&clock), log_(log ? std::move(log) : LogSink(writeToStandardError)), rotation_(std::move(endpoints)) {}

std::shared_ptr<RemoteControlPlaneEndpoints> RemoteControlPlaneEndpoints::resolving(
    const std::optional<std::string>& overrideURL) {
    if (!overrideURL) return shared();
    auto address = detail::endpointAddress(*overrideURL);
    // An override that does not parse or has no host is treated like a missing one and raises no
    // error.
    if (!address || !address->host) return shared();
    // Credentials travel to this URL and WebSocket URLs are derived from it: only TLS will do.
    if (detail::urlScheme(*overrideURL) != "https") {
        throw RemoteEndpointError(RemoteEndpointFault::overrideNotHTTPS,
                                  "the control-plane override must be an https URL: " + *overrideURL);
    }
    // An override that names the primary host joins the shared instance and its rotation. Another
    // host gets an instance of its own with a single endpoint.
    if (address->host == detail::endpointAddress(primaryURL())->host) return shared();
    return std::make_shared<RemoteControlPlaneEndpoints>(std::vector<std::string>{*overrideURL}, core::systemClock());
}

// Seconds of uptime. Every time given to the rotation comes from here, so that the values can be
// compared with each other.
double RemoteControlPlaneEndpoints::now() const {
    return std::chrono::duration<double>(clock_->uptime().time_since_epoch()).count();
}

// To be asked again for new work instead of being stored, because the answer can change with
// recorded failures.
std::string RemoteControlPlaneEndpoints::baseURL() {
    double t = now();
    std::scoped_lock lock(mutex_);
    return rotation_.current(t);
}

std::vector<std::string> RemoteControlPlaneEndpoints::endpoints() const {
    std::scoped_lock lock(mutex_);
    return rotation_.endpoints();
}

// Sorts by whether the request can have reached the server. Lookup, connection and TLS setup fail
// before it is sent; a timeout or a bad response may come after the server has acted on it. Codes
// not listed leave the rotation alone.
RemoteEndpointFailureKind RemoteControlPlaneEndpoints::classify(core::URLErrorCode code) {
    using C = core::URLErrorCode;
    switch (code) {
        case C::cannotFindHost:
        case C::dnsLookupFailed:
        case C::cannotConnectToHost:
        case C::secureConnectionFailed:
        case C::serverCertificateHasBadDate:
        case C::serverCertificateUntrusted:
        case C::serverCertificateHasUnknownRoot:
        case C::serverCertificateNotYetValid:
        case C::clientCertificateRejected:
        case C::clientCertificateRequired:
        case C::appTransportSecurityRequiresSecureConnection:
            return RemoteEndpointFailureKind::notSent;
        case C::timedOut:
        case C::badServerResponse:
            return RemoteEndpointFailureKind::maybeSent;
        default:
            return RemoteEndpointFailureKind::ignored;
    }
}

// A null pointer or an error that is not a URLError says nothing about the endpoint and is
// ignored.
RemoteEndpointFailureKind RemoteControlPlaneEndpoints::classify(const std::exception_ptr& error) {
    if (!error) return RemoteEndpointFailureKind::ignored;
    try {
        std::rethrow_exception(error);
    } catch (const core::URLError& e) {
        return classify(e.urlCode());
    } catch (...) {
        return RemoteEndpointFailureKind::ignored;
    }
}

// classify() calls these codes notSent, so record() and data() ask here as well. Without that, a
// refused server certificate would move the rotation and send the request to another endpoint.
bool RemoteControlPlaneEndpoints::isTrustRefusal(core::URLErrorCode code) {
    using C = core::URLErrorCode;
    return code == C::serverCertificateHasBadDate || code == C::serverCertificateUntrusted ||
           code == C::serverCertificateHasUnknownRoot || code == C::serverCertificateNotYetValid;
}

bool RemoteControlPlaneEndpoints::isTrustRefusal(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const core::URLError& e) {
        return isTrustRefusal(e.urlCode());
    } catch (...) {
        return false;
    }
}

// Both ends are included: 520 and 530 count as endpoint failures, 519 and 531 do not.
RemoteEndpointFailureKind RemoteControlPlaneEndpoints::classifyStatus(int status) {
    return status >= 520 && status <= 530 ? RemoteEndpointFailureKind::maybeSent : RemoteEndpointFailureKind::ignored;
}

void RemoteControlPlaneEndpoints::recordSuccess(const std::optional<std::string>& url) {
    if (!url) return;
    double t = now();
    std::scoped_lock lock(mutex_);
    rotation_.recordSuccess(*url, t);
}

void RemoteControlPlaneEndpoints::recordKind(RemoteEndpointFailureKind kind, const std::optional<std::string>& url) {
    if (kind == RemoteEndpointFailureKind::ignored || !url) return;
    double t = now();
    bool rotated = false;
    {
        std::scoped_lock lock(mutex_);
        rotated = rotation_.recordFailure(kind, *url, t);
    }
    // Logged after the lock is released, because the sink is supplied from outside and may call
    // back into this object.
    if (rotated) {
        log_(std::string("remote-endpoint rotated after ") +
             (kind == RemoteEndpointFailureKind::notSent ? "pre-send" : "in-flight") + " failure");
    }
}

RemoteEndpointFailureKind RemoteControlPlaneEndpoints::record(const std::exception_ptr& error,
                                                              const std::optional<std::string>& url) {
    // The caller is told "ignored" here, although classify() would say notSent.
    if (isTrustRefusal(error)) return RemoteEndpointFailureKind::ignored;
    auto kind = classify(error);
    recordKind(kind, url);
    return kind;
}

RemoteEndpointFailureKind RemoteControlPlaneEndpoints::recordStatus(int status, const std::optional<std::string>& url) {
    auto kind = classifyStatus(status);
    if (kind == RemoteEndpointFailureKind::maybeSent) {
        recordKind(kind, url);
    } else if (status <= 499) {
        // Any answer up to 499 shows that the endpoint works, even a refusal. So 404 is a success,
        // 522 a failure, and 503 is recorded as neither.
        recordSuccess(url);
    }
    return kind;
}

// Prefers the response status, given directly or carried by the URLError, and judges by the error
// itself only when there is none.
void RemoteControlPlaneEndpoints::recordHandshakeFailure(const std::exception_ptr& error,
                                                         std::optional<int> responseStatus,
                                                         const std::optional<std::string>& url) {
    if (!responseStatus && error) {
        try {
            std::rethrow_exception(error);
        } catch (const core::URLError& e) {
            responseStatus = e.httpStatus();
        } catch (...) {
        }
    }
    if (responseStatus) {
        // With 101 the server accepted the upgrade, so the failure is not held against the
        // endpoint, and no success is recorded either.
        if (*responseStatus != 101) recordStatus(*responseStatus, url);
        return;
    }
    record(error, url);
}

std::optional<std::string> RemoteControlPlaneEndpoints::rebasedOntoCurrent(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    auto address = detail::endpointAddress(*url);
    if (!address) return std::nullopt;
    std::string base = baseURL();
    if (detail::endpointAddress(base) == address) return std::nullopt;  // nowhere else to go
    return detail::rebasedURL(*url, base);
}

core::asio::awaitable<core::HttpResponse> RemoteControlPlaneEndpoints::recordedData(core::HttpRequest request,
                                                                                    core::HttpClient& client) {
    // Copied first, because the request is moved into send() and the URL is still needed to record
    // the outcome.
    std::optional<std::string> url = request.url;
    std::exception_ptr failure;
    try {
        core::HttpResponse response = co_await client.send(std::move(request));
        recordStatus(response.status, url);
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    record(failure, url);
    std::rethrow_exception(failure);
}

core::asio::awaitable<core::HttpResponse> RemoteControlPlaneEndpoints::data(core::HttpRequest request,
                                                                            core::HttpClient& client) {
    std::exception_ptr failure;
    try {
        // Passes a copy, so the request is still whole for a second try.
        co_return co_await recordedData(request, client);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a request that certainly never reached the server goes out again: a maybe-sent one could
    // already have taken effect.
    if (classify(failure) == RemoteEndpointFailureKind::notSent && !isTrustRefusal(failure)) {
        // The first failure is already recorded, so the rotation may have moved. If it still names
        // the same host and port, the first error goes to the caller. An error from the second try
        // is passed on without a third.
        if (auto rebased = rebasedOntoCurrent(request.url)) {
            request.url = std::move(*rebased);
            co_return co_await recordedData(std::move(request), client);
        }
    }
    std::rethrow_exception(failure);
}

}  // namespace lumorra::protocol
