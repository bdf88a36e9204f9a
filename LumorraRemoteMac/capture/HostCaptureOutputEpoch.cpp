/*
 * Keeps frames of a former display from being delivered after a switch. admit hands out the
 * display with its revision, and confirm accepts the ticket if the epoch is active and the
 * revision still matches. One lock guards the state.
 */
#include "LumorraRemoteMac/capture/HostCaptureOutputEpoch.h"

namespace lumorra::host {

std::optional<HostCaptureOutputEpoch::Ticket> HostCaptureOutputEpoch::admit() const {
    std::scoped_lock hold(lock_);
    if (!isActive_) return std::nullopt;
    return Ticket{display_, revision_};
}

bool HostCaptureOutputEpoch::confirm(const Ticket& ticket) {
    std::scoped_lock hold(lock_);
    if (!isActive_ || revision_ != ticket.revision) return false;
    deliveredFrame_ = true;
    return true;
}

void HostCaptureOutputEpoch::deactivate() {
    std::scoped_lock hold(lock_);
    isActive_ = false;
}

void HostCaptureOutputEpoch::reactivate() {
    std::scoped_lock hold(lock_);
    // The revision is unchanged, so a ticket from before the pause can be confirmed again.
    isActive_ = true;
}

void HostCaptureOutputEpoch::retarget(HostDisplayGeometry display) {
    std::scoped_lock hold(lock_);
    display_ = std::move(display);
    // A ticket taken at revision 4 fails once this makes it 5.
    ++revision_;
    deliveredFrame_ = false;
    isActive_ = true;
}

bool HostCaptureOutputEpoch::isActive() const {
    std::scoped_lock hold(lock_);
    return isActive_;
}

std::uint64_t HostCaptureOutputEpoch::revision() const {
    std::scoped_lock hold(lock_);
    return revision_;
}

bool HostCaptureOutputEpoch::deliveredFrame() const {
    std::scoped_lock hold(lock_);
    return deliveredFrame_;
}

std::optional<HostDisplayGeometry> HostCaptureOutputEpoch::currentDisplay() const {
    std::scoped_lock hold(lock_);
    if (!isActive_) return std::nullopt;
    return display_;
}

}  // namespace lumorra::host
