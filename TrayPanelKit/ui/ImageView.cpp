/*
 * Draws an optional picture centred in its view, and a separator line one unit high at mid-height.
 * Both resolve their colours against the effective appearance on each draw.
 */
#include "TrayPanelKit/ui/Drawing.h"
#include "TrayPanelKit/ui/ImageView.h"

#include <algorithm>

namespace lumorra::tray::ui {

Size ImageView::fittingSize() const {
    if (preferredSize() || !image) return View::fittingSize();
    return image->size();
}

void ImageView::draw(cairo_t* context, Rect) {
    if (!image) return;
    const Size natural = image->size();
    if (natural.width <= 0 || natural.height <= 0) return;
    // The 1.0 keeps small pictures from growing. Larger ones shrink in proportion: 40 by 20 in a
    // 20 by 20 view is drawn 20 by 10, 5 from the top.
    const double scale = std::min({1.0, frame().width / natural.width, frame().height / natural.height});
    const Size drawn{natural.width * scale, natural.height * scale};
    const Rect target{(frame().width - drawn.width) / 2, (frame().height - drawn.height) / 2, drawn.width, drawn.height};
    const Color tintColour = tint.value_or(Color::system(SystemColor::label));
    drawImage(context, *image, target, tintColour.resolved(effectiveAppearance()));
}

void BoxSeparator::draw(cairo_t* context, Rect) {
    const Rgba rgba = systemColor(SystemColor::tertiaryLabel, effectiveAppearance());
    setSourceColour(context, rgba);
    cairo_rectangle(context, 0, (frame().height - 1) / 2, frame().width, 1);
    cairo_fill(context);
}

}  // namespace lumorra::tray::ui
