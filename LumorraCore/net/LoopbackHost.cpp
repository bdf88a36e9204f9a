/*
 * Tells by text comparison, without a name lookup, whether a host is this machine and whether a
 * URL is HTTPS or loopback HTTP.
 */
#include "LumorraCore/net/LoopbackHost.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/net/UrlParse.h"

namespace lumorra::core {

bool isLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "127.0.0.1" || host == "::1") return true;
    return asciiLowercased(host) == "localhost";
}

bool isSecureOrLoopbackURL(std::string_view url) {
    const auto parsed = core::parseAbsoluteURI(url);
    // Without a host, even an https URL fails.
    if (!parsed || !parsed->has_authority() || parsed->host_address().empty()) return false;
    const std::string scheme = asciiLowercased(parsed->scheme());
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(parsed->host_address());
}

}  // namespace lumorra::core
