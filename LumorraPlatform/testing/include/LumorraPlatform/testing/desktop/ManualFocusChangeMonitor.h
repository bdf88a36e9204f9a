#pragma once

#include "LumorraPlatform/desktop/FocusChangeMonitor.h"

#include <functional>
#include <mutex>
#include <utility>

namespace lumorra::testing {

// A focus monitor the test moves: change() calls the handler while started.
class ManualFocusChangeMonitor final : public platform::FocusChangeMonitor {
public:
    void start(std::function<void()> onChange) override {
        std::scoped_lock hold(lock_);
        ++starts_;
        if (!handler_) handler_ = std::move(onChange);
    }
    void stop() override {
        std::scoped_lock hold(lock_);
        ++stops_;
        handler_ = nullptr;
    }
    // True when a handler was there to call.
    bool change() {
        std::function<void()> handler;
        {
            std::scoped_lock hold(lock_);
            handler = handler_;
        }
        if (handler) handler();
        return bool(handler);
    }
    bool started() const {
        std::scoped_lock hold(lock_);
        return bool(handler_);
    }
    int starts() const {
        std::scoped_lock hold(lock_);
        return starts_;
    }
    int stops() const {
        std::scoped_lock hold(lock_);
        return stops_;
    }

private:
    mutable std::mutex lock_;
    std::function<void()> handler_;
    int starts_ = 0;
    int stops_ = 0;
};

}  // namespace lumorra::testing
