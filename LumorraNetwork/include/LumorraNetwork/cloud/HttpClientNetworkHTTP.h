#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraNetwork/cloud/NetworkHTTP.h"

#include <chrono>

namespace lumorra::network {

// The control client's exchanges over an HTTP client (the agent gives it the service-origin session, so
// its pins apply to every call): 15 s, "Accept: application/json", "Cache-Control: no-store", a bearer
// when given, "Content-Type" only with a body. The client follows no redirect and keeps no cookie or
// cache. A reply that cannot be read as HTTP is status 0.
class HttpClientNetworkHTTP final : public NetworkHTTP {
public:
    static constexpr core::Duration timeout = std::chrono::seconds(15);

    // The client must outlive this value.
    explicit HttpClientNetworkHTTP(core::HttpClient& client) : client_(&client) {}

    core::asio::awaitable<NetworkHTTPResponse> send(std::string method, std::string url,
                                                    std::optional<std::string> bearer,
                                                    std::optional<std::vector<std::uint8_t>> json) override;

private:
    core::HttpClient* client_;
};

}  // namespace lumorra::network
