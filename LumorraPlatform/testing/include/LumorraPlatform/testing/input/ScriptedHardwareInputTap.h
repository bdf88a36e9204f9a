#pragma once

#include "LumorraPlatform/input/HardwareInputTap.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::testing {

// A tap in memory: the test emits events (on its own thread, standing for the tap thread) and the
// decisions are recorded. Creation can be refused.
class ScriptedHardwareInputTap final : public platform::HardwareInputTap {
public:
    bool refuse = false;

    bool start(const std::string& threadName, std::uint64_t mask, Decide decide) override {
        const std::scoped_lock hold(lock_);
        ++starts_;
        if (refuse) return false;
        threadName_ = threadName;
        mask_ = mask;
        decide_ = std::move(decide);
        return true;
    }
    void stop() override {
        const std::scoped_lock hold(lock_);
        ++stops_;
        decide_ = nullptr;
    }
    void setOnUnblocked(OnUnblocked onUnblocked) override {
        const std::scoped_lock hold(lock_);
        onUnblocked_ = std::move(onUnblocked);
    }

    // A device joined while the tap runs and could not be taken over; false when no tap runs.
    bool leaveFree(const std::string& deviceName) {
        OnUnblocked onUnblocked;
        {
            const std::scoped_lock hold(lock_);
            if (!decide_ || !onUnblocked_) return false;
            onUnblocked = onUnblocked_;
        }
        onUnblocked(deviceName);
        return true;
    }

    // None when no tap runs, or the type is outside the mask (the event then passes untouched).
    std::optional<platform::HardwareInputVerdict> emit(const platform::HardwareInputEvent& event) {
        Decide decide;
        {
            const std::scoped_lock hold(lock_);
            if (!decide_ || event.type >= 64 || (mask_ & (std::uint64_t{1} << event.type)) == 0) return std::nullopt;
            decide = decide_;
        }
        const auto verdict = decide(event);
        const std::scoped_lock hold(lock_);
        decisions_.push_back(verdict);
        return verdict;
    }

    bool running() const {
        const std::scoped_lock hold(lock_);
        return static_cast<bool>(decide_);
    }
    int starts() const { const std::scoped_lock hold(lock_); return starts_; }
    int stops() const { const std::scoped_lock hold(lock_); return stops_; }
    std::uint64_t mask() const { const std::scoped_lock hold(lock_); return mask_; }
    std::string threadName() const { const std::scoped_lock hold(lock_); return threadName_; }
    std::vector<platform::HardwareInputVerdict> decisions() const {
        const std::scoped_lock hold(lock_);
        return decisions_;
    }

private:
    mutable std::mutex lock_;
    Decide decide_;
    OnUnblocked onUnblocked_;
    std::uint64_t mask_ = 0;
    std::string threadName_;
    int starts_ = 0, stops_ = 0;
    std::vector<platform::HardwareInputVerdict> decisions_;
};

}  // namespace lumorra::testing
