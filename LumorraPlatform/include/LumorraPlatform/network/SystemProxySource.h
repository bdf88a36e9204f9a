#pragma once

#include <nlohmann/json.hpp>

namespace lumorra::platform {

// The desktop's proxy settings as one dictionary of the system's own keys: "<P>Enable" (boolean),
// "<P>Proxy" (host), "<P>Port" (integer), "<P>User" (text) and "<P>ProxyAuthenticated" (boolean) for
// the prefixes "HTTPS", "HTTP" and "SOCKS", and "ExceptionsList" (list of texts, the hosts that bypass the
// proxy). Keys that the desktop does not set are absent.
class SystemProxySource {
public:
    virtual ~SystemProxySource() = default;

    // Read afresh on every call; an empty object when the desktop names no proxy or cannot be asked.
    virtual nlohmann::json proxies() const = 0;
};

}  // namespace lumorra::platform
