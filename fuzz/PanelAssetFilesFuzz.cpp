// The tray panel's two JSON asset files on arbitrary bytes: the sprite frames and the quota ring colours
// must decode without crashing, and a decoded value written back as JSON must decode again, equal. Small
// grids are rasterised too.
#include "TrayPanelKit/assets/PanelAssets.h"
#include "TrayPanelKit/stage/LumoFrames.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

using lumorra::tray::LumoFrames;
using lumorra::tray::PanelAssets;

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void checkFrames(std::span<const std::uint8_t> input) {
    const std::optional<LumoFrames> frames = LumoFrames::decode(input);
    if (!frames) return;
    nlohmann::json document = {{"width", frames->width}, {"height", frames->height}, {"palette", frames->palette},
                               {"emblem", frames->emblem}, {"dim", frames->dim},     {"frames", frames->frames}};
    if (LumoFrames::decode(bytesOf(document.dump())) != frames) std::abort();
    if (frames->width > 0 && frames->height > 0 && frames->width <= 64 && frames->height <= 64) {
        (void)frames->render(frames->emblem);
        for (const auto& [name, rects] : frames->frames) (void)frames->render(rects);
    }
    (void)LumoFrames::box(frames->emblem);
    for (const std::string& text : frames->palette) (void)LumoFrames::colourOf(text);
}

void checkQuota(std::span<const std::uint8_t> input) {
    const std::optional<PanelAssets::QuotaStyle> style = PanelAssets::decodeQuotaStyle(input);
    if (!style) return;
    const nlohmann::json document = {{"normal", style->normal}, {"warning", style->warning}, {"critical", style->critical}};
    if (PanelAssets::decodeQuotaStyle(bytesOf(document.dump())) != style) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    checkFrames(input);
    checkQuota(input);
    return 0;
}
