/*
 * Cairo helpers: one sets a colour as the source, the other leaves a rounded rectangle as the
 * current path for the caller to fill or clip.
 */
#include "TrayPanelKit/ui/Drawing.h"

#include <algorithm>
#include <cmath>

namespace lumorra::tray::ui {

void setSourceColour(cairo_t* context, const Rgba& colour) {
    cairo_set_source_rgba(context, colour.red, colour.green, colour.blue, colour.alpha);
}

void roundedRectPath(cairo_t* context, Rect r, double radius) {
    // At most half the shorter side, so the arcs can't overlap: 20 in a 30 by 10 rectangle becomes
    // 5.
    radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    cairo_new_sub_path(context);
    cairo_arc(context, r.x + r.width - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(context, r.x + r.width - radius, r.y + r.height - radius, radius, 0, M_PI / 2);
    cairo_arc(context, r.x + radius, r.y + r.height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(context, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(context);
}

}  // namespace lumorra::tray::ui
