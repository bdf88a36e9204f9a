#include "LumorraRemoteProtocol/signalling/RemoteSignalURL.h"

#include "LumorraCore/net/LoopbackHost.h"
#include "LumorraCore/net/UrlParse.h"

#include <boost/url/url.hpp>

namespace lumorra::protocol {

namespace {

bool isWebScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

}  // namespace

std::optional<std::string> RemoteSignalURL::make(std::string_view baseURL, std::string_view path, const Query& query,
                                                 Scheme scheme) {
    const auto parsed = core::parseURIReference(baseURL);
    if (!parsed) return std::nullopt;
    boost::urls::url url = *parsed;
    if (!url.has_authority()) {
        // "https:/x" names no host; "host:port" would read as a scheme and a path.
        if (url.has_scheme() && isWebScheme(url.scheme())) return std::nullopt;
        const std::string authorityFirst = "//" + std::string(baseURL);  // the parsed view points into it
        const auto withAuthority = core::parseURIReference(authorityFirst);
        if (!withAuthority) return std::nullopt;
        url = *withAuthority;
    }
    if (url.host().empty()) return std::nullopt;
    const bool plain = scheme == Scheme::plainToLoopbackHttp && url.has_scheme() && url.scheme() == "http" &&
                       core::isLoopbackHost(url.host());
    url.set_scheme(plain ? "ws" : "wss");
    std::string joined = url.path();
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    url.set_path(joined + std::string(path));
    url.remove_query();
    url.remove_fragment();
    for (const auto& [name, value] : query) url.params().append({name, value});
    return std::string(url.buffer());
}

}  // namespace lumorra::protocol
