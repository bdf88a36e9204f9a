#pragma once

#include <string_view>

namespace lumorra::protocol {

struct RemoteLeftoverSessionPolicy {
    RemoteLeftoverSessionPolicy() = delete;

    // A session found from earlier is closed unless the control plane reports it "closed", "rejected"
    // or "expired"; any other text, the empty one included, is still to be closed.
    static bool shouldClose(std::string_view state) noexcept;
};

}  // namespace lumorra::protocol
