/*
 * Stands in for the system's view of running programs, with all its state in memory. Identifiers
 * are fixed at construction and are independent of the program list, which setApplications()
 * replaces whole. The frontmost program is kept only as a pid and is looked up in the current list
 * when asked. One mutex guards everything that changes, and activate() releases it before it calls
 * the observers. An observation unregisters itself when destroyed, so this object must outlive
 * every observation it hands out.
 */
#pragma once

#include "LumorraPlatform/app/RunningApplications.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Answers the identifiers the test sets, by pid, and counts the look-ups of each pid. The list of
// programs and the frontmost one are set by the test; activate() makes one frontmost and tells every
// live observer.
class FixedRunningApplications final : public platform::RunningApplications {
public:
    explicit FixedRunningApplications(std::map<std::int64_t, std::string> identifiers = {})
        : identifiers_(std::move(identifiers)) {}

    std::optional<std::string> bundleIdentifier(std::int64_t pid) const override {
        std::scoped_lock hold(lock_);
        // Counted before the search, so a look-up of a pid without an identifier counts too.
        ++lookups_[pid];
        const auto found = identifiers_.find(pid);
        if (found == identifiers_.end()) return std::nullopt;
        return found->second;
    }

    std::vector<platform::RunningApplicationInfo> runningApplications() const override {
        std::scoped_lock hold(lock_);
        return applications_;
    }

    std::optional<platform::RunningApplicationInfo> frontmostApplication() const override {
        std::scoped_lock hold(lock_);
        for (const auto& application : applications_) {
            // A frontmost pid that is not in the list gives no answer. After activate(7) with 7
            // unlisted this returns none, until setApplications() supplies a program with pid 7.
            if (frontmost_ && application.pid == *frontmost_) return application;
        }
        return std::nullopt;
    }

    std::unique_ptr<Observation> observeActivation(
        std::function<void(const platform::RunningApplicationInfo&)> activated) const override {
        // Declared before the lock so that it is destroyed after it: if push_back throws, the
        // destructor of Registered can take the mutex without deadlocking.
        auto observation = std::make_unique<Registered>(this, std::move(activated));
        std::scoped_lock hold(lock_);
        observers_.push_back(observation.get());
        return observation;
    }

    int lookups(std::int64_t pid) const {
        std::scoped_lock hold(lock_);
        const auto found = lookups_.find(pid);
        return found == lookups_.end() ? 0 : found->second;
    }

    // How many observations of activations are live.
    std::size_t observers() const {
        std::scoped_lock hold(lock_);
        return observers_.size();
    }

    void setApplications(std::vector<platform::RunningApplicationInfo> applications) {
        std::scoped_lock hold(lock_);
        applications_ = std::move(applications);
    }

    // Makes the listed program with `pid` frontmost and tells the observers, outside the lock.
    void activate(std::int32_t pid) {
        // The callbacks are copied under the lock and run after its release, because the mutex is
        // not recursive: a callback may then query this object or destroy its observation.
        std::vector<std::function<void(const platform::RunningApplicationInfo&)>> targets;
        std::optional<platform::RunningApplicationInfo> application;
        {
            std::scoped_lock hold(lock_);
            frontmost_ = pid;
            for (const auto& listed : applications_) {
                if (listed.pid == pid) application = listed;
            }
            for (const Registered* observer : observers_) targets.push_back(observer->activated);
        }
        // An unlisted pid still becomes the frontmost one, but no observer is told.
        if (!application) return;
        for (auto& target : targets) target(*application);
    }

private:
    struct Registered final : Observation {
        Registered(const FixedRunningApplications* owner, std::function<void(const platform::RunningApplicationInfo&)> activated)
            : owner(owner), activated(std::move(activated)) {}
        ~Registered() override {
            std::scoped_lock hold(owner->lock_);
            std::erase(owner->observers_, this);
        }
        const FixedRunningApplications* owner;
        std::function<void(const platform::RunningApplicationInfo&)> activated;
    };

    std::map<std::int64_t, std::string> identifiers_;
    mutable std::mutex lock_;
    mutable std::map<std::int64_t, int> lookups_;
    std::vector<platform::RunningApplicationInfo> applications_;
    std::optional<std::int32_t> frontmost_;
    // Not owned: the caller holds each observation, and its destructor removes the pointer from
    // here.
    mutable std::vector<Registered*> observers_;
};

}  // namespace lumorra::testing
