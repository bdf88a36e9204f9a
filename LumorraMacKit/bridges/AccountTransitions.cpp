/*
 * Runs account operations one after another in the order run() was entered. Each call leaves a
 * promise in tail_ and waits for the one it found there, while a second promise carries its result
 * back to the caller.
 */
#include "LumorraMacKit/bridges/AccountTransitions.h"

#include "LumorraCore/async/Promise.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace lumorra::mackit {

AccountTransitions::AccountTransitions() = default;
AccountTransitions::~AccountTransitions() = default;

core::asio::awaitable<NativeJSON> AccountTransitions::run(Operation operation) {
    // The tail is swapped before the first suspension, so calls on one thread or strand queue in
    // order. No lock guards it, so calls must not overlap on several threads.
    auto previous = std::move(tail_);
    const auto ended = std::make_shared<core::Promise<std::monostate>>();
    tail_ = ended;
    const auto outcome = std::make_shared<core::Promise<NativeJSON>>();

    auto work = [previous = std::move(previous), ended, outcome,
                 operation = std::move(operation)]() -> core::asio::awaitable<void> {
        if (previous) {
            try {
                co_await previous->get();
            } catch (...) {
                // The one before was abandoned: the chain goes on.
            }
        }
        try {
            NativeJSON result = co_await operation();
            outcome->setValue(std::move(result));
        } catch (...) {
            outcome->setError(std::current_exception());
        }
        // Set after a failed operation too, or the next one would wait forever.
        ended->setValue({});
    };
    const auto executor = co_await core::asio::this_coro::executor;
    // Spawned apart from the caller, so an operation goes on and ends its turn even if the caller
    // stops waiting.
    core::asio::co_spawn(executor, std::move(work), core::asio::detached);
    co_return co_await outcome->get();
}

}  // namespace lumorra::mackit
