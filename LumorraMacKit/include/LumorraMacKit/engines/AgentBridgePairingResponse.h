#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace lumorra::mackit {

// The pairing a bridge install starts from. The installer never inspects the token.
struct AgentBridgePairingResponse {
    std::string token;
    // Checked by the install method, unused by the installer.
    std::optional<std::string> installURL;

    bool operator==(const AgentBridgePairingResponse&) const = default;

    // {"token", "installURL" when present}.
    nlohmann::json toJson() const;
    // "token" a string; "installURL" absent, null or a string holding an absolute URL. Fails with
    // core::JsonReadError otherwise.
    static AgentBridgePairingResponse fromJson(const nlohmann::json& json);

    // The pairing of the install method's parameters: "token" 1 to 4,096 UTF-8 bytes; "installUrl",
    // when a string, a URL of the scheme "https" (exactly) with a host (another type counts as
    // absent). Anything else fails with NativeFailure "bridge_pairing_invalid".
    static AgentBridgePairingResponse fromInstallParameters(const nlohmann::json& parameters);
};

}  // namespace lumorra::mackit
