#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Counts the reconnect attempts handed out since the last reset.
class RemoteReconnectBudget {
public:
    // No maximum means unlimited; a maximum of 0 or less never hands out an attempt.
    explicit RemoteReconnectBudget(std::optional<std::int64_t> maximumAttempts) noexcept
        : maximumAttempts_(maximumAttempts) {}

    std::int64_t attempts() const noexcept { return attempts_; }
    const std::optional<std::int64_t>& maximumAttempts() const noexcept { return maximumAttempts_; }

    // The number of the next attempt (the first is 0), or nothing when the budget is spent.
    std::optional<std::int64_t> takeNextAttempt() noexcept;
    void reset() noexcept { attempts_ = 0; }

    bool operator==(const RemoteReconnectBudget&) const = default;

private:
    std::int64_t attempts_ = 0;
    std::optional<std::int64_t> maximumAttempts_;
};

}  // namespace lumorra::protocol
