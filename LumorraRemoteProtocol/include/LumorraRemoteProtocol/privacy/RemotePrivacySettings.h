#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// The three privacy switches a controller asks the host for.
struct RemotePrivacySettings {
    bool screen = false;     // cover the host's displays with the privacy curtain
    bool mute = false;       // mute the host's sound output
    bool lockOnEnd = false;  // lock the host when the remote session ends

    // The longest settings text `decode` reads.
    static constexpr std::size_t maximumEncodedBytes = 256;

    static constexpr RemotePrivacySettings off() noexcept { return {}; }

    // Compact JSON with sorted keys: {"lockOnEnd":false,"mute":true,"screen":true}.
    std::string encodedText() const;
    // Nothing for an absent or empty text, a text over 256 bytes, or one that is not a settings object
    // (all three keys, each a boolean; other keys are ignored). Never throws.
    static std::optional<RemotePrivacySettings> decode(std::optional<std::string_view> text);

    nlohmann::json toJson() const;
    static RemotePrivacySettings fromJson(const core::JsonReader& reader);

    bool operator==(const RemotePrivacySettings&) const = default;
};

}  // namespace lumorra::protocol
