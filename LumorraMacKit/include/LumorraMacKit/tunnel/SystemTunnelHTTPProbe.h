#pragma once

#include "LumorraMacKit/tunnel/TunnelHTTPProbing.h"

#include "LumorraCore/async/Clock.h"

#include <memory>

namespace lumorra::core {
class HttpClient;
}

namespace lumorra::mackit {

// GETs over one HTTP client that keeps no cookies or cache, follows no redirect and bounds every
// exchange to 30 s; bodies longer than `maximumBodyBytes` are refused.
class SystemTunnelHTTPProbe final : public TunnelHTTPProbing {
public:
    explicit SystemTunnelHTTPProbe(std::int64_t maximumBodyBytes, core::Clock* clock = nullptr);

    core::asio::awaitable<TunnelHTTPResponse> get(std::string url, std::optional<std::string> bearerToken,
                                                  double timeoutSeconds) const override;

    std::int64_t maximumBodyBytes() const noexcept { return maximumBodyBytes_; }

private:
    std::int64_t maximumBodyBytes_;
    std::shared_ptr<core::HttpClient> client_;
};

}  // namespace lumorra::mackit
