#pragma once

#include "LumorraPlatform/app/RunningApplications.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace lumorra::testing {

// Answers the identifiers the test sets, by pid, and counts the look-ups of each pid.
class FixedRunningApplications final : public platform::RunningApplications {
public:
    explicit FixedRunningApplications(std::map<std::int64_t, std::string> identifiers = {})
        : identifiers_(std::move(identifiers)) {}

    std::optional<std::string> bundleIdentifier(std::int64_t pid) const override {
        std::scoped_lock hold(lock_);
        ++lookups_[pid];
        const auto found = identifiers_.find(pid);
        if (found == identifiers_.end()) return std::nullopt;
        return found->second;
    }

    int lookups(std::int64_t pid) const {
        std::scoped_lock hold(lock_);
        const auto found = lookups_.find(pid);
        return found == lookups_.end() ? 0 : found->second;
    }

private:
    std::map<std::int64_t, std::string> identifiers_;
    mutable std::mutex lock_;
    mutable std::map<std::int64_t, int> lookups_;
};

}  // namespace lumorra::testing
