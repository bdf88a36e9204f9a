#pragma once

#include "LumorraMacKit/bridges/HermesSecretsPresence.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The accepted content of the Hermes bridge's configuration file, without its secrets.
struct HermesConfigSummary {
    std::string subdomain;
    std::string providerBaseURL;  // "http://" + host (+ ":" + port when the file named one)
    int providerPort = 80;
    std::optional<std::string> model;
    bool hasAPIKey = false;
    bool relayTokenPresent = false;
    bool operator==(const HermesConfigSummary&) const = default;
};

namespace HermesConfigParser {
// None when the file is not acceptable. With a secret store's presence the credentials are the
// store's; without one the file must carry its own relay token.
std::optional<HermesConfigSummary> parse(std::span<const std::uint8_t> bytes,
                                         std::optional<HermesSecretsPresence> secrets);
// Two or more of a-z, 0-9 and "-", not starting or ending with "-".
bool isValidSubdomain(std::string_view text);
}  // namespace HermesConfigParser

}  // namespace lumorra::mackit
