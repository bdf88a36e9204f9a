#pragma once

#include "LumorraPlatform/input/InputEventSink.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace lumorra::platform {

// A listen-only view of the system's stream of input events: it never changes or swallows one. Each
// event whose type bit is set in the mask is reported with its type (the Mac's event type numbers:
// 5 moved, 1/3/25 button down, 6/7/27 dragged, 22 scroll wheel, 10 key down, ...), the pointer's place
// in global points and the value of its user-data field (the poster's mark; 0 for any event not posted
// with one).
class ListenTap {
public:
    using Handler = std::function<void(std::uint32_t type, InputPoint location, std::int64_t userData)>;
    using Stop = std::function<void()>;

    // The types by which a tap tells, whatever its mask, that the system turned it off: it was too slow,
    // or the user's input did. The tap's `enable` turns it on again.
    static constexpr std::uint32_t disabledByTimeout = 0xFFFFFFFE;
    static constexpr std::uint32_t disabledByUserInput = 0xFFFFFFFF;

    // A running tap. Dropping `stop` uncalled leaves the tap running.
    struct Running {
        Stop stop;
        std::function<void()> enable;
    };

    virtual ~ListenTap() = default;

    // Whether this process may watch input now; never asks the user.
    virtual bool preflight() = 0;
    // Begins reporting to `handler`. None when the tap cannot be made (no permission to watch input, no
    // server).
    virtual std::optional<Running> start(std::uint64_t mask, Handler handler) = 0;
};

}  // namespace lumorra::platform
