#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol::detail {

// What makes two URLs the same control-plane endpoint: host text (exactly as written, IPv6 without
// brackets) and port, each possibly absent. Scheme and path play no part.
struct EndpointAddress {
    std::optional<std::string> host;
    std::optional<int> port;

    bool operator==(const EndpointAddress&) const = default;
};

// None when the text is not a URL (absolute or relative reference).
std::optional<EndpointAddress> endpointAddress(std::string_view url);

// The lowercase scheme; none for a relative reference or a text that is not a URL.
std::optional<std::string> urlScheme(std::string_view url);

// `url` with the host and port of `base`, and with its scheme replaced by base's when it is "https"
// or "http" (a "wss" URL stays "wss"); path, query and fragment kept. None when either does not parse.
std::optional<std::string> rebasedURL(std::string_view url, std::string_view base);

// `url` with the query item name=value after its existing query items; unchanged when it does not
// parse as a URL.
std::string appendingQueryItem(const std::string& url, std::string_view name, std::string_view value);

// For programming errors the endpoints cannot run with: reports and stops the process.
[[noreturn]] void endpointPreconditionFailed(const char* what);

}  // namespace lumorra::protocol::detail
