#pragma once

#include "TrayPanelKit/ui/View.h"

namespace lumorra::tray::ui {

// An image at its size in points (or the preferred size when set), scaled down proportionally (never up) to fit the bounds and centred;
// a template image takes the tint, else the label colour.
class ImageView : public View {
public:
    ImagePtr image;
    std::optional<Color> tint;

    Size fittingSize() const override;
    void draw(cairo_t* context, Rect dirty) override;
};

// A one-point line across the view in the separator colour.
class BoxSeparator : public View {
public:
    Size fittingSize() const override { return {frame().width, 1}; }
    void draw(cairo_t* context, Rect dirty) override;
};

}  // namespace lumorra::tray::ui
