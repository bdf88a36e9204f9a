#include "LumorraRemoteProtocol/signalling/RemoteEndpointRotation.h"

#include <algorithm>

#include "signalling/EndpointUrl.h"

namespace lumorra::protocol {

RemoteEndpointRotation::RemoteEndpointRotation(std::vector<std::string> endpoints) : endpoints_(std::move(endpoints)) {
    if (endpoints_.empty()) detail::endpointPreconditionFailed("the endpoint list is empty");
}

std::optional<std::size_t> RemoteEndpointRotation::index(std::string_view url) const {
    auto address = detail::endpointAddress(url);
    if (!address) return std::nullopt;
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
        if (detail::endpointAddress(endpoints_[i]) == address) return i;
    }
    return std::nullopt;
}

const std::string& RemoteEndpointRotation::current(double now) {
    if (activeIndex_ != 0 && reprobeAt_ && now >= *reprobeAt_) {
        // reprobeAt stays: every call answers the primary until the probe's outcome is recorded.
        probingPrimary_ = true;
        return endpoints_[0];
    }
    return endpoints_[static_cast<std::size_t>(activeIndex_)];
}

void RemoteEndpointRotation::recordSuccess(std::string_view url, double now) {
    auto i = index(url);
    if (!i) return;
    if (*i == 0) {
        activeIndex_ = 0;
        probingPrimary_ = false;
        maybeSentFailures_ = 0;
        reprobeAt_.reset();
        reprobeInterval_ = primaryReprobeInterval;
    } else if (static_cast<int>(*i) == activeIndex_) {
        maybeSentFailures_ = 0;
        if (!reprobeAt_) reprobeAt_ = now + reprobeInterval_;
    }
    // Any other endpoint: a late answer from before the last change.
}

bool RemoteEndpointRotation::recordFailure(RemoteEndpointFailureKind kind, std::string_view url, double now) {
    if (kind == RemoteEndpointFailureKind::ignored || endpoints_.size() < 2) return false;
    auto i = index(url);
    if (!i) return false;
    if (*i == 0 && probingPrimary_ && activeIndex_ != 0) {
        // One failure of either kind ends a probe; the process stays where it was.
        probingPrimary_ = false;
        reprobeInterval_ = std::min(reprobeInterval_ * 2, maximumReprobeInterval);
        reprobeAt_ = now + reprobeInterval_;
        return true;
    }
    if (static_cast<int>(*i) != activeIndex_) return false;  // a late outcome of an earlier endpoint
    if (kind == RemoteEndpointFailureKind::maybeSent && ++maybeSentFailures_ < maybeSentFailuresBeforeRotation) {
        return false;
    }
    maybeSentFailures_ = 0;
    activeIndex_ = static_cast<int>((*i + 1) % endpoints_.size());
    probingPrimary_ = false;
    if (activeIndex_ != 0) {
        reprobeAt_ = now + reprobeInterval_;
    } else {
        reprobeAt_.reset();
        reprobeInterval_ = primaryReprobeInterval;
    }
    return true;
}

}  // namespace lumorra::protocol
