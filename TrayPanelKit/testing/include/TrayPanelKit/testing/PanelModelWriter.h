#pragma once

#include "TrayPanelKit/model/PanelModel.h"

#include <string>

namespace lumorra::tray::testing {

// A model line with every present field and no absent one, for round trips and for building large
// lines; the panel itself only ever decodes.
std::string writePanelModelLine(const PanelModel& model);

}  // namespace lumorra::tray::testing
