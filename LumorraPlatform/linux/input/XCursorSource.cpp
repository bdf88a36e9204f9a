#include "LumorraPlatform/input/XCursorSource.h"

#include "linux/support/XlibDisplays.h"
#include "linux/capture/X11Screen.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstddef>
#include <utility>

namespace lumorra::platform {

namespace {

void onLost(Display*, void* broken) { *static_cast<bool*>(broken) = true; }

// ARGB words as bytes, least significant first.
template <class Word>
std::vector<std::uint8_t> argbBytes(const Word* pixels, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const auto pixel = static_cast<std::uint32_t>(pixels[i]);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
    }
    return bytes;
}

}  // namespace

struct XCursorSource::State {
    std::string name;
    Display* display = nullptr;
    bool broken = false;
    bool hasFixes = false;

    Display* connect() {
        if (display && !broken) return display;
        display = nullptr;  // a lost one is left unclosed: closing would touch its socket
        broken = false;
        x11::XErrors::install();
        Display* d = xlib::openDisplay(name.c_str());
        if (!d) return nullptr;
        XSetIOErrorExitHandler(d, onLost, &broken);
        int event = 0, error = 0;
        hasFixes = XFixesQueryExtension(d, &event, &error);
        display = d;
        return d;
    }
};

XCursorSource::XCursorSource(std::string displayName) : state_(std::make_unique<State>()) {
    state_->name = std::move(displayName);
}

XCursorSource::~XCursorSource() {
    if (state_->display && !state_->broken) xlib::closeDisplay(state_->display);
}

CursorImage XCursorSource::current() {
    Display* d = state_->connect();
    if (!d || !state_->hasFixes) return {};
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (!image) return {};
    CursorImage result;
    result.representation = argbBytes(image->pixels, std::size_t{image->width} * image->height);
    result.hotspotX = image->xhot;
    result.hotspotY = image->yhot;
    result.width = image->width;
    result.height = image->height;
    XFree(image);
    return result;
}

std::optional<CursorImage> XCursorSource::standard(StandardCursor cursor) {
    Display* d = state_->connect();
    if (!d) return std::nullopt;
    XcursorImages* images = XcursorLibraryLoadImages(themeName(cursor), XcursorGetTheme(d), XcursorGetDefaultSize(d));
    if (!images) return std::nullopt;
    std::optional<CursorImage> result;
    if (images->nimage > 0) {
        const XcursorImage& image = *images->images[0];
        result = CursorImage{argbBytes(image.pixels, std::size_t{image.width} * image.height), double(image.xhot),
                             double(image.yhot), double(image.width), double(image.height)};
    }
    XcursorImagesDestroy(images);
    return result;
}

const char* XCursorSource::themeName(StandardCursor cursor) noexcept {
    switch (cursor) {
    case StandardCursor::iBeam: return "xterm";
    case StandardCursor::iBeamVertical: return "vertical-text";
    case StandardCursor::pointingHand: return "hand2";
    case StandardCursor::openHand: return "openhand";
    case StandardCursor::closedHand: return "closedhand";
    case StandardCursor::resizeLeftRight: return "sb_h_double_arrow";
    case StandardCursor::resizeLeft: return "left_side";
    case StandardCursor::resizeRight: return "right_side";
    case StandardCursor::resizeUpDown: return "sb_v_double_arrow";
    case StandardCursor::resizeUp: return "top_side";
    case StandardCursor::resizeDown: return "bottom_side";
    case StandardCursor::crosshair: return "crosshair";
    case StandardCursor::operationNotAllowed: return "crossed_circle";
    case StandardCursor::dragCopy: return "copy";
    case StandardCursor::dragLink: return "alias";
    }
    return "";
}

}  // namespace lumorra::platform
