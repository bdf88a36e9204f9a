#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::platform {

// Keeps the machine (and its display) from idling into sleep, tells it of user activity, and reads
// the power source. Nothing throws. Thread-safe.
class PowerManagement {
public:
    enum class Inhibit {
        idleSleep,         // the system stays awake
        idleSleepDisplay,  // and the display stays on
    };

    virtual ~PowerManagement() = default;

    // An id of this object's own; none when the system refuses.
    virtual std::optional<std::uint32_t> inhibit(Inhibit what, const std::string& reason) = 0;
    // An id not held is ignored.
    virtual void release(std::uint32_t id) = 0;
    virtual void declareUserActivity() = 0;
    // Whether external power provides; none when unknown.
    virtual std::optional<bool> externalPowerConnected() = 0;
};

}  // namespace lumorra::platform
