/*
 * Joins two slot frames, one from each endpoint, into one overview. The first waits until a
 * partner with the same revision and matching shared fields arrives; only then do value and
 * revision change and receive returns true.
 */
#include "ring/protocol/RingSlotSession.h"

#include "protocol/WallSeconds.h"

namespace lumorra::ring {

namespace {
// The signed difference orders revisions across a wrap: 0xFFFFFFFF minus 1 reads as -2, so it is
// behind 1.
bool isBehind(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }
}  // namespace

bool RingSlotSession::receive(const RingProtocol::SlotFrame& frame, const core::Clock& clock) {
    if (revision && (frame.revision == *revision || isBehind(frame.revision, *revision))) return false;
    if (!first) {
        first = frame;
        return false;
    }
    if (frame.revision != first->revision) {
        // A newer revision replaces the waiting frame, an older one is ignored.
        if (!isBehind(frame.revision, first->revision)) first = frame;
        return false;
    }
    if (frame.request != first->request || frame.selected != first->selected || frame.boundMask != first->boundMask ||
        frame.flags != first->flags) {
        // Contradicting frames are both dropped, so pairing starts afresh.
        first.reset();
        return false;
    }
    if (frame.endpoint == first->endpoint) return false;

    const RingProtocol::SlotFrame& phone = frame.endpoint == 1 ? frame : *first;
    const RingProtocol::SlotFrame& mac = frame.endpoint == 2 ? frame : *first;
    value = RingSlotOverview{frame.selected,
                             frame.boundMask,
                             frame.flags,
                             phone.name,
                             mac.name,
                             true,
                             detail::secondsSince(clock.wall())};
    revision = frame.revision;
    first.reset();
    return true;
}

}  // namespace lumorra::ring
