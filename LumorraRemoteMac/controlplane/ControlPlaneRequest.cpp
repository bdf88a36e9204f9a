#include "controlplane/ControlPlaneRequest.h"

#include "LumorraCore/net/LoopbackHost.h"
#include "LumorraCore/net/URLError.h"

#include <utility>

namespace lumorra::host::detail {

std::optional<std::string> firstInsecureURL(const std::optional<std::string>& baseURL,
                                            const protocol::RemoteControlPlaneEndpoints* endpoints) {
    if (baseURL) {
        if (!core::isSecureOrLoopbackURL(*baseURL)) return baseURL;
        return std::nullopt;
    }
    if (!endpoints) return std::nullopt;
    for (const std::string& url : endpoints->endpoints()) {
        if (!core::isSecureOrLoopbackURL(url)) return url;
    }
    return std::nullopt;
}

core::HttpRequest cappedJsonPost(std::string url, core::Duration timeout, std::size_t maxResponseBytes,
                                 const std::string& body) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.timeout = timeout;
    request.maxResponseBytes = maxResponseBytes;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body.assign(body.begin(), body.end());
    return request;
}

core::asio::awaitable<std::optional<core::HttpResponse>> sendWithinCap(protocol::RemoteControlPlaneEndpoints& endpoints,
                                                                       core::HttpClient& session,
                                                                       core::HttpRequest request) {
    try {
        co_return co_await endpoints.data(std::move(request), session);
    } catch (const core::URLError& e) {
        if (e.urlCode() != core::URLErrorCode::dataLengthExceedsMaximum) throw;
    }
    co_return std::nullopt;
}

}  // namespace lumorra::host::detail
