#pragma once

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// How redundant input went, counted by the receiver's sequencer and the sender.
struct RemoteInputRedundancyDiagnostics {
    std::uint64_t fastPathWins = 0;         // first delivered from a fast copy
    std::uint64_t reliablePathWins = 0;     // first delivered from the reliable channel
    std::uint64_t duplicatesDropped = 0;    // a copy of an event already delivered or held
    std::uint64_t reorderWaits = 0;         // a fast copy held until its turn
    std::uint64_t reliableGapSkips = 0;     // order sequences given up for good
    std::uint64_t staleEpochDropped = 0;    // a copy of an older input epoch
    std::uint64_t holdOverflowDrops = 0;    // an early fast copy dropped because the hold was full
    std::uint64_t fastCopiesSent = 0;       // sender
    std::uint64_t fastCopiesAbandoned = 0;  // sender: a planned fast copy that was not sent

    bool isEmpty() const noexcept { return *this == RemoteInputRedundancyDiagnostics{}; }
    // "fastWins=N reliableWins=N duplicates=N reorderWaits=N gapSkips=N staleEpoch=N holdOverflow=N
    // copiesSent=N copiesAbandoned=N" on one line.
    std::string summary() const;

    bool operator==(const RemoteInputRedundancyDiagnostics&) const = default;
};

}  // namespace lumorra::protocol
