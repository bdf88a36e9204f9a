/*
 * Sends the start, prove and poll requests of an enrolment as JSON posts and turns the answers
 * into results. All three go through post, which resolves the path, limits time and size, and maps
 * HTTP failures to enrolment errors. Only start carries the access token; prove and poll name the
 * attempt by its device code. Transport failures are not caught here, so the caller can tell them
 * from a refusal.
 */
#include "LumorraRemoteMac/enrollment/HostEnrollmentClient.h"

#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentWire.h"
#include "controlplane/ControlPlaneRequest.h"
#include "controlplane/ControlPlaneURL.h"

#include <exception>
#include <utility>

namespace lumorra::host {

namespace {

using Case = HostEnrollmentError::Case;

}  // namespace

// The session is kept as a plain pointer, so it must outlive the client. A given base URL takes
// the place of the endpoints passed in.
HostEnrollmentClient::HostEnrollmentClient(std::optional<std::string> baseURL,
                                           std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                                           core::HttpClient& session)
    : session_(&session) {
    // The start request carries the account's access token: it only travels over TLS.
    if (auto insecure = detail::firstInsecureURL(baseURL, endpoints.get())) {
        throw HostEnrollmentError(Case::invalidInput, "the enrolment URL is not https: " + *insecure);
    }
    endpoints_ = baseURL ? std::make_shared<protocol::RemoteControlPlaneEndpoints>(
                               std::vector<std::string>{std::move(*baseURL)})
                         : std::move(endpoints);
}

core::asio::awaitable<std::vector<std::uint8_t>> HostEnrollmentClient::post(std::string_view path,
                                                                            const nlohmann::json& body,
                                                                            std::optional<std::string> accessToken) {
    // Read anew for each request, so a change of base URL inside the endpoints reaches the next
    // post.
    auto url = detail::resolvedControlPlaneURL(endpoints_->baseURL(), path);
    if (!url) throw HostEnrollmentError(Case::invalidInput, "no URL for " + std::string(path));

    auto request = detail::cappedJsonPost(std::move(*url), requestTimeout, maximumResponseBytes, body.dump());
    // A token is passed only by start; the other two requests go out without either header.
    if (accessToken) {
        request.headers.emplace_back("Authorization", "Bearer " + *accessToken);
        request.headers.emplace_back("X-Dorvane-Platform", "mac");
    }
    auto answer = co_await detail::sendWithinCap(*endpoints_, *session_, std::move(request));
    // The number in the text is written out by hand, so it has to follow maximumResponseBytes if
    // that changes.
    if (!answer) throw HostEnrollmentError(Case::invalidResponse, "answer over 1048576 bytes");
    core::HttpResponse response = std::move(*answer);
    if (response.status < 200 || response.status > 299) {
        // A 401 is reported as unauthorized only where a token was sent; on prove or poll the same
        // status is a plain rejection.
        if (accessToken && response.status == 401) throw HostEnrollmentError(Case::unauthorized);
        throw HostEnrollmentError(Case::rejected, "status " + std::to_string(response.status));
    }
    co_return std::move(response.body);
}

core::asio::awaitable<HostEnrollmentAttempt> HostEnrollmentClient::start(HostEnrollmentStartRequest request) {
    const nlohmann::json body = HostEnrollmentWire::startBody(request);
    const auto answer = co_await post(startPath, body, request.accessToken);
    co_return HostEnrollmentWire::decodeStartResponse(answer);
}

core::asio::awaitable<void> HostEnrollmentClient::prove(std::string deviceCode, std::vector<std::uint8_t> signature) {
    const nlohmann::json body = HostEnrollmentWire::proveBody(deviceCode, signature);
    const auto answer = co_await post(provePath, body, std::nullopt);
    // A 2xx answer can still refuse the proof through ok false.
    if (!HostEnrollmentWire::decodeProveResponse(answer)) throw HostEnrollmentError(Case::rejected, "proof refused");
}

core::asio::awaitable<HostEnrollmentPollResult> HostEnrollmentClient::poll(std::string deviceCode) {
    const nlohmann::json body = HostEnrollmentWire::pollBody(deviceCode);
    const auto answer = co_await post(pollPath, body, std::nullopt);
    co_return HostEnrollmentWire::decodePollResponse(answer);
}

}  // namespace lumorra::host
