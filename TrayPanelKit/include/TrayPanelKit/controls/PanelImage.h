#pragma once

#include "TrayPanelKit/ui/ImageView.h"

#include <memory>
#include <optional>

namespace lumorra::tray {

// An image view fixed at size x size points, scaling its image down only, with the tint for template
// images; not an accessibility element. Made also without an image, so the place stays.
std::shared_ptr<ui::ImageView> panelImage(ui::ImagePtr image, double size, std::optional<ui::Color> tint);

}  // namespace lumorra::tray
