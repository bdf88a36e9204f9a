#pragma once

#include <functional>
#include <memory>

namespace lumorra::platform {
class FocusChangeMonitor;
}

namespace lumorra::host {

class HostAgentObservationSignals;

// Bumps the observation signals whenever the desktop's focus monitor sees the front application,
// its focused window or element change. Started and stopped on the main context, where the first
// start makes the monitor. Holds the signals weakly: a finished observation period lets them go.
// Without a monitor nothing is raised.
class HostAgentFocusObserver {
public:
    using MakeMonitor = std::function<std::shared_ptr<platform::FocusChangeMonitor>()>;

    HostAgentFocusObserver(std::shared_ptr<HostAgentObservationSignals> signals, MakeMonitor makeMonitor);
    ~HostAgentFocusObserver();
    HostAgentFocusObserver(const HostAgentFocusObserver&) = delete;
    HostAgentFocusObserver& operator=(const HostAgentFocusObserver&) = delete;

    void start();
    void stop();

private:
    std::weak_ptr<HostAgentObservationSignals> signals_;
    MakeMonitor makeMonitor_;
    std::shared_ptr<platform::FocusChangeMonitor> monitor_;
    bool started_ = false;
};

}  // namespace lumorra::host
