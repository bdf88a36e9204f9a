#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/detail/MailboxCore.h"

namespace lumorra::core {

// An unbounded queue from any number of senders (any thread) to a single receiving coroutine.
// A receive() while another is waiting fails with `busyError` (AsyncError::alreadyWaiting() by
// default); the waiting one is not disturbed. Values are handed over in order and the receiver is
// resumed by a post to its own executor, outside the lock. A cancelled receive takes nothing, also
// when the cancellation overtakes a hand-over (a race or time-out lost just as a value arrived): the
// value goes back to the front of the queue. After close(error) the queued values are still delivered, then
// every receive fails with `error`. Destroying the mailbox closes it with AsyncError::closed().
template <class T>
class Mailbox {
public:
    explicit Mailbox(std::exception_ptr busyError = std::make_exception_ptr(AsyncError::alreadyWaiting()))
        : core_(std::make_shared<detail::MailboxCore>(std::move(busyError))) {}
    ~Mailbox() { close(); }

    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    bool send(T value) { return core_->push(std::make_shared<T>(std::move(value))); }  // false once closed
    bool close(std::exception_ptr error = std::make_exception_ptr(AsyncError::closed())) {
        return core_->close(std::move(error));
    }
    bool closed() const { return core_->closed(); }
    std::size_t size() const { return core_->size(); }

    asio::awaitable<T> receive() { return detail::unboxed<T>(core_->receive()); }
    // The oldest queued value without a wait or a post; none when nothing is queued (closed or not)
    // or a receive is waiting. For a receiver that drains what has piled up.
    std::optional<T> tryReceive() {
        detail::Box box = core_->tryTake();
        if (!box) return std::nullopt;
        return detail::unbox<T>(box);
    }

private:
    std::shared_ptr<detail::MailboxCore> core_;
};

}  // namespace lumorra::core
