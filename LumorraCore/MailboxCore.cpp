#include "LumorraCore/detail/MailboxCore.h"

#include "LumorraCore/detail/Waiter.h"

namespace lumorra::core::detail {

MailboxCore::MailboxCore(std::exception_ptr busyError) : busyError_(std::move(busyError)) {}

bool MailboxCore::push(Box value) { return deliver(std::move(value), false); }

bool MailboxCore::pushLast(Box value) { return deliver(std::move(value), true); }

bool MailboxCore::deliver(Box value, bool last) {
    bool accepted = false;
    for (;;) {
        std::shared_ptr<Waiter> waiter;
        {
            std::scoped_lock lock(mutex_);
            if (!accepted) {
                if (closedError_) return false;
                accepted = true;
                if (last) closedError_ = busyError_;
            }
            if (!waiter_ || waiter_->completed()) {
                waiter_.reset();
                queue_.push_back(std::move(value));
                return true;
            }
            waiter = std::move(waiter_);
            waiter_.reset();
        }
        // Completed outside the lock. A waiter cancelled meanwhile refuses the value, which then
        // goes to the queue or to a newer waiter on the next round.
        if (waiter->complete(nullptr, value)) return true;
    }
}

bool MailboxCore::close(std::exception_ptr error) {
    std::shared_ptr<Waiter> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (closedError_) return false;
        closedError_ = error;
        waiter = std::move(waiter_);
        waiter_.reset();
    }
    if (waiter) waiter->complete(std::move(error));
    return true;
}

asio::awaitable<Box> MailboxCore::receive() {
    return Waiter::wait([self = shared_from_this()](const std::shared_ptr<Waiter>& waiter) -> std::function<void()> {
        std::exception_ptr failure;
        Box value;
        {
            std::scoped_lock lock(self->mutex_);
            if (self->waiter_ && !self->waiter_->completed()) {
                failure = self->busyError_;
            } else if (!self->queue_.empty()) {
                value = std::move(self->queue_.front());
                self->queue_.pop_front();
            } else if (self->closedError_) {
                failure = self->closedError_;
            } else {
                self->waiter_ = waiter;
                return [weakSelf = std::weak_ptr<MailboxCore>(self), weakWaiter = std::weak_ptr<Waiter>(waiter)] {
                    auto s = weakSelf.lock();
                    if (!s) return;
                    std::scoped_lock lock(s->mutex_);
                    if (s->waiter_ == weakWaiter.lock()) s->waiter_.reset();
                };
            }
        }
        waiter->complete(failure, std::move(value));
        return {};
    });
}

std::size_t MailboxCore::size() const {
    std::scoped_lock lock(mutex_);
    return queue_.size();
}

bool MailboxCore::closed() const {
    std::scoped_lock lock(mutex_);
    return closedError_ != nullptr;
}

}  // namespace lumorra::core::detail
