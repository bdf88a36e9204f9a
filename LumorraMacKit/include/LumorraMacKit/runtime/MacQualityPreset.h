#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

// The user's video quality preset; its text is its identity.
enum class MacQualityPreset { automatic, smooth, balanced, sharp };

struct MacQualityPresets {
    MacQualityPresets() = delete;

    static constexpr std::string_view key = "lumorra.remoteHost.qualityPreset";
    static constexpr std::array<MacQualityPreset, 4> all{MacQualityPreset::automatic, MacQualityPreset::smooth,
                                                         MacQualityPreset::balanced, MacQualityPreset::sharp};

    // "automatic", "smooth", "balanced", "sharp".
    static std::string_view text(MacQualityPreset preset) noexcept;
    // Exact texts only.
    static std::optional<MacQualityPreset> fromText(std::string_view text) noexcept;

    // The stored preset; sharp when none is stored or the stored value is no preset's text.
    static MacQualityPreset stored(const platform::UserDefaults& defaults);
    static void store(MacQualityPreset preset, platform::UserDefaults& defaults);
};

}  // namespace lumorra::mackit
