/*
 * Records a read's arguments in calls once the coroutine is awaited, then returns the preset
 * answer.
 */
#include "LumorraPlatform/testing/desktop/FakeComputerFocusProbe.h"

namespace lumorra::testing {

core::asio::awaitable<std::optional<platform::RemoteComputerFocus>> FakeComputerFocusProbe::read(
    std::string sourceDeviceId, core::WallPoint now) {
    calls.push_back({std::move(sourceDeviceId), now});
    co_return answer;
}

}  // namespace lumorra::testing
