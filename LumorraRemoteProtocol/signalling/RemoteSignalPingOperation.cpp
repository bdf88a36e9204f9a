#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"

#include <memory>
#include <variant>

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timeout.h"

#include "signalling/CancellationCheck.h"

namespace lumorra::protocol {

namespace {

// A free coroutine with its own copies: the operation object may be a temporary.
core::asio::awaitable<void> runPing(core::Duration timeout, core::Clock& clock,
                                    RemoteSignalPingOperation::Operation operation) {
    // The cancellation state latches: a cancellation that came before the run is seen here, and the
    // operation is never started.
    co_await detail::throwIfCancelled();
    // The promise keeps the first outcome: a callback that fires inside the call, or from another
    // thread after the time-out, settles it or is dropped without a waiter.
    auto outcome = std::make_shared<core::Promise<std::monostate>>();
    operation([outcome](std::exception_ptr error) {
        if (error) {
            outcome->setError(std::move(error));
        } else {
            outcome->setValue({});
        }
    });
    co_await core::withTimeout(outcome->get(), timeout, clock,
                               std::make_exception_ptr(RemoteSignalPingError::timedOut()));
}

}  // namespace

std::string_view RemoteSignalPingError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::timedOut: return "timedOut";
    }
    return "unknown";
}

core::asio::awaitable<void> RemoteSignalPingOperation::run(Operation operation) const {
    return runPing(timeout, *clock, std::move(operation));
}

}  // namespace lumorra::protocol
