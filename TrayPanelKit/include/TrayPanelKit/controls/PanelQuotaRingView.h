#pragma once

#include "TrayPanelKit/assets/PanelAssets.h"
#include "TrayPanelKit/model/PanelEntry.h"
#include "TrayPanelKit/ui/View.h"

#include <vector>

namespace lumorra::tray {

// One usage ring, 40 x 40 points: an optional halo, the remaining share as a clockwise arc from twelve
// o'clock, an optional busy dot at the lower right, and the brand image centred over them. It draws in
// y-up coordinates (origin at the lower left), as its measures are given.
class PanelQuotaRingView : public ui::View {
public:
    static constexpr double kSide = 40;
    static constexpr double kArcRadius = 13.3 / 1.1;
    static constexpr double kArcWidth = 2.45 / 1.1;

    PanelQuotaRingView(PanelQuotaRing quota, PanelAssets& assets);

    const PanelQuotaRing& quota() const noexcept { return quota_; }
    const std::vector<ui::Color>& colors() const noexcept { return colors_; }

    void draw(cairo_t* context, ui::Rect dirty) override;

private:
    PanelQuotaRing quota_;
    std::vector<ui::Color> colors_;
};

}  // namespace lumorra::tray
