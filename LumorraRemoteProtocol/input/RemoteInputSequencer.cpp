/*
 * Merges events that arrive over a reliable and a fast path into one ordered stream without
 * duplicates. The event with the expected number is delivered at once, along with held ones that
 * follow it directly. A fast event ahead of its turn waits in held_, while a reliable one ahead of
 * its turn closes the gap. A newer epoch starts the numbering again at 1.
 */
#include "LumorraRemoteProtocol/input/RemoteInputSequencer.h"

#include <algorithm>

namespace lumorra::protocol {

RemoteInputSequencer::RemoteInputSequencer(std::size_t maximumHeld) : maximumHeld_(std::max<std::size_t>(maximumHeld, 1)) {}

std::vector<RemoteInputEvent> RemoteInputSequencer::accept(const RemoteInputEvent& event, Path path) {
    // Without a number or an epoch there is nothing to order by, so the event passes straight
    // through and changes no state.
    if (!event.orderSequence || !event.inputEpoch) return {event};

    const std::uint64_t eventEpoch = *event.inputEpoch;
    if (epoch_ && eventEpoch < *epoch_) {
        ++diagnostics_.staleEpochDropped;
        return {};
    }
    if (!epoch_ || eventEpoch > *epoch_) {
        epoch_ = eventEpoch;
        nextExpected_ = 1;
        // Events held for the older epoch are given up, and no counter records them.
        held_.clear();
    }

    const std::uint64_t n = *event.orderSequence;
    // A lower number was already delivered or skipped, and a held one is waiting for its turn.
    if (n < nextExpected_ || held_.contains(n)) {
        ++diagnostics_.duplicatesDropped;
        return {};
    }

    std::vector<RemoteInputEvent> delivered;
    if (n == nextExpected_) {
        ++(path == Path::reliable ? diagnostics_.reliablePathWins : diagnostics_.fastPathWins);
    } else if (path == Path::fast) {
        if (held_.size() >= maximumHeld_) {
            // nextExpected_ does not move, so another copy of the dropped event can still be
            // accepted later.
            ++diagnostics_.holdOverflowDrops;
        } else {
            held_.emplace(n, event);
            ++diagnostics_.reorderWaits;
        }
        return {};
    } else {
        // A reliable event beyond the gap: what is still missing below it will never come.
        const auto released = held_.lower_bound(n);
        for (auto it = held_.begin(); it != released; ++it) delivered.push_back(std::move(it->second));
        held_.erase(held_.begin(), released);
        // With 3 expected and 4 and 6 held, reliable event 7 releases 4 and 6 and counts 7 - 3 - 2
        // = 2 skipped numbers, 3 and 5.
        diagnostics_.reliableGapSkips += (n - nextExpected_) - delivered.size();
        diagnostics_.fastPathWins += delivered.size();
        ++diagnostics_.reliablePathWins;
    }
    nextExpected_ = n + 1;
    delivered.push_back(event);
    drainInto(delivered);
    return delivered;
}

void RemoteInputSequencer::drainInto(std::vector<RemoteInputEvent>& delivered) {
    // The search starts afresh for each number and stops at the first one missing.
    for (auto it = held_.find(nextExpected_); it != held_.end(); it = held_.find(nextExpected_)) {
        delivered.push_back(std::move(it->second));
        held_.erase(it);
        ++diagnostics_.fastPathWins;
        ++nextExpected_;
    }
}

// The counters in diagnostics_ keep their values.
void RemoteInputSequencer::reset() {
    epoch_.reset();
    nextExpected_ = 1;
    held_.clear();
}

}  // namespace lumorra::protocol
