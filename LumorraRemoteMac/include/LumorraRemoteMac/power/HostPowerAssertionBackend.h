#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::host {

enum class HostPowerAssertionType {
    preventIdleSystemSleep,
    preventIdleDisplaySleep,
};

// Named power assertions, user activity and the power source. Nothing throws; calls from one thread.
class HostPowerAssertionBackend {
public:
    using AssertionID = std::uint32_t;

    virtual ~HostPowerAssertionBackend() = default;

    // None when the system refuses.
    virtual std::optional<AssertionID> create(HostPowerAssertionType type, const std::string& name) = 0;
    // An id not held is ignored.
    virtual void release(AssertionID id) = 0;
    virtual void declareUserActivity(const std::string& name) = 0;
    // Whether external power provides; none when unknown.
    virtual std::optional<bool> externalPowerConnected() = 0;
};

}  // namespace lumorra::host
