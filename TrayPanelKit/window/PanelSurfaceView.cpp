/*
 * Fills the dirty part of the panel's background with the window background colour, at an alpha
 * chosen by the opaque flag first and the appearance second.
 */
#include "window/PanelSurfaceView.h"

namespace lumorra::tray {

double PanelSurfaceView::backgroundAlpha() const noexcept {
    if (opaqueBackground) return 1.0;
    return effectiveAppearance() == ui::Appearance::dark ? kDarkAlpha : kLightAlpha;
}

// The two alphas multiply: the dark background colour has alpha 1, so a translucent panel is
// painted at 0.58.
void PanelSurfaceView::draw(cairo_t* context, ui::Rect dirty) {
    const ui::Rgba colour = ui::systemColor(ui::SystemColor::windowBackground, effectiveAppearance());
    // The context's own operator stands (source-over unless a caller chose another).
    cairo_set_source_rgba(context, colour.red, colour.green, colour.blue, colour.alpha * backgroundAlpha());
    cairo_rectangle(context, dirty.x, dirty.y, dirty.width, dirty.height);
    cairo_fill(context);
}

void PanelSurfaceView::viewDidChangeEffectiveAppearance() {
    View::viewDidChangeEffectiveAppearance();
    setNeedsDisplay();
}

}  // namespace lumorra::tray
