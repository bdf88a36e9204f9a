#pragma once

#include "LumorraPlatform/input/KeyboardLayout.h"

#include <mutex>

namespace lumorra::testing {

// A keyboard layout that is whatever the test sets (none at first).
class FixedKeyboardLayout final : public platform::KeyboardLayout {
public:
    explicit FixedKeyboardLayout(std::optional<std::string> id = std::nullopt) : id_(std::move(id)) {}

    void set(std::optional<std::string> id) {
        std::scoped_lock lock(mutex_);
        id_ = std::move(id);
    }
    std::optional<std::string> currentLayoutId() const override {
        std::scoped_lock lock(mutex_);
        return id_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> id_;
};

}  // namespace lumorra::testing
