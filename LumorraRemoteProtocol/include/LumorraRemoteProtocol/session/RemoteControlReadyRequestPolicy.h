#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace lumorra::protocol {

// When a controller that has not seen `controlReady` asks the host to announce it again.
struct RemoteControlReadyRequestPolicy {
    RemoteControlReadyRequestPolicy() = delete;

    // The wait without readiness before request n (from 0).
    static constexpr std::array<std::chrono::milliseconds, 2> requestDelays{std::chrono::milliseconds{1500},
                                                                           std::chrono::milliseconds{3000}};
    static constexpr std::int64_t maximumPerSession = static_cast<std::int64_t>(requestDelays.size());

    // `requestedCount`: the requests already sent in this session.
    static constexpr bool shouldRequest(std::int64_t requestedCount, bool hostSupports) noexcept {
        return hostSupports && requestedCount < maximumPerSession;
    }
};

}  // namespace lumorra::protocol
