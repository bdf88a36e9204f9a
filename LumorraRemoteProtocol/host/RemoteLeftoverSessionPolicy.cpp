#include "LumorraRemoteProtocol/host/RemoteLeftoverSessionPolicy.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {
constexpr std::array<std::string_view, 3> kTerminalStates{"closed", "rejected", "expired"};
}  // namespace

bool RemoteLeftoverSessionPolicy::shouldClose(std::string_view state) noexcept {
    return std::find(kTerminalStates.begin(), kTerminalStates.end(), state) == kTerminalStates.end();
}

}  // namespace lumorra::protocol
