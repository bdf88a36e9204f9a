#pragma once

#include <string_view>

namespace lumorra::host {

struct HostEarlyCaptureFailurePolicy {
    // Whether a failed early capture start ends the remote session: exactly the three permission
    // codes (exact, case-sensitive).
    static bool shouldFinishSession(std::string_view code) noexcept;
};

}  // namespace lumorra::host
