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
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"
#include "LumorraCore/net/UrlParse.h"

#include <boost/url/url.hpp>

#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

}  // namespace

core::WebSocketRequest MacRemoteSession::signalRequest(const std::string& token) const {
    if (!endpoints_) throw HostControlPlaneError::invalidInput();
    const std::string base = endpoints_->baseURL();
    auto parsed = core::parseURIReference(base);
    if (!parsed) throw HostControlPlaneError::invalidInput();
    boost::urls::url url = *parsed;
    if (!url.has_authority()) {
        // A bare "host[:port][/path]" names its host first ("host:port" reads as a scheme otherwise).
        const std::string authorityFirst = "//" + base;  // the parsed view points into it
        auto withAuthority = core::parseURIReference(authorityFirst);
        if (!withAuthority) throw HostControlPlaneError::invalidInput();
        url = *withAuthority;
    }
    if (url.host().empty()) throw HostControlPlaneError::invalidInput();
    // A bearer token goes in clear only to this machine.
    const bool plain = url.has_scheme() && url.scheme() == "http" && isLoopbackHost(url.host());
    url.set_scheme(plain ? "ws" : "wss");
    std::string path = url.path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    url.set_path(path + "/api/v1/remote/signal");
    url.remove_query();
    url.params().append({"sessionId", claim_.id});
    url.params().append({"role", "host"});
    url.params().append({"generation", generation_.rawValue});

    core::WebSocketRequest request;
    request.url = std::string(url.buffer());
    request.headers = {{"Authorization", "Bearer " + token}, {"X-Lumorra-Signal-Receipts", "1"}};
    request.timeout = signalRequestTimeout;
    return request;
}

std::shared_ptr<protocol::RemoteSignalSocket> MacRemoteSession::makeSignalTask(const std::string& token) const {
    auto request = signalRequest(token);
    if (!webSocketSession_) throw HostControlPlaneError::invalidInput();
    return std::make_shared<protocol::RemoteWebSocketSignalSocket>(webSocketSession_, std::move(request),
                                                                   parts_->services().pool);
}

asio::awaitable<void> MacRemoteSession::sendRoomJoin(std::shared_ptr<protocol::RemoteSignalSocket> socket) const {
    protocol::RemoteSignalMessage join{protocol::RemoteSignalMessage::Join{claim_.id, generation_.rawValue, std::nullopt}};
    protocol::RemoteSignalSocket::Message message = protocol::RemoteSignalCodec::encode(join);
    auto send = socket->send(std::move(message));
    co_await std::move(send);
}

asio::awaitable<void> MacRemoteSession::sendPing(std::shared_ptr<protocol::RemoteSignalSocket> socket, core::Clock& clock) {
    const protocol::RemoteSignalPingOperation ping(protocol::RemoteSignalPingOperation::defaultTimeout, clock);
    protocol::RemoteSignalPingOperation::Operation operation = [socket](protocol::RemoteSignalPingOperation::Callback done) {
        socket->sendPing(std::move(done));
    };
    co_await ping.run(operation);
}

void MacRemoteSession::startSignalKeepalive(std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                            protocol::RemoteConnectionGeneration generation, bool probeImmediately) {
    cancelTask(signalKeepaliveTask_);
    // The room keeps its own socket alive.
    if (persistentSignal_ && socket == persistentSignal_) return;
    signalKeepaliveTask_ = std::make_shared<core::TaskGroup>(strand());
    std::weak_ptr<MacRemoteSession> weak = weak_from_this();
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
        auto self = weak.lock();
        if (!self) co_return;
        clock = &self->parts_->clock();
        diag = self->parts_->services().diag;
    }
    std::exception_ptr failure;
    try {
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
    auto self = weak.lock();
    if (!self) co_return;
    // Handled on a task of its own: the handling may end the session, which cancels this keepalive.
    asio::co_spawn(
        self->strand(),
        [self, failure, socket, generation]() -> asio::awaitable<void> {
            std::exception_ptr handlingFailure;
            try {
                co_await self->handleSignalTransportFailure(failure, socket, socket.get(), generation, false);
            } catch (...) {
                handlingFailure = std::current_exception();
            }
            if (handlingFailure) {
                co_await self->finishOnStrand(MacRemoteFailureDiagnostics::publicCode(handlingFailure), true, false);
            }
        },
        [](std::exception_ptr) {});
}

}  // namespace lumorra::host
