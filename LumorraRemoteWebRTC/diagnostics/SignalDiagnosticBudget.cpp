/*
 * Counts events per budget key and kind/event pair, and returns the running count when an event
 * should be kept, or nothing when it should be skipped.
 */
#include "LumorraRemoteWebRTC/diagnostics/SignalDiagnosticBudget.h"

#include <algorithm>

namespace lumorra::webrtc {

std::optional<std::int64_t> SignalDiagnosticBudget::admit(const std::string& budgetKey, std::string_view kind,
                                                          std::string_view event) {
    std::string counterKey;
    counterKey.reserve(kind.size() + 1 + event.size());
    counterKey.append(kind).append("/").append(event);

    const std::scoped_lock lock(lock_);
    auto entry = counts_.find(budgetKey);
    if (entry == counts_.end()) {
        // Evicts the key inserted first, however recently it was used. The queue and the map must
        // hold the same keys.
        if (generations_.size() >= kMaximumKeys) {
            counts_.erase(generations_.front());
            generations_.pop_front();
        }
        generations_.push_back(budgetKey);
        entry = counts_.emplace(budgetKey, std::unordered_map<std::string, std::int64_t>{}).first;
    }
    std::int64_t& stored = entry->second[counterKey];
    const std::int64_t count = std::min(stored + 1, kMaximumCount);
    stored = count;

    // Candidates come in bursts: keep a sparse sample of them instead of the first few only.
    const bool admitted = kind == "candidate" ? (count & (count - 1)) == 0 : count <= kEventsPerKind;
    // Candidates pass at counts 1, 2, 4 and 8; 6 fails because 6 & 5 is 4.
    if (!admitted) return std::nullopt;
    return count;
}

}  // namespace lumorra::webrtc
