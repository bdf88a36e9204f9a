/*
 * Holds at most one recovery epoch and tells whether a decoded frame is new enough to end it. A
 * new begin replaces the earlier epoch; observing a frame only tests it, while presenting one
 * tests it again and clears the epoch.
 */
#include "LumorraRemoteProtocol/presentation/RemoteRecoveryFrameFence.h"

#include <utility>

namespace lumorra::protocol {

RemoteRecoveryFrameEpoch RemoteRecoveryFrameFence::begin(RemoteConnectionGeneration generation,
                                                         const RemoteConnectionAttemptToken& attempt,
                                                         std::uint64_t minimumFrameVersion) {
    current_ = RemoteRecoveryFrameEpoch(std::move(generation), attempt, minimumFrameVersion, core::Uuid::random());
    return *current_;
}

// The comparison is strict: with a minimum of 10, version 10 is refused and 11 passes. Without an
// epoch the answer is false.
bool RemoteRecoveryFrameFence::observeDecodedFrame(std::uint64_t version,
                                                   const RemoteConnectionGeneration& generation,
                                                   const RemoteConnectionAttemptToken& attempt) const noexcept {
    return current_ && current_->generation() == generation && current_->attempt() == attempt &&
           version > current_->minimumFrameVersion();
}

bool RemoteRecoveryFrameFence::present(std::uint64_t version, const RemoteConnectionGeneration& generation,
                                       const RemoteConnectionAttemptToken& attempt, bool transportReady) {
    if (!transportReady || !observeDecodedFrame(version, generation, attempt)) return false;
    current_.reset();
    return true;
}

}  // namespace lumorra::protocol
