#pragma once

#include "TrayPanelKit/ui/Image.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::tray {

// The one reader of the asset root: glyphs (cached by name), brand logos and the brand mark (read at every
// call), the quota ring colours and the stage's frame file (each loaded once). Every failure is silent: a
// missing or undecodable file gives nothing, or the fallback colours. Main thread only.
class PanelAssets {
public:
    // Reads one file by its path relative to the root; none when it cannot be read.
    using FileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& relativePath)>;

    static constexpr std::array<std::string_view, 7> kBrands = {"claude", "codex", "cursor", "grok",
                                                                "kimi",   "varnicle", "hermes"};
    static constexpr double kMarkSize = 18;

    // "quota-ring.json": the colour texts of each level, all three lists required.
    struct QuotaStyle {
        std::vector<std::string> normal, warning, critical;
        bool operator==(const QuotaStyle&) const = default;
    };
    // None when the bytes are not such an object.
    static std::optional<QuotaStyle> decodeQuotaStyle(std::span<const std::uint8_t> bytes);

    explicit PanelAssets(std::filesystem::path root);
    PanelAssets(std::filesystem::path root, FileReader reader);

    const std::filesystem::path& root() const noexcept { return root_; }

    // "lucide/<name>.png" for a name of "^[a-z][a-z0-9-]{0,40}$", sized size x size points by the first
    // request that loads it, as a template; the same image for every later request of the name.
    ui::ImagePtr glyph(const std::optional<std::string>& name, double size);
    // "brands/<name>.png" for one of the seven brands, at its own size; a template for "cursor" and "grok".
    ui::ImagePtr brand(std::string_view name);
    // "menu-bar-icon.png" at 18 x 18 points, its covered pixels in the mark's orange; not a template.
    ui::ImagePtr brandMark();
    // "menu-bar-icon.png" as it is, at 18 x 18 points, as a template: the status item's picture (read at every call).
    ui::ImagePtr statusIcon();
    // Two colours for a ring with `remaining` per cent left, from "quota-ring.json" by level; the system
    // green and the same at 0.3 when the file is missing, invalid or the level does not give exactly two.
    std::array<ui::Color, 2> quotaColors(double remaining);
    // "lumo-ip.json" as a JSON object, loaded on the first call; none when it is missing or not JSON.
    // Its frame format is read by the stage.
    const std::optional<nlohmann::json>& lumoFramesDocument();

    static bool isGlyphName(std::string_view name) noexcept;
    // "#RRGGBB" in either case, else none.
    static std::optional<ui::Rgba> parseColourText(std::string_view text) noexcept;

private:
    ui::ImagePtr loadImage(const std::string& relativePath);
    const std::optional<QuotaStyle>& quotaStyle();

    std::filesystem::path root_;
    FileReader read_;
    std::map<std::string, ui::ImagePtr, std::less<>> cache_;
    std::optional<std::optional<QuotaStyle>> quotaStyle_;
    std::optional<std::optional<nlohmann::json>> lumoFrames_;
};

}  // namespace lumorra::tray
