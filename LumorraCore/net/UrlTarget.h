#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace lumorra::core {

// The parts of an absolute URL that a connection needs.
struct UrlTarget {
    std::string scheme;      // lowercase
    std::string host;        // lowercase, IPv6 without brackets
    std::string port;        // explicit or the scheme's default
    std::string target;      // path and query, at least "/"
    std::string hostHeader;  // host[:port] as written for the Host header
    bool secure = false;     // https / wss
};

// Throws URLError badURL (not an absolute URL with a host) or unsupportedURL (scheme not listed).
UrlTarget parseUrlTarget(std::string_view url, std::initializer_list<std::string_view> schemes);

}  // namespace lumorra::core
