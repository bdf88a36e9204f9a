#pragma once

#include <exception>
#include <string>

#include "LumorraCore/errors/Error.h"

namespace lumorra::core {

// Errors of the async kit itself. Every kit operation that can report one of these also lets the
// caller pass its own error instead (a `std::exception_ptr` parameter), so areas keep their codes.
class AsyncError : public Error {
public:
    using Error::Error;
    std::string typeName() const override { return "AsyncError"; }

    static AsyncError timedOut() { return AsyncError("timedOut"); }
    // A second receiver waited on a single-waiter Promise or Mailbox.
    static AsyncError alreadyWaiting() { return AsyncError("alreadyWaiting"); }
    // The Promise or Mailbox was closed (or destroyed) with nothing left to receive.
    static AsyncError closed() { return AsyncError("closed"); }
};

// Cancellation surfaces as Asio's: a boost::system::system_error with asio::error::operation_aborted.
std::exception_ptr cancellationError();
bool isCancellation(const std::exception_ptr& error);
bool isCancellation(const std::exception& error);

}  // namespace lumorra::core
