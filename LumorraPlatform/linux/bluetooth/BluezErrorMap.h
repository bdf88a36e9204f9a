#pragma once

#include "LumorraPlatform/bluetooth/BleCentral.h"

#include <string_view>

namespace lumorra::platform::detail {

// The BleError of a D-Bus error that BlueZ (or the bus) answered a call with: its name and message as
// BlueZ 5.66 gives them. `fallback` is the central code of a failure the table does not name.
BleError bluezError(std::string_view name, std::string_view message, int fallback = BleCentralError::unknown);

}  // namespace lumorra::platform::detail
