#include "LumorraPlatform/desktop/SystemComputerFocusProbe.h"

namespace lumorra::platform {

core::asio::awaitable<std::optional<RemoteComputerFocus>> SystemComputerFocusProbe::read(std::string, core::WallPoint) {
    co_return std::nullopt;
}

}  // namespace lumorra::platform
