#include "LumorraRemoteMac/agent/HostAgentProbeAdmission.h"

#include <utility>

namespace lumorra::host {

HostAgentProbeAdmission& HostAgentProbeAdmission::processWide() {
    static HostAgentProbeAdmission admission;
    return admission;
}

bool HostAgentProbeAdmission::acquire(core::Duration minimumInterval) {
    std::scoped_lock hold(lock_);
    if (occupied_) return false;
    const core::ContinuousPoint now = clock_.continuous();
    if (lastStarted_ && now - *lastStarted_ < minimumInterval) return false;
    lastStarted_ = now;
    occupied_ = true;
    return true;
}

void HostAgentProbeAdmission::release() {
    std::scoped_lock hold(lock_);
    occupied_ = false;
}

HostAgentProbeAdmission::Hold::Hold(HostAgentProbeAdmission& admission, core::Duration minimumInterval)
    : admission_(admission.acquire(minimumInterval) ? &admission : nullptr) {}

HostAgentProbeAdmission::Hold::~Hold() {
    if (admission_) admission_->release();
}

HostAgentProbeAdmission::Hold::Hold(Hold&& other) noexcept : admission_(std::exchange(other.admission_, nullptr)) {}

}  // namespace lumorra::host
