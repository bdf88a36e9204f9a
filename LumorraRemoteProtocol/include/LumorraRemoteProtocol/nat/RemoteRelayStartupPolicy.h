#pragma once

#include <chrono>

namespace lumorra::protocol {

// When a missing relay path counts as a failure.
struct RemoteRelayStartupPolicy {
    RemoteRelayStartupPolicy() = delete;

    static constexpr std::chrono::seconds timeoutSeconds{10};
    static constexpr std::chrono::seconds silentExhaustionSeconds{15};
};

}  // namespace lumorra::protocol
