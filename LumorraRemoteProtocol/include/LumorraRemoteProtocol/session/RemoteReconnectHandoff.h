#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"
#include "LumorraRemoteProtocol/session/RemoteReconnectPhase.h"

#include <optional>

namespace lumorra::protocol {

enum class RemoteReconnectFinishDisposition { ignored, finished, retryRequested };

// Which reconnect phase runs and whether a retry was asked for while it ran, so that the end of a
// phase of an abandoned attempt is ignored, a resume waits for the background clean-up, and a retry
// request is honoured once, when its phase ends. A mutable value kept in the controller's context.
class RemoteReconnectHandoff {
public:
    void beginBackgroundCleanup(const RemoteConnectionAttemptToken& attempt);
    void beginRetrying(const RemoteConnectionAttemptToken& attempt);

    // False without a running reconnect task; otherwise false only during a background clean-up.
    bool transportAvailable(bool reconnectTaskRunning) const noexcept;
    bool shouldDeferResume() const noexcept;

    // Ends the clean-up of exactly this attempt (dropping a retry request made during it) and says
    // whether to resume now; any other phase is left alone and gives false.
    bool completeBackgroundCleanup(const RemoteConnectionAttemptToken& attempt, bool attemptIsCurrent,
                                   bool appIsActive);
    // Recorded only for the attempt of the running phase.
    bool requestRetry(const RemoteConnectionAttemptToken& attempt);
    // Ends the running phase of this attempt; ignored for no phase or another attempt.
    RemoteReconnectFinishDisposition finishDisposition(const RemoteConnectionAttemptToken& attempt);
    // finishDisposition(), true unless ignored.
    bool finish(const RemoteConnectionAttemptToken& attempt);
    void cancel() noexcept;

    const std::optional<RemoteReconnectPhase>& phase() const noexcept { return phase_; }
    const std::optional<RemoteConnectionAttemptToken>& retryRequestedAttempt() const noexcept {
        return retryRequestedAttempt_;
    }

private:
    bool runs(const RemoteConnectionAttemptToken& attempt) const noexcept;

    std::optional<RemoteReconnectPhase> phase_;
    // Only ever the token of the running phase.
    std::optional<RemoteConnectionAttemptToken> retryRequestedAttempt_;
};

}  // namespace lumorra::protocol
