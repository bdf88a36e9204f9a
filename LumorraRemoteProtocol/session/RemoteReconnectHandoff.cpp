/*
 * Tracks which connection attempt owns the reconnect work and whether it is cleaning up in the
 * background or retrying. A completion, retry request or finish carries its attempt's token and
 * changes nothing when that does not match the stored phase, so a late call from a replaced
 * attempt cannot disturb the new one.
 */
#include "LumorraRemoteProtocol/session/RemoteReconnectHandoff.h"

namespace lumorra::protocol {

void RemoteReconnectHandoff::beginBackgroundCleanup(const RemoteConnectionAttemptToken& attempt) {
    // A retry asked for under the previous attempt must not carry over into the new phase.
    retryRequestedAttempt_.reset();
    phase_ = RemoteReconnectPhase::backgroundCleanup(attempt);
}

void RemoteReconnectHandoff::beginRetrying(const RemoteConnectionAttemptToken& attempt) {
    retryRequestedAttempt_.reset();
    phase_ = RemoteReconnectPhase::retrying(attempt);
}

bool RemoteReconnectHandoff::transportAvailable(bool reconnectTaskRunning) const noexcept {
    return reconnectTaskRunning && !shouldDeferResume();
}

bool RemoteReconnectHandoff::shouldDeferResume() const noexcept {
    return phase_ && phase_->is<RemoteReconnectPhase::BackgroundCleanup>();
}

bool RemoteReconnectHandoff::completeBackgroundCleanup(const RemoteConnectionAttemptToken& attempt,
                                                       bool attemptIsCurrent, bool appIsActive) {
    // An empty phase compares unequal too, so a second completion of the same attempt returns
    // false.
    if (phase_ != RemoteReconnectPhase::backgroundCleanup(attempt)) return false;
    // The phase ends here even when the answer is false because the app is not active.
    cancel();
    return attemptIsCurrent && appIsActive;
}

bool RemoteReconnectHandoff::requestRetry(const RemoteConnectionAttemptToken& attempt) {
    if (!runs(attempt)) return false;
    retryRequestedAttempt_ = attempt;
    return true;
}

RemoteReconnectFinishDisposition RemoteReconnectHandoff::finishDisposition(
    const RemoteConnectionAttemptToken& attempt) {
    if (!runs(attempt)) return RemoteReconnectFinishDisposition::ignored;
    // Read before cancel(), which wipes the request.
    const bool retryRequested = retryRequestedAttempt_ == attempt;
    cancel();
    return retryRequested ? RemoteReconnectFinishDisposition::retryRequested
                          : RemoteReconnectFinishDisposition::finished;
}

// Folds "finished" and "retry requested" into true and clears both; a caller that must honour a
// requested retry needs finishDisposition().
bool RemoteReconnectHandoff::finish(const RemoteConnectionAttemptToken& attempt) {
    return finishDisposition(attempt) != RemoteReconnectFinishDisposition::ignored;
}

void RemoteReconnectHandoff::cancel() noexcept {
    phase_.reset();
    retryRequestedAttempt_.reset();
}

bool RemoteReconnectHandoff::runs(const RemoteConnectionAttemptToken& attempt) const noexcept {
    return phase_ && phase_->attempt() == attempt;
}

}  // namespace lumorra::protocol
