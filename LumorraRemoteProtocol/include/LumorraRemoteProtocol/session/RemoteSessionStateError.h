/*
 * Gives a refused transition its own error type, so callers of RemoteSessionMachine::apply can
 * catch it apart from other core::Error failures.
 */
#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::protocol {

// The host session state machine refused an event.
class RemoteSessionStateError : public core::Error {
public:
    // "invalid_session_transition"
    static RemoteSessionStateError invalidTransition();

    std::string typeName() const override { return "RemoteSessionStateError"; }
    std::string description() const override { return "invalidTransition"; }

    // Only the codes are compared; any other difference between two errors is ignored.
    friend bool operator==(const RemoteSessionStateError& a, const RemoteSessionStateError& b) noexcept {
        return a.code() == b.code();
    }

private:
    using core::Error::Error;
};

}  // namespace lumorra::protocol
