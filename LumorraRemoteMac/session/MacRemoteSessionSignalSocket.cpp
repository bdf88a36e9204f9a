// The session's own signalling socket, the room join, the keepalive and the ping.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalKeepalive.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalURL.h"
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

// Builds the opening request for a socket of the session's own. The query names the session, the
// role and the generation, while the token goes only into the Authorization header and so stays
// out of the URL.
core::WebSocketRequest MacRemoteSession::signalRequest(const std::string& token) const {
    if (!endpoints_) throw HostControlPlaneError::invalidInput();
    const std::optional<std::string> url = protocol::RemoteSignalURL::make(
        endpoints_->baseURL(), "/api/v1/remote/signal",
        {{"sessionId", claim_.id}, {"role", "host"}, {"generation", generation_.rawValue}},
        protocol::RemoteSignalURL::Scheme::plainToLoopbackHttp);
    if (!url) throw HostControlPlaneError::invalidInput();

    core::WebSocketRequest request;
    request.url = *url;
    request.headers = {{"Authorization", "Bearer " + token}, {"X-Lumorra-Signal-Receipts", "1"}};
    request.timeout = signalRequestTimeout;
    return request;
}

// Only creates the socket. The caller must install it as socket_ together with its identity and
// then call resume, as runSteps and recoverSignalTransport do.
std::shared_ptr<protocol::RemoteSignalSocket> MacRemoteSession::makeSignalTask(const std::string& token) const {
    auto request = signalRequest(token);
    if (!webSocketSession_) throw HostControlPlaneError::invalidInput();
    return std::make_shared<protocol::RemoteWebSocketSignalSocket>(webSocketSession_, std::move(request),
                                                                   parts_->services().pool);
}

// The room's socket was not opened with this session's URL, so the session id and generation that
// the query would carry go out in a message.
asio::awaitable<void> MacRemoteSession::sendRoomJoin(std::shared_ptr<protocol::RemoteSignalSocket> socket) const {
    protocol::RemoteSignalMessage join{protocol::RemoteSignalMessage::Join{claim_.id, generation_.rawValue, std::nullopt}};
    protocol::RemoteSignalSocket::Message message = protocol::RemoteSignalCodec::encode(join);
    auto send = socket->send(std::move(message));
    co_await std::move(send);
}

// Turns the socket's callback ping into something a coroutine can await, run with the default
// timeout. The lambda holds the socket, so the socket outlives the wait for the reply.
asio::awaitable<void> MacRemoteSession::sendPing(std::shared_ptr<protocol::RemoteSignalSocket> socket, core::Clock& clock) {
    const protocol::RemoteSignalPingOperation ping(protocol::RemoteSignalPingOperation::defaultTimeout, clock);
    protocol::RemoteSignalPingOperation::Operation operation = [socket](protocol::RemoteSignalPingOperation::Callback done) {
        socket->sendPing(std::move(done));
    };
    co_await ping.run(operation);
}

void MacRemoteSession::startSignalKeepalive(std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                            protocol::RemoteConnectionGeneration generation, bool probeImmediately) {
    // Runs first even for the room's socket, so a keepalive left from an earlier socket is
    // cancelled in every case.
    cancelTask(signalKeepaliveTask_);
    // The room keeps its own socket alive.
    if (persistentSignal_ && socket == persistentSignal_) return;
    signalKeepaliveTask_ = std::make_shared<core::TaskGroup>(strand());
    std::weak_ptr<MacRemoteSession> weak = weak_from_this();
    // The keepalive shares the socket but holds the session weakly; a strong pointer would tie the
    // session to a loop that is stored in the session itself.
    signalKeepaliveTask_->spawn([weak, socket = std::move(socket), generation = std::move(generation), probeImmediately]() {
        return keepSignalAlive(weak, socket, generation, probeImmediately);
    });
}

asio::awaitable<void> MacRemoteSession::keepSignalAlive(std::weak_ptr<MacRemoteSession> weak,
                                                        std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                        protocol::RemoteConnectionGeneration generation,
                                                        bool probeImmediately) {
    core::Clock* clock = nullptr;
    std::shared_ptr<HostDiagLog> diag;
    {
        // The lock is released at the end of this block, so the long ping loop does not keep the
        // session alive.
        auto self = weak.lock();
        if (!self) co_return;
        clock = &self->parts_->clock();
        diag = self->parts_->services().diag;
    }
    std::exception_ptr failure;
    try {
        // After a recovery the first ping goes out at once, and its failure takes the same path as
        // one from the regular loop.
        if (probeImmediately) {
            co_await sendPing(socket, *clock);
            diag->log("signal socket reachable");
        }
        const protocol::RemoteSignalKeepalive keepalive(*clock);
        protocol::RemoteSignalKeepalive::Ping ping = [socket, clock]() { return sendPing(socket, *clock); };
        co_await keepalive.run(ping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || core::isCancellation(failure)) co_return;
    // Locked anew, because the session may have gone while the pings ran; then there is nothing
    // left to report to.
    auto self = weak.lock();
    if (!self) co_return;
    // Handled on a task of its own: the handling may end the session, which cancels this keepalive.
    asio::co_spawn(
        self->strand(),
        [self, failure, socket, generation]() -> asio::awaitable<void> {
            std::exception_ptr handlingFailure;
            try {
                // Passing false keeps the handling from cancelling the keepalive group. The
                // generation is the one the keepalive was started with, so a report from an older
                // one can be told apart.
                co_await self->handleSignalTransportFailure(failure, socket, socket.get(), generation, false);
            } catch (...) {
                handlingFailure = std::current_exception();
            }
            if (handlingFailure) {
                // An exception from the handling has no caller to go to, so it ends the session
                // here under its public code.
                co_await self->finishOnStrand(MacRemoteFailureDiagnostics::publicCode(handlingFailure), true, false);
            }
        },
        [](std::exception_ptr) {});
}

}  // namespace lumorra::host
