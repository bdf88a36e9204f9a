#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/detail/MailboxCore.h"

namespace lumorra::core {

// A one-shot result handed from any thread to one waiting coroutine. The first setValue/setError
// wins. One receiver: a get() while another is waiting, or after the value was taken, fails with
// `busyError` (AsyncError::alreadyWaiting() by default). The waiter is resumed by a post to its own
// executor, outside any lock; a get() cancelled even as the value arrives leaves it for the next.
// Destroying an unsettled promise fails its waiter with AsyncError::closed(). For a value-less
// promise use Promise<std::monostate>.
template <class T>
class Promise {
public:
    explicit Promise(std::exception_ptr busyError = std::make_exception_ptr(AsyncError::alreadyWaiting()))
        : core_(std::make_shared<detail::MailboxCore>(std::move(busyError))) {}
    ~Promise() { core_->close(std::make_exception_ptr(AsyncError::closed())); }

    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    bool setValue(T value) { return core_->pushLast(std::make_shared<T>(std::move(value))); }
    bool setError(std::exception_ptr error) { return core_->close(std::move(error)); }
    bool settled() const { return core_->closed(); }

    asio::awaitable<T> get() { return detail::unboxed<T>(core_->receive()); }

private:
    std::shared_ptr<detail::MailboxCore> core_;
};

}  // namespace lumorra::core
