#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/desktop/CoverDrawing.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyIntroView.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyLockedNoticeView.h"
#include "LumorraRemoteMac/privacy/HostPrivacyKeycapsView.h"

#include <functional>
#include <string>

namespace lumorra::host {

// The privacy views laid out as drawings for the covers: every text, cap and ring at its size, in the
// views' stacks, centred. A text line is 1.2 times its size high; widths come from `measure`.
struct HostPrivacyOverlayDrawing {
    // The width of a text at a size in points and a weight (300 light ... 600 semibold).
    using Measure = std::function<double(const std::string& text, double size, int weight)>;

    static constexpr int light = 300, regular = 400, medium = 500, semibold = 600;

    static platform::CoverDrawing keycaps(const HostPrivacyKeycapsView& view, const Measure& measure);
    static platform::CoverDrawing intro(const HostLocalPrivacyIntroView& view, core::WallPoint now, const Measure& measure);
    static platform::CoverDrawing lockedNotice(const HostLocalPrivacyLockedNoticeView& view, const Measure& measure);
};

}  // namespace lumorra::host
