#pragma once

#include <functional>

namespace lumorra::host {

// What agent control needs of the human input monitor.
class HostHumanInputMonitoring {
public:
    virtual ~HostHumanInputMonitoring() = default;

    // Begins watching and calls `onHuman` on human input; true when watching started.
    virtual bool start(std::function<void()> onHuman) = 0;
    virtual void stop() = 0;
};

}  // namespace lumorra::host
