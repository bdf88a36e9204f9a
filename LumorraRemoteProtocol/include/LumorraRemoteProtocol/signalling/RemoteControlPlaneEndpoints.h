#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/CaseError.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteProtocol/signalling/RemoteEndpointRotation.h"

namespace lumorra::protocol {

enum class RemoteEndpointFault {
    overrideNotHTTPS,  // an override base URL whose scheme is not "https"
};

class RemoteEndpointError : public core::CaseError<RemoteEndpointError, RemoteEndpointFault> {
public:
    using Kind = RemoteEndpointFault;
    static constexpr std::string_view kTypeName = "RemoteEndpointError";
    static std::string_view caseName(Kind kind) noexcept;

    RemoteEndpointError(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}
    std::string description() const override { return std::string(caseName(kind())); }
};

// The control-plane base URLs of the process (primary first, then backup) and the HTTP transport of
// every control-plane client. Clients read baseURL() before each request and report its outcome, so
// a failure seen by one moves all of them to the next endpoint. Safe for use from any thread: the
// lock guards only single reads and updates of the rotation, never a clock read, a log line or a
// request.
class RemoteControlPlaneEndpoints {
public:
    using LogSink = std::function<void(const std::string& line)>;

    static const std::string& primaryURL();
    static const std::string& backupURL();
    static const std::vector<std::string>& production();  // {primaryURL, backupURL}
    // The one instance of the process, on the system's uptime clock.
    static const std::shared_ptr<RemoteControlPlaneEndpoints>& shared();
    // For tests of a whole host against a local control plane: makes the shared instance hold `url`
    // alone. Only an "http" or "https" URL of 127.0.0.1, ::1 or localhost is taken, and only before
    // anything read shared(); false otherwise, with nothing changed.
    static bool installLoopbackOverride(const std::string& url);
    static bool isLoopbackOverride(std::string_view url);

    // `endpoints` must not be empty (a programming error that stops the process). Times are read
    // from the uptime base of `clock`; rotation lines go to `log` (standard error when empty).
    explicit RemoteControlPlaneEndpoints(std::vector<std::string> endpoints, core::Clock& clock = core::defaultClock(),
                                         LogSink log = {});

    // No override, a text that is not a URL, a URL without host or one on the primary's host: the
    // shared instance. Any other host: an instance of that one endpoint, which never rotates.
    // An override whose scheme is not "https" is refused with RemoteEndpointError, whatever its
    // host: nothing may be sent to it, and it is not silently replaced by the production endpoints.
    static std::shared_ptr<RemoteControlPlaneEndpoints> resolving(const std::optional<std::string>& overrideURL);

    std::string baseURL();  // may start a probe of the primary
    std::vector<std::string> endpoints() const;

    static RemoteEndpointFailureKind classify(core::URLErrorCode code);
    static RemoteEndpointFailureKind classify(const std::exception_ptr& error);  // a URLError by its code
    static RemoteEndpointFailureKind classifyStatus(int status);                 // 520 to 530: maybeSent
    // The server's certificate was refused (by the system or by the origin's pins). Such a failure is
    // final for its request: it is never recorded against the endpoint and never repeated elsewhere,
    // so a host that fails its proof cannot move credentials to the next one.
    static bool isTrustRefusal(core::URLErrorCode code);
    static bool isTrustRefusal(const std::exception_ptr& error);

    void recordSuccess(const std::optional<std::string>& url);
    // A trust refusal records nothing and answers ignored.
    RemoteEndpointFailureKind record(const std::exception_ptr& error, const std::optional<std::string>& url);
    // Up to 499: a success of the endpoint, answered as ignored; 520 to 530: maybeSent; else nothing.
    RemoteEndpointFailureKind recordStatus(int status, const std::optional<std::string>& url);
    // A failed WebSocket opening: with an HTTP answer (`responseStatus`, else the status a URLError
    // carries) 101 records nothing and any other status counts as recordStatus; without one, the
    // error is recorded.
    void recordHandshakeFailure(const std::exception_ptr& error, std::optional<int> responseStatus,
                                const std::optional<std::string>& url);

    // `url` moved onto the current base URL (host and port; an http(s) scheme too); none when it
    // already denotes that endpoint or does not parse.
    std::optional<std::string> rebasedOntoCurrent(const std::optional<std::string>& url);

    // Sends `request` once through `client` and records its outcome; a failure of kind notSent that is
    // no trust refusal is repeated once on the endpoint in use after it (same path and query),
    // recording its own outcome.
    // Every status is an answer; the error passed on is the one of the attempt answered with.
    // The instance must outlive the call.
    core::asio::awaitable<core::HttpResponse> data(core::HttpRequest request, core::HttpClient& client);

private:
    double now() const;
    void recordKind(RemoteEndpointFailureKind kind, const std::optional<std::string>& url);
    core::asio::awaitable<core::HttpResponse> recordedData(core::HttpRequest request, core::HttpClient& client);

    core::Clock* clock_;
    LogSink log_;
    mutable std::mutex mutex_;
    RemoteEndpointRotation rotation_;
};

}  // namespace lumorra::protocol
