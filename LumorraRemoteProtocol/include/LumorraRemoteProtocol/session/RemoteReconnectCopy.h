#pragma once

#include <cstdint>
#include <string_view>

namespace lumorra::protocol {

// The texts a controller shows while direct connection attempts go on and when they gave up, in
// English or Chinese.
struct RemoteReconnectCopy {
    RemoteReconnectCopy() = delete;

    // One text for every attempt: the numbers are accepted and not shown.
    static std::string_view progress(std::int64_t attempt, std::int64_t maximum, bool chinese) noexcept;
    static std::string_view exhausted(bool chinese) noexcept;
};

}  // namespace lumorra::protocol
