#pragma once

#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"

#include <vector>

namespace lumorra::testing {

struct FocusProbeCall {
    std::string sourceDeviceId;
    core::WallPoint now;
    bool operator==(const FocusProbeCall&) const = default;
};

// Answers the focus the test sets (nothing by default) and records every read.
class FakeComputerFocusProbe final : public platform::HostComputerFocusProbe {
public:
    std::optional<platform::RemoteComputerFocus> answer;
    std::vector<FocusProbeCall> calls;

    core::asio::awaitable<std::optional<platform::RemoteComputerFocus>> read(std::string sourceDeviceId,
                                                                             core::WallPoint now) override;
};

}  // namespace lumorra::testing
