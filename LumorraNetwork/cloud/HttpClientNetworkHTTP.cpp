/*
 * Sends one JSON API request through the HTTP client and reduces the outcome to a status and a
 * body. A reply that cannot be parsed as HTTP comes back as a default-built response, while other
 * errors reach the caller as exceptions.
 */
#include "LumorraNetwork/cloud/HttpClientNetworkHTTP.h"

#include "LumorraCore/net/URLError.h"

#include <utility>

namespace lumorra::network {

core::asio::awaitable<NetworkHTTPResponse> HttpClientNetworkHTTP::send(std::string method, std::string url,
                                                                       std::optional<std::string> bearer,
                                                                       std::optional<std::vector<std::uint8_t>> json) {
    core::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = timeout;
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-store"}};
    if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    if (json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(*json);
    }
    core::HttpResponse response;
    bool notHttp = false;
    try {
        response = co_await client_->send(std::move(request));
    } catch (const core::URLError& error) {
        // Every other code is rethrown unchanged, so a caller must handle both an exception and
        // the default-built response as a failed exchange.
        if (error.urlCode() != core::URLErrorCode::cannotParseResponse) throw;
        notHttp = true;
    }
    if (notHttp) co_return NetworkHTTPResponse{};
    co_return NetworkHTTPResponse{response.status, std::move(response.body)};
}

}  // namespace lumorra::network
