#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include <cairo.h>

namespace lumorra::tray::ui {

void setSourceColour(cairo_t* context, const Rgba& colour);
// A closed rounded-rectangle path (the corners' radius clamped to half the shorter side).
void roundedRectPath(cairo_t* context, Rect rect, double radius);

}  // namespace lumorra::tray::ui
