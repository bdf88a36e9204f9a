#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include "LumorraCore/async/Clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::protocol {

// The controller's input until it is drained for sending. Reliable events are kept in order;
// consecutive motion of one kind merges; motion that waited too long is dropped; running motion
// totals of later moves stay consistent with the motion actually sent. Instants are of the clock that
// keeps counting in sleep (core::Clock::continuous()), so a sleep ages waiting motion.
//
// Motion is only merged or dropped in the uncommitted tail (the entries after the last reliable one);
// the buffer keeps where that tail starts, so an append costs O(tail), not O(buffer).
class RemoteInputBuffer {
public:
    // A count below 1 acts as 1; a negative age as zero.
    RemoteInputBuffer(std::int64_t maxReliableEvents, core::Duration maximumMotionAge);

    bool isEmpty() const noexcept { return entries_.empty(); }
    std::optional<RemoteInputEvent> first() const;
    std::uint64_t expiredMotionCount() const noexcept { return expiredMotionCount_; }
    // More reliable events buffered than allowed; the buffer never drops them itself.
    bool isOverReliableCapacity() const noexcept;

    void append(const RemoteInputEvent& event, core::ContinuousPoint now);
    // Every buffered event, oldest first, after expiring the motion tail; basis and offsets stay.
    std::vector<RemoteInputEvent> drain(core::ContinuousPoint now);
    // Before everything buffered, each queued at `now`, unchecked: the unsent rest of a failed batch.
    void prepend(std::span<const RemoteInputEvent> events, core::ContinuousPoint now);
    // With false, buffered moves count as expired so later motion totals stay consistent.
    void clear(bool resetMotionBasis);

private:
    struct Entry {
        RemoteInputEvent event;
        core::ContinuousPoint queuedAt;
    };
    // The input epoch the buffered events belong to.
    struct MotionBasis {
        std::optional<std::uint64_t> inputEpoch;
    };

    void expireTail(core::ContinuousPoint now);
    void dropEntries() noexcept;

    std::int64_t maxReliableEvents_;
    core::Duration maximumMotionAge_;
    std::vector<Entry> entries_;
    std::size_t tailStart_ = 0;      // index after the last reliable entry
    std::size_t reliableCount_ = 0;
    std::optional<MotionBasis> motionBasis_;
    double expiredDX_ = 0;
    double expiredDY_ = 0;
    std::uint64_t expiredMotionCount_ = 0;
};

}  // namespace lumorra::protocol
