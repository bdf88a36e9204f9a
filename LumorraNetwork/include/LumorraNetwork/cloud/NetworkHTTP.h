#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network {

struct NetworkHTTPResponse {
    int status = 0;  // 0 when the reply was not an HTTP reply
    std::vector<std::uint8_t> body;

    bool operator==(const NetworkHTTPResponse&) const = default;
};

// One HTTP exchange of the network control client; fails with the transport's error.
class NetworkHTTP {
public:
    virtual ~NetworkHTTP() = default;

    // `json`, when given, is the request body (already JSON).
    virtual core::asio::awaitable<NetworkHTTPResponse> send(std::string method, std::string url,
                                                            std::optional<std::string> bearer,
                                                            std::optional<std::vector<std::uint8_t>> json) = 0;
};

}  // namespace lumorra::network
