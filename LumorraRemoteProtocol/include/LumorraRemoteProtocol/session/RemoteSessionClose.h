#pragma once

#include <functional>
#include <string>

#include "LumorraCore/async/Asio.h"

namespace lumorra::protocol {

// Closes a control-plane session by its identifier; it has no failure to report.
using RemoteSessionCloseFunction = std::function<core::asio::awaitable<void>(std::string)>;

}  // namespace lumorra::protocol
