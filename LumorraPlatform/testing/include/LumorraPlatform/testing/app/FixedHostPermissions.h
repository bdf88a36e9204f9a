#pragma once

#include "LumorraPlatform/app/HostPermissions.h"

#include <atomic>

namespace lumorra::testing {

// Answers the snapshot the test sets and counts the calls.
class FixedHostPermissions final : public platform::HostPermissions {
public:
    explicit FixedHostPermissions(platform::HostPermissionSnapshot snapshot = {}) : snapshot_(snapshot) {}
    platform::HostPermissionSnapshot current() const override {
        ++calls_;
        return snapshot_;
    }
    bool accessibility() const override {
        ++accessibilityCalls_;
        return snapshot_.accessibility;
    }
    // Whole snapshots asked, and accessibility answers asked alone.
    int calls() const { return calls_; }
    int accessibilityCalls() const { return accessibilityCalls_; }

private:
    platform::HostPermissionSnapshot snapshot_;
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<int> accessibilityCalls_{0};
};

}  // namespace lumorra::testing
