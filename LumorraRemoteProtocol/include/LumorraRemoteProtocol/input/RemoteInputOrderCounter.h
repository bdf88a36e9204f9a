#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// The sender's numbering of the events of one input epoch with consecutive order sequences.
struct RemoteInputOrderCounter {
    std::optional<std::uint64_t> epoch;  // the input epoch being numbered
    std::uint64_t next = 1;              // what the following event of that epoch gets

    // A newer epoch starts again at 1; the same epoch takes `next` (which stops at 2^53 - 1); an event
    // without epoch, or of an older epoch, comes back without order sequence and the counter unchanged.
    RemoteInputEvent stamp(const RemoteInputEvent& event);
    void reset();
    // Both epochs present and equal.
    bool isCurrent(std::optional<std::uint64_t> inputEpoch) const noexcept { return epoch && inputEpoch == epoch; }

    bool operator==(const RemoteInputOrderCounter&) const = default;
};

}  // namespace lumorra::protocol
