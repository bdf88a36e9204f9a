#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The Hermes bridge's two secrets: the relay token the cloud relay issued for the tunnel and the local
// model provider's optional API key.
struct HermesBridgeSecretValue {
    std::string relayToken;
    std::optional<std::string> apiKey;

    bool operator==(const HermesBridgeSecretValue&) const = default;

    // Trimmed of white space and line breaks at both ends; nothing when that leaves nothing, more than
    // 512 UTF-16 units, a scalar below U+0020 or U+007F (C1 controls and other letters stay), or text that
    // is not UTF-8.
    static std::optional<std::string> normalized(const std::optional<std::string>& text);
    // The value with both fields normalised: none without a relay token; a key that normalises to
    // nothing is dropped.
    static std::optional<HermesBridgeSecretValue> normalized(const HermesBridgeSecretValue& value);

    // Compact JSON with sorted keys, "apiKey" left out when absent, no final line feed.
    std::string json() const;
    // "relayToken" a text (required), "apiKey" a text, null or absent; none for anything else.
    static std::optional<HermesBridgeSecretValue> fromJson(std::string_view text);
};

}  // namespace lumorra::mackit
