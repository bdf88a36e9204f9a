#include "LumorraMacKit/runtime/MacRemoteSessionAdapter.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

namespace lumorra::mackit {

namespace asio = core::asio;

MacRemoteSessionAdapter::MacRemoteSessionAdapter(std::shared_ptr<host::MacRemoteSession> session)
    : session_(std::move(session)) {}

MacRemoteSessionFactory MacRemoteSessionAdapter::factory(std::shared_ptr<const host::MacRemoteSessionParts> parts,
                                                         std::shared_ptr<core::WebSocketClient> webSocketSession) {
    return [parts = std::move(parts),
            webSocketSession = std::move(webSocketSession)](MacRemoteSessionRequest request) {
        auto session = host::MacRemoteSession::create(
            parts, std::move(request.claim), request.profile, request.initialPreset,
            protocol::RemoteControlPlaneEndpoints::shared(), webSocketSession, std::move(request.stateReporter),
            std::move(request.diagnosticJournal), std::move(request.refreshSignalCredentials),
            std::move(request.autoUnlockAccountHash), std::move(request.persistentSignal),
            std::move(request.onFileTaskFinished), std::move(request.eventHandler));
        return std::make_shared<MacRemoteSessionAdapter>(std::move(session));
    };
}

asio::awaitable<void> MacRemoteSessionAdapter::run() { return session_->run(); }

std::optional<std::string> MacRemoteSessionAdapter::finishCode() const { return session_->finishCode(); }

bool MacRemoteSessionAdapter::finishWasLocalCaptureFailure() const { return session_->finishWasLocalCaptureFailure(); }

bool MacRemoteSessionAdapter::streamingStarted() const { return session_->streamingStarted(); }

asio::awaitable<std::optional<std::string>> MacRemoteSessionAdapter::endingCode() {
    auto session = session_;
    return core::call(session->strand(), [session]() -> asio::awaitable<std::optional<std::string>> {
        co_return session->endingCode();
    });
}

asio::awaitable<bool> MacRemoteSessionAdapter::recordEndingCode(std::string code) {
    auto session = session_;
    return core::call(session->strand(), [session, code = std::move(code)]() -> asio::awaitable<bool> {
        if (session->stopped() || session->endingCode()) co_return false;
        session->setEndingCode(code);
        co_return true;
    });
}

asio::awaitable<void> MacRemoteSessionAdapter::announceEnd(std::string code) {
    return session_->announceEnd(std::move(code));
}

asio::awaitable<void> MacRemoteSessionAdapter::finish(std::string code, bool notifyPeer, bool localCaptureFailure) {
    return session_->finish(std::move(code), notifyPeer, localCaptureFailure);
}

}  // namespace lumorra::mackit
