#pragma once

#include "TrayPanelKit/ui/PinnedView.h"

namespace lumorra::tray {

// The panel's background behind its rows: the window background colour, translucent over the blurred
// backdrop unless the user asked for less transparency. Its content is pinned to its edges.
class PanelSurfaceView : public ui::PinnedView {
public:
    using PinnedView::PinnedView;

    static constexpr double kLightAlpha = 0.52;
    static constexpr double kDarkAlpha = 0.58;

    bool opaqueBackground = false;

    bool isOpaque() const override { return opaqueBackground; }
    void draw(cairo_t* context, ui::Rect dirty) override;
    void viewDidChangeEffectiveAppearance() override;

    double backgroundAlpha() const noexcept;
};

}  // namespace lumorra::tray
