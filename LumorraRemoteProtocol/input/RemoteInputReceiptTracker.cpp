/*
 * Times each tracked input from queueing through sending and acknowledgement to presentation. The
 * entries share pending_: queued adds one, sent and acknowledged fill in its times, and presented
 * reports it and removes it. Times come in as seconds and intervals go out as milliseconds. An
 * entry that grows too old or is pushed out by newer ones disappears without a report.
 */
#include "LumorraRemoteProtocol/input/RemoteInputReceiptTracker.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {
RemoteInputReceiptFigures figures(double stage, const RemoteInputReceipt& receipt) {
    return {{"inputStage", stage},
            {"inputSequence", static_cast<double>(receipt.sequence)},
            {"inputEpoch", static_cast<double>(receipt.epoch)}};
}
}  // namespace

void RemoteInputReceiptTracker::expire(double at) {
    // An entry queued later than `at` means the clock went backwards, and its intervals would come
    // out negative, so it goes too.
    std::erase_if(pending_, [at](const Entry& entry) { return at - entry.queued > maximumAgeSeconds || entry.queued > at; });
}

// The pointer leads into pending_, so it holds only until entries are next added or removed.
RemoteInputReceiptTracker::Entry* RemoteInputReceiptTracker::find(const RemoteInputReceipt& receipt) {
    const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Entry& entry) { return entry.receipt == receipt; });
    return it == pending_.end() ? nullptr : &*it;
}

void RemoteInputReceiptTracker::queued(const RemoteInputReceipt& receipt, double at) {
    if (!std::isfinite(at)) return;
    expire(at);
    // A receipt queued again keeps its first queue time.
    if (find(receipt)) return;
    // New entries go to the back, so the front one was added earliest and makes room.
    if (pending_.size() >= maximumEntries) pending_.erase(pending_.begin());
    pending_.push_back({receipt, at, std::nullopt, std::nullopt});
}

void RemoteInputReceiptTracker::sent(const RemoteInputReceipt& receipt, double at) {
    if (!std::isfinite(at)) return;
    Entry* entry = find(receipt);
    // The first valid send time stands; later ones, and one before queueing, are ignored.
    if (entry && at >= entry->queued && !entry->sent) entry->sent = at;
}

std::optional<RemoteInputReceiptFigures> RemoteInputReceiptTracker::acknowledged(const RemoteInputReceipt& receipt, double at) {
    if (!std::isfinite(at)) return std::nullopt;
    expire(at);
    Entry* entry = find(receipt);
    // A repeated acknowledgement reports nothing. The entry itself stays in pending_ because
    // presented still needs its acknowledgement time.
    if (!entry || entry->acknowledged) return std::nullopt;
    entry->acknowledged = at;
    RemoteInputReceiptFigures result = figures(5, receipt);
    result["inputQueuedToAckMs"] = (at - entry->queued) * 1000;
    // The split needs a send time no later than the acknowledgement. Queued at 1.0, sent at 1.25
    // and acknowledged at 1.5 gives 250 and 250 of a total of 500 ms.
    if (entry->sent && at >= *entry->sent) {
        result["inputQueueMs"] = (*entry->sent - entry->queued) * 1000;
        result["inputSendToAckMs"] = (at - *entry->sent) * 1000;
    }
    return result;
}

std::vector<RemoteInputReceiptFigures> RemoteInputReceiptTracker::presented(double at) {
    std::vector<RemoteInputReceiptFigures> reports;
    if (!std::isfinite(at)) return reports;
    expire(at);
    std::vector<Entry> remaining;
    for (Entry& entry : pending_) {
        // Entries not yet acknowledged, or acknowledged after this moment, wait for a later
        // presentation.
        if (!entry.acknowledged || *entry.acknowledged > at) {
            remaining.push_back(std::move(entry));
            continue;
        }
        RemoteInputReceiptFigures report = figures(6, entry.receipt);
        report["inputAckToPresentationMs"] = (at - *entry.acknowledged) * 1000;
        reports.push_back(std::move(report));
    }
    pending_ = std::move(remaining);
    return reports;
}

void RemoteInputReceiptTracker::reset() { pending_.clear(); }

}  // namespace lumorra::protocol
