#pragma once

#include "LumorraMacKit/runtime/MacRemoteSessionRunning.h"

#include <memory>

namespace lumorra::core {
class WebSocketClient;
}

namespace lumorra::host {
class MacRemoteSessionParts;
}

namespace lumorra::mackit {

// The host session as the runtime runs it: every call goes to the session's strand; the three end
// fields are read after run() returned, when the session no longer writes them.
class MacRemoteSessionAdapter final : public MacRemoteSessionRunning {
public:
    explicit MacRemoteSessionAdapter(std::shared_ptr<host::MacRemoteSession> session);

    // Sessions over the process's parts, the shared control-plane endpoints and `webSocketSession`.
    static MacRemoteSessionFactory factory(std::shared_ptr<const host::MacRemoteSessionParts> parts,
                                           std::shared_ptr<core::WebSocketClient> webSocketSession);

    core::asio::awaitable<void> run() override;
    std::optional<std::string> finishCode() const override;
    bool finishWasLocalCaptureFailure() const override;
    bool streamingStarted() const override;
    core::asio::awaitable<std::optional<std::string>> endingCode() override;
    core::asio::awaitable<bool> recordEndingCode(std::string code) override;
    core::asio::awaitable<void> announceEnd(std::string code) override;
    core::asio::awaitable<void> finish(std::string code, bool notifyPeer, bool localCaptureFailure) override;

    const std::shared_ptr<host::MacRemoteSession>& session() const noexcept { return session_; }

private:
    std::shared_ptr<host::MacRemoteSession> session_;
};

}  // namespace lumorra::mackit
