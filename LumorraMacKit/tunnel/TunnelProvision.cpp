#include "LumorraMacKit/tunnel/TunnelProvision.h"

#include "LumorraCore/net/UrlParse.h"

#include <charconv>
#include <cstdint>

namespace lumorra::mackit {
namespace {

bool readText(const nlohmann::json& object, const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

bool readFlag(const nlohmann::json& object, const char* key, bool& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return false;
    into = found->get<bool>();
    return true;
}

}  // namespace

std::optional<TunnelProvision> TunnelProvision::decode(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    TunnelProvision provision;
    const bool complete = readText(value, "id", provision.id) && readText(value, "mode", provision.mode) &&
                          readText(value, "subdomain", provision.subdomain) &&
                          readText(value, "token", provision.token) &&
                          readText(value, "relayToken", provision.relayToken) &&
                          readText(value, "wsUrl", provision.wsUrl) &&
                          readFlag(value, "relayConnected", provision.relayConnected) &&
                          readFlag(value, "created", provision.created);
    if (!complete) return std::nullopt;
    return provision;
}

std::optional<std::string> TunnelProvision::relayOrigin() const {
    const auto parsed = core::parseURI(wsUrl);  // a fragment is allowed, and dropped
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    if (url.scheme() != "wss" && url.scheme() != "ws") return std::nullopt;
    if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
    std::string origin(url.scheme());
    origin.append("://").append(url.encoded_host());
    // The port as a number (leading zeros go, an explicit default port stays), read from the text:
    // Boost.URL's port_number() wraps values past 65535.
    if (url.has_port() && !url.port().empty()) {
        const std::string_view port = url.port();
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
        origin.append(":").append(std::to_string(value));
    }
    return origin;
}

}  // namespace lumorra::mackit
