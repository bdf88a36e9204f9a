/*
 * Passes focus changes on to the observation signals as invalidations. start() makes the monitor
 * on first use and does nothing while it is running; stop() halts it but keeps it for a later
 * start().
 */
#include "LumorraRemoteMac/agent/HostAgentFocusObserver.h"

#include "LumorraPlatform/desktop/FocusChangeMonitor.h"
#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"

#include <utility>

namespace lumorra::host {

HostAgentFocusObserver::HostAgentFocusObserver(std::shared_ptr<HostAgentObservationSignals> signals,
                                               MakeMonitor makeMonitor)
    : signals_(std::move(signals)), makeMonitor_(std::move(makeMonitor)) {}

HostAgentFocusObserver::~HostAgentFocusObserver() { stop(); }

void HostAgentFocusObserver::start() {
    if (!monitor_ && makeMonitor_) monitor_ = makeMonitor_();
    if (!monitor_ || started_) return;
    started_ = true;
    // The callback holds a weak reference, so the monitor does not keep the signals alive.
    monitor_->start([weak = signals_] {
        if (auto signals = weak.lock()) signals->invalidate();
    });
}

void HostAgentFocusObserver::stop() {
    if (!monitor_ || !started_) return;
    started_ = false;
    monitor_->stop();
}

}  // namespace lumorra::host
