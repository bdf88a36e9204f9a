#pragma once

#include "LumorraCore/async/Clock.h"
#include "ring/protocol/RingEvent.h"
#include "ring/protocol/RingSlotOverview.h"

#include <cstdint>
#include <optional>

namespace lumorra::ring {

// Pairs the two slot frames of one report (the phone's and the Mac's) into an overview. Revisions are
// compared with 32-bit wrap-around: a is behind b when a - b, read as a signed 32-bit number, is negative.
struct RingSlotSession {
    std::optional<RingSlotOverview> value;    // the last complete overview
    std::optional<RingProtocol::SlotFrame> first;  // one half, held until the other slot's frame comes
    std::optional<std::uint32_t> revision;    // the revision of `value`

    // True when `value` was replaced by a new overview, observed at `clock`'s wall time.
    bool receive(const RingProtocol::SlotFrame& frame, const core::Clock& clock);
};

}  // namespace lumorra::ring
