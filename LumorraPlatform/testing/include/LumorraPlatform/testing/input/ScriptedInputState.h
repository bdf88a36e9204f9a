#pragma once

#include "LumorraPlatform/input/InputState.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>

namespace lumorra::testing {

// An input state that is what the test holds: keys, modifier flags and buttons, all up at first. It
// counts the queries, and `beforeQuery` runs (outside the lock) before each one, so a test can press
// a key at the moment it is looked at.
class ScriptedInputState final : public platform::InputState {
public:
    bool keyIsDown(std::uint16_t keyCode) override {
        queried();
        std::scoped_lock hold(lock_);
        return keys_.contains(keyCode);
    }
    std::uint64_t modifierFlags() override {
        queried();
        std::scoped_lock hold(lock_);
        return flags_;
    }
    bool buttonIsDown(std::int32_t button) override {
        queried();
        std::scoped_lock hold(lock_);
        return buttons_.contains(button);
    }

    void holdKey(std::uint16_t keyCode, bool down = true) {
        std::scoped_lock hold(lock_);
        if (down) keys_.insert(keyCode);
        else keys_.erase(keyCode);
    }
    void holdModifiers(std::uint64_t flags) {
        std::scoped_lock hold(lock_);
        flags_ = flags;
    }
    void holdButton(std::int32_t button, bool down = true) {
        std::scoped_lock hold(lock_);
        if (down) buttons_.insert(button);
        else buttons_.erase(button);
    }
    void releaseAll() {
        std::scoped_lock hold(lock_);
        keys_.clear();
        buttons_.clear();
        flags_ = 0;
    }
    std::size_t queries() const {
        std::scoped_lock hold(lock_);
        return queries_;
    }

    std::function<void()> beforeQuery;

private:
    void queried() {
        if (beforeQuery) beforeQuery();
        std::scoped_lock hold(lock_);
        ++queries_;
    }

    mutable std::mutex lock_;
    std::set<std::uint16_t> keys_;
    std::set<std::int32_t> buttons_;
    std::uint64_t flags_ = 0;
    std::size_t queries_ = 0;
};

}  // namespace lumorra::testing
