#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::host {

// A row of keycaps, one per modifier then the key, with the held ones drawn pressed. Every measure is
// a fraction of the cap's base size.
struct HostPrivacyKeycapsView {
    enum class Style { light, dark };

    // One cap as laid out.
    struct Cap {
        std::string id;
        std::string symbol;
        std::optional<std::string> word;  // the role word under the glyph, modifier caps only
        bool pressed = false;
        double glyphSize = 0;
        double wordSize = 0;             // 0 without a word
        double horizontalPadding = 0;    // each side
        double minimumSide = 0;
        double cornerRadius = 0;
        double ledge = 0;                // the base shows this far below an unpressed face
        double sink = 0;                 // a pressed cap moves down onto its base
        double bottomPadding = 0;
    };

    struct Layout {
        double spacing = 0;
        double separatorSize = 0;  // the "+" between caps
        std::vector<Cap> caps;
        std::string accessibilityLabel;
    };

    std::vector<HostPrivacyKeycap> caps;
    std::set<std::string> lit;
    Style style = Style::dark;
    double size = 0;

    Layout layout() const;
};

}  // namespace lumorra::host
