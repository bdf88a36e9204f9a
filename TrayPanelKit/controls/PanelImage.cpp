/*
 * Builds a square image view whose size goes into both the preferred size and the frame, so it has
 * its extent before any layout.
 */
#include "TrayPanelKit/controls/PanelImage.h"

namespace lumorra::tray {

std::shared_ptr<ui::ImageView> panelImage(ui::ImagePtr image, double size, std::optional<ui::Color> tint) {
    auto view = std::make_shared<ui::ImageView>();
    view->image = std::move(image);
    view->tint = tint;
    view->setPreferredSize(ui::Size{size, size});
    view->setFrame({0, 0, size, size});
    view->setAccessibility({});
    return view;
}

}  // namespace lumorra::tray
