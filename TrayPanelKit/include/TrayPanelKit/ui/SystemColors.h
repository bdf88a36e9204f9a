#pragma once

#include <optional>

namespace lumorra::tray::ui {

enum class Appearance { light, dark };

// Straight (not premultiplied) sRGB components, 0 to 1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Rgba&) const = default;
};

// The named colours the panel draws with; their values per appearance are our own table (SystemColors.cpp).
enum class SystemColor {
    label,
    secondaryLabel,
    tertiaryLabel,
    disabledText,
    windowBackground,
    keyboardFocus,
    green,
    orange,
    red,
};

Rgba systemColor(SystemColor name, Appearance appearance) noexcept;

// A colour as the panel holds it: fixed, or a named colour resolved by the appearance it is drawn in, times
// an alpha of its own.
struct Color {
    std::optional<SystemColor> named;
    Rgba rgba;
    double alpha = 1;

    static Color fixed(Rgba rgba) { return {std::nullopt, rgba, 1}; }
    static Color system(SystemColor name, double alpha = 1) { return {name, {}, alpha}; }

    Rgba resolved(Appearance appearance) const noexcept;
    bool operator==(const Color&) const = default;
};

}  // namespace lumorra::tray::ui
