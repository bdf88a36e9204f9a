#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumorra::webrtc {

// The rate limit of signal lifecycle records: per budget key (generation "/" direction) and per signal
// type and event, the first 64 events are admitted, candidates only at counts that are powers of two.
// Only the 32 most recently begun keys are remembered. Any thread may call it; its lock guards one call.
class SignalDiagnosticBudget {
public:
    static constexpr std::size_t kMaximumKeys = 32;
    static constexpr std::int64_t kMaximumCount = 1'000'000;
    static constexpr std::int64_t kEventsPerKind = 64;

    // The event's count, dropped ones included, when its record may be written; nullopt when not.
    std::optional<std::int64_t> admit(const std::string& budgetKey, std::string_view kind, std::string_view event);

private:
    std::mutex lock_;
    std::deque<std::string> generations_;  // oldest first
    std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> counts_;
};

}  // namespace lumorra::webrtc
