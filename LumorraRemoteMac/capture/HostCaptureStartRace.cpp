/*
 * Settles whether the first sample or the end of the start call came first, and wakes the waiter
 * with the winner. The outcome is fixed under the lock and the waiter is told after it is
 * released.
 */
#include "LumorraRemoteMac/capture/HostCaptureStartRace.h"

namespace lumorra::host {

bool HostCaptureStartRace::recordFirstSample() {
    {
        std::scoped_lock hold(lock_);
        // Lost if a sample came before or the start call has already settled the race.
        const bool lost = sampleSeen_ || outcome_.has_value();
        sampleSeen_ = true;
        if (lost) return false;
        outcome_ = Outcome::firstSample;
    }
    waiter_.setValue(Outcome::firstSample);
    return true;
}

HostCaptureStartRace::StartCompletion HostCaptureStartRace::recordStartCompletion(std::exception_ptr error) {
    {
        std::scoped_lock hold(lock_);
        if (startSettled_) return {StartCompletion::Kind::ignored, nullptr};
        startSettled_ = true;
        // The sample has won, so the waiter is not told again; a late error goes back to the
        // caller instead.
        if (outcome_) {
            if (error) return {StartCompletion::Kind::failedLate, std::move(error)};
            return {StartCompletion::Kind::confirmedLate, nullptr};
        }
        if (error) {
            outcome_ = error;
        } else {
            outcome_ = Outcome::startReturned;
        }
    }
    if (error) {
        waiter_.setError(std::move(error));
    } else {
        waiter_.setValue(Outcome::startReturned);
    }
    return {StartCompletion::Kind::settled, nullptr};
}

core::asio::awaitable<HostCaptureStartRace::Outcome> HostCaptureStartRace::wait() { co_return co_await waiter_.get(); }

}  // namespace lumorra::host
