#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"

#include <functional>
#include <memory>

namespace lumorra::tray::ui {

// One action run once on an executor (the main one) after a delay on a clock's uptime, as a one-shot
// run-loop timer does. After cancel() or the destructor the action never runs.
class DelayedCall {
public:
    DelayedCall(core::asio::any_io_executor executor, core::Clock& clock, core::Duration delay, std::function<void()> action);
    ~DelayedCall();
    DelayedCall(const DelayedCall&) = delete;
    DelayedCall& operator=(const DelayedCall&) = delete;

    void cancel();
    // Neither run nor cancelled yet.
    bool pending() const noexcept;

private:
    struct State;
    static core::asio::awaitable<void> fireAfter(std::shared_ptr<State> state, core::Clock* clock, core::Duration delay);

    std::shared_ptr<State> state_;
    core::TaskGroup group_;
};

}  // namespace lumorra::tray::ui
