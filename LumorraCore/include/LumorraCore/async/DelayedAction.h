#pragma once

#include <functional>
#include <memory>

#include <boost/asio/cancellation_signal.hpp>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

namespace lumorra::core {

// An action run once on an executor after a delay, unless cancelled first. Both the run and cancel()
// belong to that executor. A cancellation is latched as well as signalled, since a signal emitted
// after the wait has ended reaches nobody; a cancel() from inside the action, or after it, does nothing.
class DelayedAction {
public:
    static std::shared_ptr<DelayedAction> start(asio::any_io_executor executor, Clock& clock, TimeBase base,
                                                Duration delay, std::function<void()> action);

    void cancel();

private:
    DelayedAction() = default;
    static asio::awaitable<void> run(std::shared_ptr<DelayedAction> self, Clock& clock, TimeBase base, Duration delay,
                                     std::function<void()> action);

    asio::cancellation_signal signal_;
    bool cancelled_ = false;
    bool waiting_ = true;
};

}  // namespace lumorra::core
