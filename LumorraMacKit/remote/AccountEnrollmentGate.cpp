#include "LumorraMacKit/remote/AccountEnrollmentGate.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/remote/NativeRemoteBootstrap.h"

#include <variant>
#include <vector>

namespace lumorra::mackit {

template <class T>
struct AccountEnrollmentGate<T>::Task {
    bool cancelled = false;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    // Settled by a cancel: ends the operation through the race in perform().
    core::Promise<std::monostate> stop;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;
};

namespace {

template <class T, class Task>
core::asio::awaitable<T> untilStopped(std::shared_ptr<Task> task) {
    co_await task->stop.get();
    std::rethrow_exception(core::cancellationError());
}

}  // namespace

template <class T>
AccountEnrollmentGate<T>::AccountEnrollmentGate(core::asio::any_io_executor main)
    : inFlight_(std::make_shared<Slot>()), tasks_(std::move(main)) {}

template <class T>
AccountEnrollmentGate<T>::~AccountEnrollmentGate() {
    if (*inFlight_) cancelTask(*(*inFlight_)->task);
}

template <class T>
core::asio::awaitable<T> AccountEnrollmentGate<T>::run(std::string account, bool force, Operation operation) {
    std::string canonical = core::nfc(account);
    if (*inFlight_) {
        const std::shared_ptr<Task> current = (*inFlight_)->task;
        if (!force && (*inFlight_)->canonicalAccount == canonical) {
            co_return co_await outcome(current);
        }
        cancelTask(*current);
    }
    auto task = std::make_shared<Task>();
    *inFlight_ = InFlight{std::move(account), std::move(canonical), task};
    std::weak_ptr<Slot> slot = inFlight_;
    tasks_.spawn([task, operation = std::move(operation), slot] { return perform(task, operation, slot); });
    co_return co_await outcome(task);
}

template <class T>
void AccountEnrollmentGate<T>::cancel() {
    if (!*inFlight_) return;
    const std::shared_ptr<Task> current = (*inFlight_)->task;
    inFlight_->reset();
    cancelTask(*current);
}

template <class T>
std::optional<std::string> AccountEnrollmentGate<T>::accountInFlight() const {
    if (!*inFlight_) return std::nullopt;
    return (*inFlight_)->account;
}

template <class T>
core::asio::awaitable<void> AccountEnrollmentGate<T>::perform(std::shared_ptr<Task> task, Operation operation,
                                                              std::weak_ptr<Slot> slot) {
    try {
        task->value = co_await core::race(operation(), untilStopped<T>(task));
    } catch (...) {
        task->error = std::current_exception();
    }
    task->finished = true;
    // A newer task stays in flight.
    if (const auto current = slot.lock(); current && *current && (*current)->task == task) current->reset();
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;
    waiters.swap(task->waiters);
    for (const auto& waiter : waiters) waiter->setValue({});
}

template <class T>
core::asio::awaitable<T> AccountEnrollmentGate<T>::outcome(std::shared_ptr<Task> task) {
    if (!task->finished) {
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        task->waiters.push_back(waiter);
        co_await waiter->get();
    }
    if (task->cancelled) std::rethrow_exception(core::cancellationError());
    if (task->error) std::rethrow_exception(task->error);
    co_return *task->value;
}

template <class T>
void AccountEnrollmentGate<T>::cancelTask(Task& task) {
    if (task.cancelled) return;
    task.cancelled = true;
    task.stop.setValue({});
}

template class AccountEnrollmentGate<NativeRemoteBootstrap>;

}  // namespace lumorra::mackit
