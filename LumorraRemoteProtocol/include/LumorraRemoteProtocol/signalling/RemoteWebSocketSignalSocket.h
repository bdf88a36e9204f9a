#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"

namespace lumorra::protocol {

// A RemoteSignalSocket over one real WebSocket connection of LumorraCore's client. Created suspended;
// resume() opens it, and receives, sends and pings made before it is open wait for the opening.
// Every operation forwards to the connection once, on the socket's own strand, adding no time-out,
// retry, size limit or framing; errors are the connection's, unchanged (a socket cancelled before it
// opened fails with URLError cancelled).
class RemoteWebSocketSignalSocket final : public RemoteSignalSocket {
public:
    // `executor`: where the socket's strand runs (the worker pool).
    RemoteWebSocketSignalSocket(std::shared_ptr<core::WebSocketClient> client, core::WebSocketRequest request,
                                core::asio::any_io_executor executor);
    ~RemoteWebSocketSignalSocket() override;

    std::optional<int> remoteCloseCode() const override;
    void resume() override;
    void cancel(int closeCode, std::optional<std::vector<std::uint8_t>> reason = std::nullopt) override;
    core::asio::awaitable<Message> receive() override;
    core::asio::awaitable<void> send(Message message) override;
    void sendPing(PongHandler handler) override;

    // The URL of the opening request.
    const std::string& url() const noexcept;
    // The HTTP status of the opening answer: 101 once open, the status of a refused opening, none
    // before an answer or when the opening failed without one. With the opening's error it is what
    // RemoteControlPlaneEndpoints::recordHandshakeFailure takes.
    std::optional<int> responseStatus() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::protocol
