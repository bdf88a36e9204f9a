#pragma once

#include <optional>

namespace lumorra::platform {

// How long the user has left every input device alone, in seconds, as two readings: the session's
// combined state (every source) and the hardware's own. A reading may be absent, negative or not
// finite; the caller decides what counts.
class InputIdleTime {
public:
    virtual ~InputIdleTime() = default;

    // Any thread; each may block for one round trip to the input system.
    virtual std::optional<double> combinedSeconds() = 0;
    virtual std::optional<double> hidSeconds() = 0;
};

}  // namespace lumorra::platform
