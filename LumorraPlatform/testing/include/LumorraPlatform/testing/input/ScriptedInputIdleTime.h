/*
 * Holds two independent idle readings behind one mutex, so a test can change them while another
 * thread reads.
 */
#pragma once

#include "LumorraPlatform/input/InputIdleTime.h"

#include <mutex>
#include <optional>

namespace lumorra::testing {

// Idle readings that are what the test sets (absent at first).
class ScriptedInputIdleTime final : public platform::InputIdleTime {
public:
    // Replaces both readings in one step; passing nullopt makes a reading absent again. A caller
    // reading the two in separate calls can still see a set() fall between them.
    void set(std::optional<double> combined, std::optional<double> hid) {
        std::scoped_lock hold(lock_);
        combined_ = combined;
        hid_ = hid;
    }
    std::optional<double> combinedSeconds() override {
        std::scoped_lock hold(lock_);
        return combined_;
    }
    std::optional<double> hidSeconds() override {
        std::scoped_lock hold(lock_);
        return hid_;
    }

private:
    std::mutex lock_;
    std::optional<double> combined_;
    std::optional<double> hid_;
};

}  // namespace lumorra::testing
