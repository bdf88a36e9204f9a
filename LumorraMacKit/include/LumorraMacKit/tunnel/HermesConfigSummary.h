#pragma once

#include <optional>
#include <string>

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

}  // namespace lumorra::mackit
