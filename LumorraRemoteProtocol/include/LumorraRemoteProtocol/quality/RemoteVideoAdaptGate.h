#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Passes a change of outgoing size and frame rate on only when it is valid and differs from the last
// one passed on.
struct RemoteVideoAdaptGate {
    struct Setting {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t fps = 0;
        bool operator==(const Setting&) const = default;
    };

    std::optional<Setting> last;

    // The setting to apply now, or nothing when a value is not positive (`last` then stays) or the
    // setting equals `last`.
    std::optional<Setting> consume(std::int64_t width, std::int64_t height, std::int64_t fps);

    bool operator==(const RemoteVideoAdaptGate&) const = default;
};

}  // namespace lumorra::protocol
