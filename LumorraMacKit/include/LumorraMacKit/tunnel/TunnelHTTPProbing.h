#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

struct TunnelHTTPResponse {
    int statusCode = 0;
    std::vector<std::uint8_t> body;
    bool operator==(const TunnelHTTPResponse&) const = default;
};

// One GET of a local endpoint. Every HTTP status is an answer (a redirect too: it is never followed);
// failures are TunnelHTTPError.
class TunnelHTTPProbing {
public:
    virtual ~TunnelHTTPProbing() = default;
    virtual core::asio::awaitable<TunnelHTTPResponse> get(std::string url, std::optional<std::string> bearerToken,
                                                          double timeoutSeconds) const = 0;
};

}  // namespace lumorra::mackit
