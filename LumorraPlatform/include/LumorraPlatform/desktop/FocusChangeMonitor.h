#pragma once

#include <functional>

namespace lumorra::platform {

// Tells when what is in front of the desktop may have changed: the front application, its focused
// window or what is focused in it. Started and stopped on the main context; the handler runs there.
class FocusChangeMonitor {
public:
    virtual ~FocusChangeMonitor() = default;
    // A second start while started replaces nothing.
    virtual void start(std::function<void()> onChange) = 0;
    // Removes the observers; the handler is not called afterwards.
    virtual void stop() = 0;
};

}  // namespace lumorra::platform
