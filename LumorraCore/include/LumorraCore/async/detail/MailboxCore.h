#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core::detail {

class Waiter;

// The untyped queue behind Mailbox and Promise: values in order, at most one waiting receiver.
class MailboxCore : public std::enable_shared_from_this<MailboxCore> {
public:
    explicit MailboxCore(std::exception_ptr busyError);

    bool push(Box value);                  // false once closed
    bool pushLast(Box value);              // push, then closed: once taken, receives get busyError
    bool close(std::exception_ptr error);  // false when already closed
    asio::awaitable<Box> receive();
    Box tryTake();  // the front value at once; empty when none is queued or a receive is waiting
    std::size_t size() const;
    bool closed() const;

private:
    enum class Delivery { push, pushLast, giveBack };
    bool deliver(Box value, Delivery how);
    static std::function<void(Box)> giveBackTo(std::weak_ptr<MailboxCore> core);

    mutable std::mutex mutex_;
    std::deque<Box> queue_;
    std::shared_ptr<Waiter> waiter_;
    std::exception_ptr busyError_;
    std::exception_ptr closedError_;
};

}  // namespace lumorra::core::detail
