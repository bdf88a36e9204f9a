#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/CaseError.h"

namespace lumorra::protocol {

enum class RemoteSignalPingFault {
    timedOut,  // no outcome within the operation's time-out
};

class RemoteSignalPingError : public core::CaseError<RemoteSignalPingError, RemoteSignalPingFault> {
public:
    using Kind = RemoteSignalPingFault;
    static constexpr std::string_view kTypeName = "RemoteSignalPingError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit RemoteSignalPingError(Kind kind) : CaseError(kind, {}) {}
    static RemoteSignalPingError timedOut() { return RemoteSignalPingError(Kind::timedOut); }

    std::string description() const override { return std::string(caseName(kind())); }
    friend bool operator==(const RemoteSignalPingError& a, const RemoteSignalPingError& b) noexcept {
        return a.kind() == b.kind();
    }
};

// Turns a callback-style operation (typically RemoteSignalSocket::sendPing) into an awaitable one with
// a time-out on the continuous clock. Exactly one outcome ends a run: the callback, the time-out or
// the caller's cancellation, whichever comes first; later ones are dropped.
struct RemoteSignalPingOperation {
    // Called at most once per run with null for success; may be called from any thread, and again
    // harmlessly.
    using Callback = std::function<void(std::exception_ptr)>;
    // Starts the operation and returns at once; may call the callback inside the call.
    using Operation = std::function<void(Callback)>;

    static constexpr core::Duration defaultTimeout = std::chrono::seconds(5);

    explicit RemoteSignalPingOperation(core::Duration timeout = defaultTimeout, core::Clock& clock = core::defaultClock())
        : timeout(timeout), clock(&clock) {}

    // Fails with the callback's error, RemoteSignalPingError::timedOut() or the cancellation error.
    // A caller that is already cancelled never starts the operation.
    core::asio::awaitable<void> run(Operation operation) const;

    core::Duration timeout;
    core::Clock* clock;
};

}  // namespace lumorra::protocol
