/*
 * Builds a label whose low compression resistance lets it shrink before neighbours with a higher
 * value, with the cut shown at its tail.
 */
#include "TrayPanelKit/controls/PanelLabel.h"

namespace lumorra::tray {

namespace {
constexpr double kLowCompressionResistance = 250;
}  // namespace

std::shared_ptr<ui::Label> panelLabel(std::string text, double size, ui::Color colour) {
    auto label = std::make_shared<ui::Label>(std::move(text));
    label->fontSize = size;
    label->colour = colour;
    label->truncatesTail = true;
    label->compressionResistance = kLowCompressionResistance;
    return label;
}

}  // namespace lumorra::tray
