#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputReceipt.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// Latency figures of one receipt by name ("inputStage", "inputQueuedToAckMs", ...).
using RemoteInputReceiptFigures = std::map<std::string, double>;

// The controller's record of when each measured press was queued, sent, acknowledged and presented.
// Times are seconds on one clock of the owner's choosing, passed in; a time that is not finite changes
// nothing. Entries queued more than 15 s before (or after) the time of an operation are forgotten.
class RemoteInputReceiptTracker {
public:
    static constexpr std::size_t maximumEntries = 64;
    static constexpr double maximumAgeSeconds = 15;

    // Keeps the first queued time of a receipt; the 65th receipt pushes out the oldest.
    void queued(const RemoteInputReceipt& receipt, double at);
    // Sets the send time once, and only when it is not earlier than the queued time.
    void sent(const RemoteInputReceipt& receipt, double at);
    // Stage 5 figures, or nothing when the receipt is unknown (or expired) or already acknowledged.
    std::optional<RemoteInputReceiptFigures> acknowledged(const RemoteInputReceipt& receipt, double at);
    // Stage 6 figures of every receipt acknowledged by `at`, in entry order; those entries are forgotten.
    std::vector<RemoteInputReceiptFigures> presented(double at);
    void reset();

    bool operator==(const RemoteInputReceiptTracker&) const = default;

private:
    struct Entry {
        RemoteInputReceipt receipt;
        double queued = 0;
        std::optional<double> sent;
        std::optional<double> acknowledged;

        bool operator==(const Entry&) const = default;
    };

    void expire(double at);
    Entry* find(const RemoteInputReceipt& receipt);

    std::vector<Entry> pending_;
};

}  // namespace lumorra::protocol
