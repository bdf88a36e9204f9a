/*
 * Takes URLs apart and rewrites them with Boost.URL. Text that does not parse gives no result,
 * except in appendingQueryItem(), which returns it unchanged.
 */
#include "signalling/EndpointUrl.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/net/UrlParse.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <boost/url/url.hpp>

namespace lumorra::protocol::detail {

std::optional<EndpointAddress> endpointAddress(std::string_view url) {
    auto parsed = core::parseURIReference(url);
    if (!parsed) return std::nullopt;
    // A relative reference such as "/x" has no authority and yields an address with both fields
    // empty, which is not the same as no address at all.
    EndpointAddress address;
    if (parsed->has_authority()) {
        std::string host = parsed->host_address();
        if (!host.empty()) address.host = std::move(host);
        std::string_view port = parsed->port();
        if (parsed->has_port() && !port.empty()) {
            int number = 0;
            auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
            // Digits too large for an int make the whole address invalid instead of dropping the
            // port.
            if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
            address.port = number;
        }
    }
    return address;
}

std::optional<std::string> urlScheme(std::string_view url) {
    auto parsed = core::parseURIReference(url);
    if (!parsed || !parsed->has_scheme()) return std::nullopt;
    return core::asciiLowercased(parsed->scheme());
}

std::optional<std::string> rebasedURL(std::string_view url, std::string_view base) {
    auto parsedURL = core::parseURIReference(url);
    auto parsedBase = core::parseURIReference(base);
    if (!parsedURL || !parsedBase) return std::nullopt;
    try {
        boost::urls::url rebased(*parsedURL);
        // Copied in encoded form, so IPv6 brackets and percent escapes survive.
        rebased.set_encoded_host(parsedBase->encoded_host());
        if (parsedBase->has_port()) {
            rebased.set_port(parsedBase->port());
        } else {
            // Otherwise the old port would stay behind and be paired with the new host.
            rebased.remove_port();
        }
        auto scheme = urlScheme(url);
        if ((scheme == "https" || scheme == "http") && parsedBase->has_scheme()) {
            rebased.set_scheme(parsedBase->scheme());
        }
        return std::string(rebased.buffer());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string appendingQueryItem(const std::string& url, std::string_view name, std::string_view value) {
    auto parsed = core::parseURIReference(url);
    if (!parsed) return url;
    boost::urls::url out(*parsed);
    // A bare "?" holds no item yet: appending to it must not leave an empty one in front.
    if (out.has_query() && out.encoded_query().empty()) out.remove_query();
    // params() percent-encodes the name and value where needed. An existing item with the same
    // name stays, as this appends and does not replace.
    out.params().append({name, value});
    return std::string(out.buffer());
}

void endpointPreconditionFailed(const char* what) {
    std::fprintf(stderr, "RemoteControlPlaneEndpoints: %s\n", what);
    std::abort();
}

}  // namespace lumorra::protocol::detail
