#pragma once

#include "LumorraPlatform/input/KeyboardLayout.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace lumorra::testing {

// A keyboard layout that is whatever the test sets (none at first); its keys type what the test maps
// them to, and only while a layout is set.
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

    void setKeys(std::map<std::uint16_t, std::vector<std::uint16_t>> keys) {
        std::scoped_lock lock(mutex_);
        keys_ = std::move(keys);
    }
    std::optional<std::vector<std::uint16_t>> translate(std::uint16_t keyCode) const override {
        std::scoped_lock lock(mutex_);
        if (!id_) return std::nullopt;
        const auto found = keys_.find(keyCode);
        if (found == keys_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> id_;
    std::map<std::uint16_t, std::vector<std::uint16_t>> keys_;
};

}  // namespace lumorra::testing
