#include "TrayPanelKit/ui/DelayedCall.h"

#include "LumorraCore/async/Timer.h"

namespace lumorra::tray::ui {

struct DelayedCall::State {
    bool pending = true;
    std::function<void()> action;
};

DelayedCall::DelayedCall(core::asio::any_io_executor executor, core::Clock& clock, core::Duration delay,
                         std::function<void()> action)
    : state_(std::make_shared<State>()), group_(std::move(executor)) {
    state_->action = std::move(action);
    group_.spawn([state = state_, clock = &clock, delay] { return fireAfter(state, clock, delay); });
}

DelayedCall::~DelayedCall() { cancel(); }

void DelayedCall::cancel() {
    // The flag decides at once; the group's cancellation reaches the wait only when the executor runs next.
    state_->pending = false;
    state_->action = nullptr;
    group_.cancel();
}

bool DelayedCall::pending() const noexcept { return state_->pending; }

core::asio::awaitable<void> DelayedCall::fireAfter(std::shared_ptr<State> state, core::Clock* clock, core::Duration delay) {
    co_await core::Timer(*clock, core::TimeBase::uptime).wait(delay);
    if (!state->pending) co_return;
    state->pending = false;
    // The action may destroy the call that owns this state: run it from a local.
    const std::function<void()> action = std::move(state->action);
    if (action) action();
}

}  // namespace lumorra::tray::ui
