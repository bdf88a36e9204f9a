/*
 * Defines the error RemoteControllerStateMachine::apply throws when the current state does not
 * permit an event.
 */
#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::protocol {

// The controller state machine refused an event.
class RemoteControllerStateError : public core::Error {
public:
    // "invalid_controller_transition"
    static RemoteControllerStateError invalidTransition();

    std::string typeName() const override { return "RemoteControllerStateError"; }
    std::string description() const override { return "invalidTransition"; }

    // Compares the codes alone, so anything else the two errors carry has no effect on equality.
    friend bool operator==(const RemoteControllerStateError& a, const RemoteControllerStateError& b) noexcept {
        return a.code() == b.code();
    }

private:
    using core::Error::Error;
};

}  // namespace lumorra::protocol
