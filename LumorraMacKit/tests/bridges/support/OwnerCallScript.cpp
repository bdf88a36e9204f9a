/*
 * Lets a test record, fail and hold the calls made on a double, from any thread. A call goes
 * through enter or enterAsync, which records it, waits while its operation is held, and only then
 * throws a scripted failure. One mutex guards all the state, and release wakes blocked threads
 * through the condition variable and suspended coroutines through their promises.
 */
#include "tests/bridges/support/OwnerCallScript.h"

namespace lumorra::mackit::testing {

std::vector<std::string> OwnerCallScript::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

void OwnerCallScript::fail(const std::string& operation, std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    failures_[operation] = std::move(error);
}

void OwnerCallScript::hold(const std::string& operation) {
    const std::lock_guard lock(mutex_);
    held_.insert(operation);
}

void OwnerCallScript::release(const std::string& operation) {
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;
    {
        const std::lock_guard lock(mutex_);
        held_.erase(operation);
        // The waiters are taken out under the lock but fulfilled after it is dropped, since a
        // resumed coroutine locks the same non-recursive mutex.
        waiters = std::move(asyncWaiters_[operation]);
        asyncWaiters_.erase(operation);
    }
    released_.notify_all();
    for (const auto& waiter : waiters) waiter->setValue({});
}

std::size_t OwnerCallScript::waiting(const std::string& operation) const {
    const std::lock_guard lock(mutex_);
    const auto found = waiting_.find(operation);
    return found == waiting_.end() ? 0 : found->second;
}

// The caller must hold the mutex. A null exception pointer counts as no failure, so passing one to
// fail() clears an earlier one.
void OwnerCallScript::throwIfFailing(const std::string& operation) const {
    const auto failure = failures_.find(operation);
    if (failure != failures_.end() && failure->second) std::rethrow_exception(failure->second);
}

void OwnerCallScript::enter(const std::string& operation, std::string call) {
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(call));
    if (held_.contains(operation)) {
        ++waiting_[operation];
        released_.wait(lock, [&] { return !held_.contains(operation); });
        --waiting_[operation];
    }
    // Failures are looked up after the wait, so one set while the call is held still applies to
    // it.
    throwIfFailing(operation);
}

core::asio::awaitable<void> OwnerCallScript::enterAsync(std::string operation, std::string call) {
    std::shared_ptr<core::Promise<std::monostate>> waiter;
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (held_.contains(operation)) {
            waiter = std::make_shared<core::Promise<std::monostate>>();
            asyncWaiters_[operation].push_back(waiter);
            ++waiting_[operation];
        }
    }
    if (waiter) {
        // The mutex is not held across the suspension, or release could not take it. The waiting
        // count drops when the coroutine resumes, not at the release itself.
        co_await waiter->get();
        const std::lock_guard lock(mutex_);
        --waiting_[operation];
    }
    const std::lock_guard lock(mutex_);
    throwIfFailing(operation);
}

}  // namespace lumorra::mackit::testing
