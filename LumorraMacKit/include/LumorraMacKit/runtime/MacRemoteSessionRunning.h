#pragma once

#include "LumorraCore/async/Asio.h"

#include <optional>
#include <string>

namespace lumorra::mackit {

// What the runtime needs of one remote host session: run it, read how it ended once run() returned,
// and end it from outside. The session is built from its initialiser's arguments by the runtime's
// availability loop; every operation runs on the session's own executor.
class MacRemoteSessionRunning {
public:
    virtual ~MacRemoteSessionRunning() = default;

    // From start-up to the session's end.
    virtual core::asio::awaitable<void> run() = 0;

    // Read once run() has returned.
    virtual std::optional<std::string> finishCode() const = 0;
    virtual bool finishWasLocalCaptureFailure() const = 0;
    virtual bool streamingStarted() const = 0;

    // The code the session is being ended with from outside, none before.
    virtual core::asio::awaitable<std::optional<std::string>> endingCode() = 0;
    // Records `code` as the ending code when the session is not yet stopped and has none; whether it
    // recorded it.
    virtual core::asio::awaitable<bool> recordEndingCode(std::string code) = 0;
    // Tells the controller and the control plane that the session is about to end.
    virtual core::asio::awaitable<void> announceEnd(std::string code) = 0;
    // Ends the session once; never fails.
    virtual core::asio::awaitable<void> finish(std::string code, bool notifyPeer, bool localCaptureFailure) = 0;
};

}  // namespace lumorra::mackit
