#pragma once

#include "LumorraPlatform/app/HostPermissions.h"

#include <atomic>
#include <mutex>

namespace lumorra::testing {

// Answers the snapshot the test sets (and may change), fresh on every call, and counts the calls.
class FixedHostPermissions final : public platform::HostPermissions {
public:
    explicit FixedHostPermissions(platform::HostPermissionSnapshot snapshot = {}) : snapshot_(snapshot) {}
    platform::HostPermissionSnapshot current() const override {
        ++calls_;
        std::scoped_lock hold(lock_);
        return snapshot_;
    }
    bool accessibility() const override {
        ++accessibilityCalls_;
        std::scoped_lock hold(lock_);
        return snapshot_.accessibility;
    }
    bool refreshAccessibility() const override {
        ++refreshes_;
        std::scoped_lock hold(lock_);
        return snapshot_.accessibility;
    }
    // A permission granted or revoked while the program runs.
    void set(platform::HostPermissionSnapshot snapshot) {
        std::scoped_lock hold(lock_);
        snapshot_ = snapshot;
    }
    // Whole snapshots asked, accessibility answers asked alone, and fresh accessibility checks.
    int calls() const { return calls_; }
    int accessibilityCalls() const { return accessibilityCalls_; }
    int refreshes() const { return refreshes_; }

private:
    mutable std::mutex lock_;
    platform::HostPermissionSnapshot snapshot_;
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<int> accessibilityCalls_{0};
    mutable std::atomic<int> refreshes_{0};
};

}  // namespace lumorra::testing
