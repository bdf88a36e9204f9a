#include "LumorraCore/async/detail/MailboxCore.h"

#include "LumorraCore/async/detail/Waiter.h"

namespace lumorra::core::detail {

MailboxCore::MailboxCore(std::exception_ptr busyError) : busyError_(std::move(busyError)) {}

bool MailboxCore::push(Box value) { return deliver(std::move(value), Delivery::push); }

bool MailboxCore::pushLast(Box value) { return deliver(std::move(value), Delivery::pushLast); }

// A value given back by an overtaken receive was accepted long ago and is the oldest: it goes to the
// front, even when the box has been closed since.
bool MailboxCore::deliver(Box value, Delivery how) {
    bool accepted = how == Delivery::giveBack;
    for (;;) {
        std::shared_ptr<Waiter> waiter;
        {
            std::scoped_lock lock(mutex_);
            if (!accepted) {
                if (closedError_) return false;
                accepted = true;
                if (how == Delivery::pushLast) closedError_ = busyError_;
            }
            if (!waiter_ || waiter_->completed()) {
                waiter_.reset();
                if (how == Delivery::giveBack) {
                    queue_.push_front(std::move(value));
                } else {
                    queue_.push_back(std::move(value));
                }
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

std::function<void(Box)> MailboxCore::giveBackTo(std::weak_ptr<MailboxCore> core) {
    return [core = std::move(core)](Box value) {
        if (auto s = core.lock()) s->deliver(std::move(value), Delivery::giveBack);
    };
}

asio::awaitable<Box> MailboxCore::receive() {
    return Waiter::wait([self = shared_from_this()](const std::shared_ptr<Waiter>& waiter) -> Waiter::Hooks {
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
                std::weak_ptr<MailboxCore> weakSelf = self;
                auto forget = [weakSelf, weakWaiter = std::weak_ptr<Waiter>(waiter)] {
                    auto s = weakSelf.lock();
                    if (!s) return;
                    std::scoped_lock lock(s->mutex_);
                    if (s->waiter_ == weakWaiter.lock()) s->waiter_.reset();
                };
                return {forget, giveBackTo(weakSelf)};
            }
        }
        waiter->complete(failure, value);
        return {{}, value ? giveBackTo(self) : nullptr};
    });
}

Box MailboxCore::tryTake() {
    std::scoped_lock lock(mutex_);
    if ((waiter_ && !waiter_->completed()) || queue_.empty()) return {};
    Box value = std::move(queue_.front());
    queue_.pop_front();
    return value;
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
