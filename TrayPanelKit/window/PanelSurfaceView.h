#pragma once

#include "TrayPanelKit/ui/View.h"

namespace lumorra::tray {

// The panel's background behind its rows: the window background colour, translucent over the blurred
// backdrop unless the user asked for less transparency.
class PanelSurfaceView : public ui::View {
public:
    using View::View;

    static constexpr double kLightAlpha = 0.52;
    static constexpr double kDarkAlpha = 0.58;

    bool opaqueBackground = false;

    bool isOpaque() const override { return opaqueBackground; }
    // Its content is pinned to its edges: it fits what its first subview fits.
    ui::Size fittingSize() const override;
    void layout() override;
    void draw(cairo_t* context, ui::Rect dirty) override;
    void viewDidChangeEffectiveAppearance() override;

    double backgroundAlpha() const noexcept;
};

}  // namespace lumorra::tray
