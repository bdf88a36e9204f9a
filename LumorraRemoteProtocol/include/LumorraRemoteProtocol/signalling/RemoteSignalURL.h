#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::protocol {

// The WebSocket URLs the host opens below the control plane's base URL: the session's own signalling
// socket and the host room. One rule for both: the base URL (read host first when it names no web scheme,
// so "host:port" is a host and a port) keeps its host, port and path, less a trailing "/", with `path`
// appended; its query is replaced by `query`, in order; the scheme is "wss". None when no URL with a host
// results.
struct RemoteSignalURL {
    using Query = std::vector<std::pair<std::string, std::string>>;

    enum class Scheme {
        secure,               // always "wss"
        plainToLoopbackHttp,  // "ws" for an "http" base URL to this machine: a token goes in clear nowhere else
    };

    static std::optional<std::string> make(std::string_view baseURL, std::string_view path, const Query& query,
                                           Scheme scheme = Scheme::secure);
};

}  // namespace lumorra::protocol
