#include "LumorraCore/async/Shielded.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/detail/MailboxCore.h"

namespace lumorra::core::detail {

namespace {

// The wait itself is spawned with an empty cancellation slot, so the caller's cancellation does
// not end it; the caller's own state stays cancelled and shows at its next await.
asio::awaitable<Box> awaitShielded(std::shared_ptr<MailboxCore> result) {
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(executor, result->receive(),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace

asio::awaitable<Box> shieldedBoxed(asio::any_io_executor executor, asio::awaitable<Box> op) {
    auto result = std::make_shared<MailboxCore>(std::make_exception_ptr(AsyncError::alreadyWaiting()));
    // Started now, not when awaited: a caller already cancelled cannot await anything, and the step
    // must run all the same.
    asio::co_spawn(std::move(executor), std::move(op), [result](std::exception_ptr e, Box v) {
        if (e) {
            result->close(std::move(e));
        } else {
            result->pushLast(std::move(v));
        }
    });
    return awaitShielded(std::move(result));
}

}  // namespace lumorra::core::detail
