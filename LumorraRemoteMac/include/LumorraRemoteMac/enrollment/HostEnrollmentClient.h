#pragma once

#include "LumorraCore/net/HttpClient.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentServing.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumorra::host {

// The HTTPS side of enrolment: JSON POSTs to paths under the control plane's current base URL, sent
// through the endpoint holder over `session` (in production the origin-pinned client). Only start
// carries the account's access token; prove and poll are authorised by the device code. Nothing is
// retried here and nothing is kept between calls, so one client serves any number of callers at once.
class HostEnrollmentClient final : public HostEnrollmentServing {
public:
    static constexpr std::string_view startPath = "/api/v1/remote/enrollments/start";
    static constexpr std::string_view provePath = "/api/v1/remote-host/enrollment/prove";
    static constexpr std::string_view pollPath = "/api/v1/remote-host/enrollment/poll";
    static constexpr std::chrono::seconds requestTimeout{15};
    // Larger answers are refused while they arrive, so a hostile service cannot make the host buffer
    // without bound.
    static constexpr std::size_t maximumResponseBytes = 1'048'576;

    // With `baseURL` the client uses a holder of that one URL of its own and ignores `endpoints`.
    // A base URL (or any URL of `endpoints`) that is not "https", or plain "http" to 127.0.0.1, ::1 or
    // "localhost", is refused with invalid_input.
    // `session` must outlive the client.
    HostEnrollmentClient(std::optional<std::string> baseURL,
                         std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints, core::HttpClient& session);

    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints>& endpoints() const { return endpoints_; }

    core::asio::awaitable<HostEnrollmentAttempt> start(HostEnrollmentStartRequest request) override;
    core::asio::awaitable<void> prove(std::string deviceCode, std::vector<std::uint8_t> signature) override;
    core::asio::awaitable<HostEnrollmentPollResult> poll(std::string deviceCode) override;

private:
    // The answer body of a 2xx answer; HostEnrollmentError for an unusable URL, an over-long answer or
    // another status; transport errors unchanged.
    core::asio::awaitable<std::vector<std::uint8_t>> post(std::string_view path, const nlohmann::json& body,
                                                          std::optional<std::string> accessToken);

    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints_;
    core::HttpClient* session_;
};

}  // namespace lumorra::host
