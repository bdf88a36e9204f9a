/*
 * Turns the bytes of the bridge's configuration file into the summary that HermesLocalProbe
 * reports, or refuses them as a whole. The subdomain and the provider's loopback URL are required,
 * and a failure in either gives no summary. The model is optional: a missing or blank one just
 * stays unset.
 */
#include "LumorraMacKit/tunnel/HermesConfigParser.h"

#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <charconv>

namespace lumorra::mackit::HermesConfigParser {
namespace {

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> trimmedText(const nlohmann::json& object, const char* key) {
    const std::optional<std::string> value = text(object, key);
    if (!value) return std::nullopt;
    return std::string(core::trimmedWhiteSpaceByCodePoint(*value));
}

}  // namespace

// Takes lower-case ASCII letters, digits and inner hyphens: "a-1" passes, while "a", "-a" and "A1"
// fail. The length test comes first, so front and back are never called on empty text.
bool isValidSubdomain(std::string_view text) {
    if (text.size() < 2) return false;
    const auto letterOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (const char c : text)
        if (!letterOrDigit(c) && c != '-') return false;
    return letterOrDigit(text.front()) && letterOrDigit(text.back());
}

// Without secrets the file itself must hold a usable token. With them, their word replaces the
// file's, so a file stripped of its token still parses, and the summary may also say that no token
// is present.
std::optional<HermesConfigSummary> parse(std::span<const std::uint8_t> bytes,
                                         std::optional<HermesSecretsPresence> secrets) {
    std::optional<nlohmann::json> object;
    try {
        object = core::parseStrictJsonObject(bytes);
    } catch (...) {
        // Malformed: no summary.
        return std::nullopt;
    }
    if (!object || !object->is_object()) return std::nullopt;

    HermesConfigSummary summary;
    const std::optional<std::string> relayToken = trimmedText(*object, "relayToken");
    const bool fileRelayToken = relayToken && !relayToken->empty() && core::graphemeCount(*relayToken) <= 512;
    const std::optional<std::string> apiKey = text(*object, "apiKey");
    const bool fileAPIKey = apiKey && !apiKey->empty();
    if (!secrets) {
        if (!fileRelayToken) return std::nullopt;
        summary.relayTokenPresent = true;
        summary.hasAPIKey = fileAPIKey;
    } else {
        summary.relayTokenPresent =
            *secrets == HermesSecretsPresence::tokenOnly || *secrets == HermesSecretsPresence::tokenAndAPIKey;
        summary.hasAPIKey = *secrets == HermesSecretsPresence::tokenAndAPIKey;
    }

    const std::optional<std::string> subdomain = trimmedText(*object, "subdomain");
    // The size is in bytes, which equal characters for any name that isValidSubdomain accepts.
    if (!subdomain || subdomain->empty() || subdomain->size() > 128 || !isValidSubdomain(*subdomain))
        return std::nullopt;
    summary.subdomain = *subdomain;

    const std::optional<std::string> baseURL = trimmedText(*object, "providerBaseURL");
    if (!baseURL || baseURL->empty() || !TunnelNetworkParsing::isLoopbackHTTPBaseURL(*baseURL)) return std::nullopt;
    const auto url = core::parseAbsoluteURI(*baseURL);
    if (!url) return std::nullopt;
    // Only host and port are carried over, because probeProvider appends its own path to this
    // text.
    std::string rebuilt = "http://";
    const auto hostType = url->host_type();
    if (hostType == boost::urls::host_type::ipv6 || hostType == boost::urls::host_type::ipvfuture)
        rebuilt += "[" + std::string(url->encoded_host_address()) + "]";
    else
        rebuilt += std::string(url->encoded_host());
    // The port from its text: the URL library's number wraps past 65,535.
    const std::string_view port = url->port();
    if (url->has_port() && !port.empty()) {
        int number = 0;
        // An int holds 65536, so the range test refuses that one; 99999999999 does not fit and
        // fails in from_chars. The end check demands that the whole text was digits.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65'535)
            return std::nullopt;
        summary.providerPort = number;
        rebuilt += ":" + std::string(port);
    }
    summary.providerBaseURL = std::move(rebuilt);

    if (std::optional<std::string> model = trimmedText(*object, "model"); model && !model->empty())
        summary.model = std::move(*model);
    return summary;
}

}  // namespace lumorra::mackit::HermesConfigParser
