#include "LumorraCore/async/DelayedAction.h"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include "LumorraCore/async/Timer.h"

namespace lumorra::core {

std::shared_ptr<DelayedAction> DelayedAction::start(asio::any_io_executor executor, Clock& clock, TimeBase base,
                                                    Duration delay, std::function<void()> action) {
    std::shared_ptr<DelayedAction> self(new DelayedAction());
    asio::co_spawn(std::move(executor), run(self, clock, base, delay, std::move(action)),
                   asio::bind_cancellation_slot(self->signal_.slot(), asio::detached));
    return self;
}

void DelayedAction::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (waiting_) signal_.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> DelayedAction::run(std::shared_ptr<DelayedAction> self, Clock& clock, TimeBase base,
                                         Duration delay, std::function<void()> action) {
    try {
        const Timer timer(clock, base);
        co_await timer.wait(delay);
    } catch (const boost::system::system_error&) {
        self->waiting_ = false;
        co_return;
    }
    self->waiting_ = false;
    if (self->cancelled_) co_return;
    self->cancelled_ = true;
    action();
}

}  // namespace lumorra::core
