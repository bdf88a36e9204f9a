/*
 * Decides when a frame version is due for submission: one that differs from the last submitted
 * goes at once, a repeat waits for the minimum interval and stops at the maximum count or once
 * presented.
 */
#include "LumorraRemoteProtocol/presentation/RemotePresentationRetry.h"

#include <cmath>

namespace lumorra::protocol {

namespace {
bool usableTime(double at) noexcept { return std::isfinite(at) && at >= 0; }  // -0 is accepted
}  // namespace

bool RemotePresentationRetry::needsSubmission(std::uint64_t version, double at) const noexcept {
    if (!usableTime(at)) return false;
    if (version_ != version) return true;
    if (presentedVersion_ == version) return false;
    if (submissions_ >= maximumSubmissions) return false;
    return at - submittedAt_ >= minimumInterval;
}

void RemotePresentationRetry::submitted(std::uint64_t version, double at) noexcept {
    if (!usableTime(at)) return;
    if (version_ != version) {
        version_ = version;
        submissions_ = 0;
    }
    ++submissions_;
    submittedAt_ = at;
}

// The presented version only moves forward: a late report of 4 after 5 leaves 5 in place.
void RemotePresentationRetry::presented(std::uint64_t version) noexcept {
    if (!presentedVersion_ || *presentedVersion_ < version) presentedVersion_ = version;
}

}  // namespace lumorra::protocol
