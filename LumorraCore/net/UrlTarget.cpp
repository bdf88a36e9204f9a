#include "net/UrlTarget.h"

#include <algorithm>

#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/net/UrlParse.h"

namespace lumorra::core {

UrlTarget parseUrlTarget(std::string_view url, std::initializer_list<std::string_view> schemes) {
    auto parsed = core::parseAbsoluteURI(url);
    if (!parsed) throw URLError(URLErrorCode::badURL, std::string(url));
    const auto& u = *parsed;
    UrlTarget t;
    t.scheme = asciiLowercased(u.scheme());
    if (std::find(schemes.begin(), schemes.end(), t.scheme) == schemes.end()) {
        throw URLError(URLErrorCode::unsupportedURL, std::string(url));
    }
    t.host = asciiLowercased(u.host_address());
    if (!u.has_authority() || t.host.empty()) throw URLError(URLErrorCode::badURL, std::string(url));
    t.secure = t.scheme == "https" || t.scheme == "wss";
    if (u.has_port()) {
        if (u.port().empty() || u.port_number() == 0) throw URLError(URLErrorCode::badURL, std::string(url));
        t.port = std::string(u.port());
    } else {
        t.port = t.secure ? "443" : "80";
    }
    t.target = std::string(u.encoded_target());
    if (t.target.empty()) t.target = "/";
    t.hostHeader = std::string(u.encoded_host_and_port());
    return t;
}

}  // namespace lumorra::core
