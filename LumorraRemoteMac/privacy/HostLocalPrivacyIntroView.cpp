/*
 * Computes what the intro draws at a given time: keycaps, texts, the seconds left and the matching
 * share of an arc.
 */
#include "LumorraRemoteMac/privacy/HostLocalPrivacyIntroView.h"

#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumorra::host {

// Rounds up and clamps to 1..seconds: with 5 seconds, 4.2 left shows 5, and a time past the end
// shows 1. Only a non-positive length gives 0.
int HostLocalPrivacyIntroView::remaining(core::WallPoint end, core::WallPoint now, int seconds) {
    if (seconds <= 0) return 0;
    const double left = std::chrono::duration<double>(end - now).count();
    const double up = std::ceil(left);
    return static_cast<int>(std::clamp(up, 1.0, static_cast<double>(seconds)));
}

HostLocalPrivacyIntroView::Layout HostLocalPrivacyIntroView::layout(core::WallPoint now) const {
    Layout out;
    out.keycaps = {hotkey.keycaps(), {}, HostPrivacyKeycapsView::Style::dark, 76};
    const auto& catalog = RemoteMacL10n::textCatalog();
    out.pressKeys = catalog.text("privacyPressKeys", locale);
    out.number = remaining(end, now, seconds);
    // The divisor is at least 1, so a zero length gives 0 rather than a division by zero.
    out.arcFraction = static_cast<double>(out.number) / std::max(seconds, 1);
    out.countdown = catalog.text("privacyCountdown", locale, {{"seconds", std::to_string(out.number)}});
    return out;
}

}  // namespace lumorra::host
