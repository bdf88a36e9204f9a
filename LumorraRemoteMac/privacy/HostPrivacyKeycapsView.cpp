#include "LumorraRemoteMac/privacy/HostPrivacyKeycapsView.h"

namespace lumorra::host {

HostPrivacyKeycapsView::Layout HostPrivacyKeycapsView::layout() const {
    const double s = size;
    Layout out;
    out.spacing = 0.16 * s;
    out.separatorSize = 0.3 * s;
    for (const auto& cap : caps) {
        const bool hasWord = cap.name.has_value();
        const bool pressed = lit.contains(cap.id);
        Cap laid;
        laid.id = cap.id;
        laid.symbol = cap.symbol;
        laid.word = cap.name;
        laid.pressed = pressed;
        laid.glyphSize = (hasWord ? 0.36 : 0.42) * s;
        laid.wordSize = hasWord ? 0.15 * s : 0;
        laid.horizontalPadding = hasWord ? 0.08 * s : 0;
        laid.minimumSide = s;
        laid.cornerRadius = 0.16 * s;
        laid.ledge = pressed ? 0 : 0.07 * s;
        laid.sink = pressed ? 0.07 * s : 0;
        laid.bottomPadding = 0.07 * s;
        if (!out.accessibilityLabel.empty()) out.accessibilityLabel += " + ";
        out.accessibilityLabel += cap.name.value_or(cap.symbol);
        out.caps.push_back(std::move(laid));
    }
    return out;
}

}  // namespace lumorra::host
