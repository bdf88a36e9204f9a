#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/controlplane/HostClaimedSession.h"
#include "LumorraRemoteMac/files/HostFileTransferActivityCoordinator.h"
#include "LumorraRemoteMac/session/HostSessionStateReporter.h"
#include "LumorraRemoteMac/session/MacRemoteSession.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::protocol {
class RemoteSignalSocket;
}

namespace lumorra::host {
class HostSessionDiagnosticJournal;
}

namespace lumorra::mackit {

// What the runtime needs of one remote host session: run it, read how it ended once run() returned,
// and end it from outside. Every operation runs on the session's own executor.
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

// The session initialiser's arguments that the availability loop chooses for one claim.
struct MacRemoteSessionRequest {
    host::HostClaimedSession claim;
    protocol::RemoteQualityProfile profile = protocol::RemoteQualityProfile::sharp;
    std::optional<protocol::RemoteVideoQualityPreset> initialPreset;
    host::HostSessionStateReporter::Write stateReporter;
    std::shared_ptr<host::HostSessionDiagnosticJournal> diagnosticJournal;
    host::MacRemoteSession::RefreshSignalCredentials refreshSignalCredentials;
    std::optional<std::string> autoUnlockAccountHash;
    std::shared_ptr<protocol::RemoteSignalSocket> persistentSignal;  // the room's lent channel, or none
    host::HostFileTransferActivityCoordinator::OnTaskFinished onFileTaskFinished;
    host::MacRemoteSession::EventHandler eventHandler;
};

// Builds the session of one claim; starts nothing.
using MacRemoteSessionFactory = std::function<std::shared_ptr<MacRemoteSessionRunning>(MacRemoteSessionRequest)>;

}  // namespace lumorra::mackit
