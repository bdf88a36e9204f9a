/*
 * Queues input events for sending while merging and ageing motion. Entries from tailStart_ onward
 * follow the last reliable one; only these may be replaced or expire, so motion is never merged
 * across a reliable event. Distance lost from dropped moves collects in expiredDX_ and expiredDY_
 * and is subtracted from the motion totals of later moves. Draining keeps those sums, while a new
 * input epoch resets them.
 */
#include "LumorraRemoteProtocol/input/RemoteInputBuffer.h"

#include <algorithm>
#include <iterator>

namespace lumorra::protocol {

namespace {

bool isMove(const RemoteInputEvent& event) { return event.kind == RemoteInputKind::pointerMove(); }

}  // namespace

RemoteInputBuffer::RemoteInputBuffer(std::int64_t maxReliableEvents, core::Duration maximumMotionAge)
    : maxReliableEvents_(std::max<std::int64_t>(maxReliableEvents, 1)),
      maximumMotionAge_(std::max(maximumMotionAge, core::Duration::zero())) {}

std::optional<RemoteInputEvent> RemoteInputBuffer::first() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.front().event;
}

bool RemoteInputBuffer::isOverReliableCapacity() const noexcept {
    return reliableCount_ > static_cast<std::uint64_t>(maxReliableEvents_);
}

void RemoteInputBuffer::append(const RemoteInputEvent& incoming, core::ContinuousPoint now) {
    // A change of epoch discards the whole queue, reliable entries included, because the sums and
    // motion totals belong to one epoch.
    if (!motionBasis_ || motionBasis_->inputEpoch != incoming.inputEpoch) {
        dropEntries();
        expiredDX_ = 0;
        expiredDY_ = 0;
        motionBasis_ = MotionBasis{incoming.inputEpoch};
    }
    if (incoming.isReliable()) {
        entries_.push_back({incoming, now});
        ++reliableCount_;
        tailStart_ = entries_.size();
        return;
    }

    expireTail(now);

    std::optional<Entry> replaced;
    for (std::size_t i = entries_.size(); i > tailStart_; --i) {
        const Entry& entry = entries_[i - 1];
        if (entry.event.kind != incoming.kind) continue;
        // Only the newest scroll counts; one of another unit stops the search.
        if (incoming.kind == RemoteInputKind::scroll() && entry.event.scrollUnit != incoming.scrollUnit) break;
        replaced = std::move(entries_[i - 1]);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        break;
    }

    RemoteInputEvent event = incoming;
    if (isMove(event) && (expiredDX_ != 0 || expiredDY_ != 0)) {
        // With 10 expired, an incoming total of 105 becomes 95, so the total leaves out the
        // distance that was dropped.
        if (event.motionX) *event.motionX -= expiredDX_;
        if (event.motionY) *event.motionY -= expiredDY_;
        event.clickCount.reset();
        event.orderSequence.reset();
    }
    if (replaced && (isMove(event) || event.kind == RemoteInputKind::scroll())) {
        // A waiting delta of 3 and a new one of 2 become 5. Absolute positions are not summed; the
        // newer one simply takes over.
        event.deltaX = replaced->event.deltaX.value_or(0) + event.deltaX.value_or(0);
        event.deltaY = replaced->event.deltaY.value_or(0) + event.deltaY.value_or(0);
        event.clickCount.reset();
        event.orderSequence.reset();
    }
    // A merged entry keeps the older time, so a steady stream of motion cannot postpone its own
    // expiry.
    entries_.push_back({std::move(event), replaced ? replaced->queuedAt : now});
}

std::vector<RemoteInputEvent> RemoteInputBuffer::drain(core::ContinuousPoint now) {
    expireTail(now);
    std::vector<RemoteInputEvent> events;
    events.reserve(entries_.size());
    for (Entry& entry : entries_) events.push_back(std::move(entry.event));
    dropEntries();
    return events;
}

void RemoteInputBuffer::prepend(std::span<const RemoteInputEvent> events, core::ContinuousPoint now) {
    if (events.empty()) return;
    std::vector<Entry> front;
    front.reserve(events.size() + entries_.size());
    std::size_t reliable = 0;
    std::size_t lastReliableEnd = 0;
    for (const RemoteInputEvent& event : events) {
        front.push_back({event, now});
        if (event.isReliable()) {
            ++reliable;
            lastReliableEnd = front.size();
        }
    }
    // A reliable entry already buffered still ends the tail; otherwise the prepended ones may.
    tailStart_ = reliableCount_ > 0 ? tailStart_ + events.size() : lastReliableEnd;
    reliableCount_ += reliable;
    std::move(entries_.begin(), entries_.end(), std::back_inserter(front));
    entries_ = std::move(front);
}

void RemoteInputBuffer::clear(bool resetMotionBasis) {
    if (resetMotionBasis) {
        motionBasis_.reset();
        expiredDX_ = 0;
        expiredDY_ = 0;
    } else {
        // The motion basis stays, so the distance of discarded moves must be carried into later
        // totals. Scroll deltas are dropped without such a correction.
        for (const Entry& entry : entries_) {
            if (!isMove(entry.event)) continue;
            expiredDX_ += entry.event.deltaX.value_or(0);
            expiredDY_ += entry.event.deltaY.value_or(0);
        }
    }
    dropEntries();
}

void RemoteInputBuffer::expireTail(core::ContinuousPoint now) {
    // Going backwards keeps the remaining indexes valid after an erase. An entry exactly at the
    // maximum age stays.
    for (std::size_t i = entries_.size(); i > tailStart_; --i) {
        const Entry& entry = entries_[i - 1];
        if (now - entry.queuedAt <= maximumMotionAge_) continue;
        if (isMove(entry.event)) {
            expiredDX_ += entry.event.deltaX.value_or(0);
            expiredDY_ += entry.event.deltaY.value_or(0);
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        ++expiredMotionCount_;
    }
}

void RemoteInputBuffer::dropEntries() noexcept {
    entries_.clear();
    tailStart_ = 0;
    reliableCount_ = 0;
}

}  // namespace lumorra::protocol
