#pragma once

#include "LumorraRemoteMac/session/HostSignalSendPolicy.h"

#include "LumorraCore/async/Asio.h"

#include <exception>
#include <functional>
#include <optional>

namespace lumorra::host {

// One outgoing signalling message on a socket that may be replaced at any time. Never retries,
// asks invalidateCurrent at most once, and after a send was attempted surfaces a failure as the send
// error itself (unavailableError only when no socket was captured at all).
struct HostSignalSendOperation {
    HostSignalSendOperation() = delete;

    template <class Identity, class Failure>
    static core::asio::awaitable<HostSignalSendDisposition> run(
        std::optional<Identity> capturedIdentity,
        std::function<core::asio::awaitable<std::optional<Identity>>()> currentIdentity,
        std::function<core::asio::awaitable<HostSignalSendDisposition>()> unavailableDisposition,
        std::function<Failure()> unavailableError,
        std::function<core::asio::awaitable<bool>(Identity)> invalidateCurrent,
        std::function<bool(const std::exception_ptr&)> ignoreSendError,
        std::function<core::asio::awaitable<void>()> send) {
        constexpr auto ignore = HostSignalSendDisposition::ignoreForEstablishedPeer;
        // Each awaited value is named before it is compared: g++ 12 miscompiles co_await inside a condition.
        if (!capturedIdentity) {
            const auto disposition = co_await unavailableDisposition();
            if (disposition == ignore) co_return ignore;
            throw unavailableError();
        }
        std::exception_ptr sendError;
        try {
            co_await send();
        } catch (...) {
            sendError = std::current_exception();
        }
        if (!sendError) co_return HostSignalSendDisposition::send;
        if (ignoreSendError(sendError)) co_return ignore;

        const auto current = co_await currentIdentity();
        if (current && !(*current == *capturedIdentity)) co_return ignore;  // a replaced socket failed
        // Between the two calls the socket may have changed: a false answer reads as replaced.
        if (current) {
            const bool invalidated = co_await invalidateCurrent(*capturedIdentity);
            if (!invalidated) co_return ignore;
        }
        const auto disposition = co_await unavailableDisposition();
        if (disposition == ignore) co_return ignore;
        std::rethrow_exception(sendError);
    }
};

}  // namespace lumorra::host
