#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::host {

// What tells app control that a person is using an application. Used on the main context only.
class HostAppHumanSignalSource {
public:
    virtual ~HostAppHumanSignalSource() = default;
    // "activation_only" or "hid": what the source can see.
    virtual std::string humanSignal() const = 0;
    virtual std::optional<std::int32_t> frontmostProcess() = 0;
    // `onHuman` is called on the main context with the process a person touched.
    virtual void start(std::function<void(std::int32_t)> onHuman) = 0;
    virtual void stop() = 0;
};

}  // namespace lumorra::host
