#include "LumorraMacKit/runtime/MacQualityPreset.h"

#include <string>

namespace lumorra::mackit {

std::string_view MacQualityPresets::text(MacQualityPreset preset) noexcept {
    switch (preset) {
    case MacQualityPreset::automatic: return "automatic";
    case MacQualityPreset::smooth: return "smooth";
    case MacQualityPreset::balanced: return "balanced";
    case MacQualityPreset::sharp: return "sharp";
    }
    return "sharp";
}

std::optional<MacQualityPreset> MacQualityPresets::fromText(std::string_view text) noexcept {
    for (const MacQualityPreset preset : all) {
        if (MacQualityPresets::text(preset) == text) return preset;
    }
    return std::nullopt;
}

MacQualityPreset MacQualityPresets::stored(const platform::UserDefaults& defaults) {
    const std::optional<std::string> value = defaults.string(std::string(key));
    const std::optional<MacQualityPreset> preset = value ? fromText(*value) : std::nullopt;
    return preset.value_or(MacQualityPreset::sharp);
}

void MacQualityPresets::store(MacQualityPreset preset, platform::UserDefaults& defaults) {
    defaults.setString(std::string(key), std::string(text(preset)));
}

}  // namespace lumorra::mackit
