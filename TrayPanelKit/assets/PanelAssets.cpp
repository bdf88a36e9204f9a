/*
 * Maps names to files under one root and turns their bytes into images, colour pairs or a JSON
 * document. Each load goes through read_, either the disk reader below or one passed to the
 * constructor. Variable names are checked before they reach a path, and a failed read comes back
 * as an empty result that callers test for. The ring colours pass through two steps: the file is
 * decoded into lists of text once, and the texts become colours at each quotaColors call.
 */
#include "TrayPanelKit/assets/PanelAssets.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace lumorra::tray {

namespace {

// Assets ship with the app; anything larger is not one of ours.
constexpr off_t kMaxAssetBytes = 32 << 20;

// Checks the type and size on the open descriptor, so they describe the same file that is then
// read. O_NONBLOCK keeps open from waiting on a FIFO with no writer, before S_ISREG can turn it
// down. An empty file gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::vector<std::uint8_t>> out;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxAssetBytes) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        // One read may return fewer bytes than asked for, so the loop continues from `done`. If
        // the file has shrunk since fstat, read returns 0 and the resize below drops the unfilled
        // tail.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
        out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

// Gives -1 for a character that is not a hex digit, so callers must test the sign before using the
// result.
int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The lambda holds its own copy of root, so it needs neither `this` nor root_.
PanelAssets::PanelAssets(std::filesystem::path root)
    : PanelAssets(root, [root](const std::string& relativePath) { return readRegularFile(root / relativePath); }) {}

PanelAssets::PanelAssets(std::filesystem::path root, FileReader reader) : root_(std::move(root)), read_(std::move(reader)) {}

bool PanelAssets::isGlyphName(std::string_view name) noexcept {
    // The empty check must come before name[0] is read. The limit of 41 is the first letter plus
    // up to 40 more characters.
    if (name.empty() || name.size() > 41) return false;
    if (name[0] < 'a' || name[0] > 'z') return false;
    // Neither '.' nor '/' is accepted, so a name stays a single path component inside "lucide/".
    return std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<ui::Rgba> PanelAssets::parseColourText(std::string_view text) noexcept {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    // Six digits reach at most 0xffffff, which fits an int. "#FF8000" gives 0xff8000, and the
    // shifts take out 255, 128 and 0, that is 1.0, about 0.502 and 0.
    int value = 0;
    for (char c : text.substr(1)) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    return ui::Rgba{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0, 1.0};
}

// Does not check the path itself: callers pass fixed names or ones they have already checked.
ui::ImagePtr PanelAssets::loadImage(const std::string& relativePath) {
    const auto bytes = read_(relativePath);
    if (!bytes) return nullptr;
    return ui::Image::fromPng(*bytes);
}

ui::ImagePtr PanelAssets::glyph(const std::optional<std::string>& name, double size) {
    // The name becomes part of a path: check it before anything is built from it.
    if (!name || !isGlyphName(*name)) return nullptr;
    // The size is not part of the key, and callers share one image object, so a change made
    // through one pointer shows everywhere the glyph is used.
    if (const auto cached = cache_.find(*name); cached != cache_.end()) return cached->second;
    ui::ImagePtr image = loadImage("lucide/" + *name + ".png");
    // Returning before the emplace keeps failures out of the cache, so a glyph that did not load
    // is tried again at the next request.
    if (!image) return nullptr;
    image->setSize({size, size});
    image->setTemplate(true);
    cache_.emplace(*name, image);
    return image;
}

ui::ImagePtr PanelAssets::brand(std::string_view name) {
    // The fixed list is also the path check here. The match is exact, so "Codex" gives null.
    if (std::find(kBrands.begin(), kBrands.end(), name) == kBrands.end()) return nullptr;
    ui::ImagePtr image = loadImage("brands/" + std::string(name) + ".png");
    if (!image) return nullptr;
    image->setTemplate(name == "cursor" || name == "grok");
    return image;
}

ui::ImagePtr PanelAssets::statusIcon() {
    ui::ImagePtr icon = loadImage("menu-bar-icon.png");
    if (!icon) return nullptr;
    icon->setSize({kMarkSize, kMarkSize});
    icon->setTemplate(true);
    return icon;
}

// Paints into a new image in two passes: first the icon's shape, then the colour over it.
ui::ImagePtr PanelAssets::brandMark() {
    const ui::ImagePtr icon = statusIcon();
    if (!icon) return nullptr;
    // The mark keeps the icon's pixels (a 36-pixel icon gives a sharp mark at scale 2).
    auto mark = std::make_shared<ui::Image>(icon->pixelWidth(), icon->pixelHeight(), icon->size());
    cairo_t* context = cairo_create(mark->surface());
    // Lets the drawing below use points: 36 pixels / 18 points is a scale of 2, so the 18-point
    // rectangle covers the whole surface.
    cairo_scale(context, icon->pixelWidth() / kMarkSize, icon->pixelHeight() / kMarkSize);
    const ui::Rect whole{0, 0, kMarkSize, kMarkSize};
    ui::drawImage(context, *icon, whole);
    // Source-atop: exactly the icon's covered pixels take the colour.
    cairo_set_operator(context, CAIRO_OPERATOR_ATOP);
    // The operator keeps the alpha already on the surface, so soft edges stay soft. With cairo's
    // default operator this rectangle would come out as a solid square.
    cairo_set_source_rgba(context, 0.88, 0.35, 0.16, 1.0);
    cairo_rectangle(context, whole.x, whole.y, whole.width, whole.height);
    cairo_fill(context);
    cairo_destroy(context);
    // Cairo may hold back drawing; the flush completes it before the pixels are read by other
    // means.
    cairo_surface_flush(mark->surface());
    mark->setTemplate(false);
    return mark;
}

std::optional<PanelAssets::QuotaStyle> PanelAssets::decodeQuotaStyle(std::span<const std::uint8_t> bytes) {
    // A core::Error from any of the three lists drops the whole style, so no partly filled one is
    // returned. The texts are not checked as colours until quotaColors.
    try {
        const nlohmann::json value = core::parseStrictJson(bytes);
        const core::JsonReader root = core::JsonReader(value).object();
        const auto texts = [&](std::string_view key) {
            std::vector<std::string> out;
            for (const auto& element : root.field(key).elements()) out.push_back(element.read<std::string>());
            return out;
        };
        return QuotaStyle{texts("normal"), texts("warning"), texts("critical")};
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

const std::optional<PanelAssets::QuotaStyle>& PanelAssets::quotaStyle() {
    // The outer optional says whether loading was tried, the inner one whether it worked. A
    // failure is therefore remembered too, and the file is not read again.
    if (quotaStyle_) return *quotaStyle_;
    std::optional<QuotaStyle> style;
    if (const auto bytes = read_("quota-ring.json")) style = decodeQuotaStyle(*bytes);
    quotaStyle_ = std::move(style);
    return *quotaStyle_;
}

std::array<ui::Color, 2> PanelAssets::quotaColors(double remaining) {
    const std::optional<QuotaStyle>& style = quotaStyle();
    std::vector<ui::Color> colours;
    if (style) {
        // Not a number compares false both times: normal.
        const std::vector<std::string>& texts =
            remaining <= 10 ? style->critical : remaining <= 30 ? style->warning : style->normal;
        // Texts that do not parse are skipped, and the count below is of valid colours: a pair
        // with one bad text leaves one and falls back to green. As for the levels, 10 is critical,
        // 10.5 and 30 are warning, 30.1 is normal.
        for (const std::string& text : texts) {
            if (const auto rgba = parseColourText(text)) colours.push_back(ui::Color::fixed(*rgba));
        }
    }
    if (colours.size() == 2) return {colours[0], colours[1]};
    return {ui::Color::system(ui::SystemColor::green), ui::Color::system(ui::SystemColor::green, 0.3)};
}

const std::optional<nlohmann::json>& PanelAssets::lumoFramesDocument() {
    // Two-level optional as in quotaStyle: an engaged outer value with nothing inside means the
    // load was tried and gave no document.
    if (lumoFrames_) return *lumoFrames_;
    std::optional<nlohmann::json> document;
    if (const auto bytes = read_("lumo-ip.json")) document = core::parseStrictJsonObject(*bytes);
    lumoFrames_ = std::move(document);
    return *lumoFrames_;
}

}  // namespace lumorra::tray
