#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace lumorra::platform {

// A listen-only view of the system's stream of input events: it never changes or swallows one. Each
// event whose type bit is set in the mask is reported with its type (the Mac's event type numbers:
// 5 moved, 1/3/25 button down, 6/7/27 dragged, 22 scroll wheel, 10 key down, ...) and the value of
// its user-data field (the poster's mark; 0 for any event not posted with one).
class ListenTap {
public:
    using Handler = std::function<void(std::uint32_t type, std::int64_t userData)>;
    using Stop = std::function<void()>;

    virtual ~ListenTap() = default;

    // Begins reporting to `handler`; the stop function ends it. None when the tap cannot be made (no
    // permission to watch input, no server). Dropping the stop function uncalled leaves the tap running.
    virtual std::optional<Stop> start(std::uint64_t mask, Handler handler) = 0;
};

}  // namespace lumorra::platform
