#include "LumorraCore/net/LoopbackHost.h"

#include "LumorraCore/text/Text.h"

#include <boost/url/parse.hpp>

namespace lumorra::core {

bool isLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "127.0.0.1" || host == "::1") return true;
    return asciiLowercased(host) == "localhost";
}

bool isSecureOrLoopbackURL(std::string_view url) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->host_address().empty()) return false;
    // Boost.URL 1.81 reads "127.0.0.1.example.test" as the address 127.0.0.1 and drops the rest: the
    // authority must be the text as written.
    const std::size_t start = url.find("//");
    if (start == std::string_view::npos) return false;
    const std::string_view written = url.substr(start + 2, url.find_first_of("/?#", start + 2) - start - 2);
    if (written != parsed->encoded_authority()) return false;
    const std::string scheme = asciiLowercased(parsed->scheme());
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(parsed->host_address());
}

}  // namespace lumorra::core
