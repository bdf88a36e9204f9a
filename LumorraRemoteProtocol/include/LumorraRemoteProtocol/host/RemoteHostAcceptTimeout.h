#pragma once

#include <chrono>

namespace lumorra::protocol {

// The host-accept time-out.
struct RemoteHostAcceptTimeout {
    RemoteHostAcceptTimeout() = delete;

    static constexpr std::chrono::seconds seconds{30};
};

}  // namespace lumorra::protocol
