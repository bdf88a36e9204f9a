/*
 * Numbers events so that their order can be restored: the count restarts at 1 with each newer
 * epoch, and events from an older epoch, or with none, leave unnumbered.
 */
#include "LumorraRemoteProtocol/input/RemoteInputOrderCounter.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"

#include <algorithm>

namespace lumorra::protocol {

RemoteInputEvent RemoteInputOrderCounter::stamp(const RemoteInputEvent& event) {
    if (!event.inputEpoch) return event.withOrderSequence(std::nullopt);
    const std::uint64_t eventEpoch = *event.inputEpoch;
    if (!epoch || eventEpoch > *epoch) {
        epoch = eventEpoch;
        // The event that opens an epoch takes 1 itself, so the following one gets 2.
        next = 2;
        return event.withOrderSequence(1);
    }
    if (eventEpoch < *epoch) return event.withOrderSequence(std::nullopt);
    const std::uint64_t order = next;
    // The count stops at the maximum instead of growing past it; from there on events share that
    // last number.
    next = std::min(next + 1, RemoteInputEpoch::maximumSafeInteger);
    return event.withOrderSequence(order);
}

void RemoteInputOrderCounter::reset() { *this = RemoteInputOrderCounter{}; }

}  // namespace lumorra::protocol
