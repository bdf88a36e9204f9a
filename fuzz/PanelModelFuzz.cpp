// The tray model decoder on arbitrary bytes: decoding must not crash, and a decoded model must decode
// again, equal, from the test writer's line.
#include "TrayPanelKit/model/PanelModel.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"

#include <cstdlib>

using lumorra::tray::PanelModel;
using lumorra::tray::PanelModelError;
using lumorra::tray::decodePanelModel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PanelModel model;
    try {
        model = decodePanelModel(std::span<const std::uint8_t>(data, size));
    } catch (const PanelModelError&) {
        return 0;
    }
    if (decodePanelModel(lumorra::tray::testing::writePanelModelLine(model)) != model) std::abort();
    return 0;
}
