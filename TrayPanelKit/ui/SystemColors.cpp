#include "TrayPanelKit/ui/SystemColors.h"

namespace lumorra::tray::ui {

namespace {

constexpr Rgba rgb(int r, int g, int b, double alpha = 1) { return {r / 255.0, g / 255.0, b / 255.0, alpha}; }

struct Pair {
    Rgba light;
    Rgba dark;
};

// The one table of named colours, light and dark. Texts are black or white at falling alphas so that they sit
// on any backdrop; the window background is a near-white or near-black grey; the accents are the usual
// traffic-light hues, a little brighter in the dark appearance.
Pair pairOf(SystemColor name) noexcept {
    switch (name) {
        case SystemColor::label: return {rgb(0, 0, 0, 0.85), rgb(255, 255, 255, 0.85)};
        case SystemColor::secondaryLabel: return {rgb(0, 0, 0, 0.50), rgb(255, 255, 255, 0.55)};
        case SystemColor::tertiaryLabel: return {rgb(0, 0, 0, 0.26), rgb(255, 255, 255, 0.25)};
        case SystemColor::disabledText: return {rgb(0, 0, 0, 0.25), rgb(255, 255, 255, 0.25)};
        case SystemColor::windowBackground: return {rgb(236, 236, 236), rgb(50, 50, 50)};
        case SystemColor::keyboardFocus: return {rgb(10, 95, 255), rgb(26, 169, 255)};
        case SystemColor::green: return {rgb(40, 205, 65), rgb(50, 215, 75)};
        case SystemColor::orange: return {rgb(255, 149, 0), rgb(255, 159, 10)};
        case SystemColor::red: return {rgb(255, 59, 48), rgb(255, 69, 58)};
    }
    return {};
}

}  // namespace

Rgba systemColor(SystemColor name, Appearance appearance) noexcept {
    const Pair pair = pairOf(name);
    return appearance == Appearance::dark ? pair.dark : pair.light;
}

Rgba Color::resolved(Appearance appearance) const noexcept {
    Rgba out = named ? systemColor(*named, appearance) : rgba;
    out.alpha *= alpha;
    return out;
}

}  // namespace lumorra::tray::ui
