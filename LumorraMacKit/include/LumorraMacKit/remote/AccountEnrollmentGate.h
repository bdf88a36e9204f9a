#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/TaskGroup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Lets one enrolment run at a time: a request for the account in flight joins it, any other request (or a
// forced one) cancels it and starts its own. Lives on the main context; everything here runs there. The
// tasks are children of a group the gate owns, so dropping the gate cancels them.
//
// Built for NativeRemoteBootstrap (the only value an enrolment produces).
template <class T>
class AccountEnrollmentGate {
public:
    using Operation = std::function<core::asio::awaitable<T>()>;

    explicit AccountEnrollmentGate(core::asio::any_io_executor main);
    ~AccountEnrollmentGate();

    AccountEnrollmentGate(const AccountEnrollmentGate&) = delete;
    AccountEnrollmentGate& operator=(const AccountEnrollmentGate&) = delete;

    // Joins the task in flight when `force` is false and its account is canonically equivalent to
    // `account`; otherwise cancels that task and starts `operation`. A task that was cancelled fails its
    // callers with the cancellation error, even when it produced a value.
    core::asio::awaitable<T> run(std::string account, bool force, Operation operation);
    // Cancels the task in flight, if any, and forgets it; does not wait for it to end.
    void cancel();

    // The account of the task in flight.
    std::optional<std::string> accountInFlight() const;

private:
    struct Task;
    struct InFlight {
        std::string account;
        std::string canonicalAccount;
        std::shared_ptr<Task> task;
    };
    using Slot = std::optional<InFlight>;

    static core::asio::awaitable<void> perform(std::shared_ptr<Task> task, Operation operation,
                                               std::weak_ptr<Slot> slot);
    static core::asio::awaitable<T> outcome(std::shared_ptr<Task> task);
    static void cancelTask(Task& task);

    std::shared_ptr<Slot> inFlight_;
    core::TaskGroup tasks_;
};

}  // namespace lumorra::mackit
