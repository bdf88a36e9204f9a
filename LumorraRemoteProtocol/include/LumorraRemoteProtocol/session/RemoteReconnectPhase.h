#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"

#include <variant>

namespace lumorra::protocol {

// Which of the two kinds of reconnect work runs, and under which connection attempt.
struct RemoteReconnectPhase {
    // The session of this attempt is being cleaned up for the background.
    struct BackgroundCleanup {
        RemoteConnectionAttemptToken attempt;
        bool operator==(const BackgroundCleanup&) const = default;
    };
    // A reconnect runs under this attempt.
    struct Retrying {
        RemoteConnectionAttemptToken attempt;
        bool operator==(const Retrying&) const = default;
    };

    std::variant<BackgroundCleanup, Retrying> value;

    static RemoteReconnectPhase backgroundCleanup(const RemoteConnectionAttemptToken& attempt) {
        return {BackgroundCleanup{attempt}};
    }
    static RemoteReconnectPhase retrying(const RemoteConnectionAttemptToken& attempt) { return {Retrying{attempt}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    // The attempt of either case.
    const RemoteConnectionAttemptToken& attempt() const noexcept {
        return std::visit([](const auto& phase) -> const RemoteConnectionAttemptToken& { return phase.attempt; },
                          value);
    }

    bool operator==(const RemoteReconnectPhase&) const = default;
};

}  // namespace lumorra::protocol
