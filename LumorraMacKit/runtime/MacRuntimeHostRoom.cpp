// The host room: one warm signalling-room WebSocket kept open while the Mac is available, fenced by
// the room epoch so that a superseded warm-up or readiness timer changes nothing.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalURL.h"
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"

#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;
using protocol::RemoteSignalCloseCode;

std::optional<std::string> MacRuntime::hostRoomURL(const std::string& baseURL, const std::string& hostId,
                                                   const std::string& generation) {
    return protocol::RemoteSignalURL::make(baseURL, hostRoomPath,
                                           {{"hostId", hostId}, {"generation", generation}, {"routing", "1"}});
}

const std::shared_ptr<protocol::RemoteControlPlaneEndpoints>& MacRuntime::endpoints() {
    if (!environment_.endpoints) environment_.endpoints = protocol::RemoteControlPlaneEndpoints::shared();
    return environment_.endpoints;
}

const std::shared_ptr<core::WebSocketClient>& MacRuntime::roomWebSocketSession() {
    if (environment_.webSocketSession) return environment_.webSocketSession;
    if (!roomWebSocketSession_) {
        core::WebSocketClient::Options options;
        options.network = LumorraOrigin::networkOptions();
        roomWebSocketSession_ = std::make_shared<core::WebSocketClient>(std::move(options));
    }
    return roomWebSocketSession_;
}

void MacRuntime::warmHostRoomSignal(const std::string& hostId) {
    if (hostRoomWarmup_) return;
    if (hostRoomSignal_ && hostRoomSignal_->isConnected()) return;
    const core::Uuid epoch = core::Uuid::random();
    hostRoomEpoch_ = epoch;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    hostRoomWarmup_ = std::make_shared<core::TaskGroup>(environment_.main);
    hostRoomWarmup_->spawn([weak, epoch, hostId] { return hostRoomWarmup(weak, epoch, hostId); });
}

void MacRuntime::invalidateHostRoom() {
    hostRoomEpoch_ = core::Uuid::random();
    if (Task warmup = std::exchange(hostRoomWarmup_, nullptr)) warmup->cancel();
    if (auto room = std::exchange(hostRoomSignal_, nullptr)) room->disconnect();
}

asio::awaitable<void> MacRuntime::hostRoomWarmup(std::weak_ptr<MacRuntime> weak, core::Uuid epoch, std::string hostId) {
    std::exception_ptr failure;
    try {
        auto open = openHostRoom(weak, epoch, std::move(hostId));
        co_await std::move(open);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (failure && self->hostRoomEpoch_ == epoch) {
        self->invalidateHostRoom();
        self->trace("host room signal unavailable: " + MacRemoteSetupError::code(failure));
    }
    if (self->hostRoomEpoch_ == epoch) self->hostRoomWarmup_.reset();
}

asio::awaitable<void> MacRuntime::openHostRoom(std::weak_ptr<MacRuntime> weak, core::Uuid epoch, std::string hostId) {
    auto self = weak.lock();
    if (!self) co_return;
    const std::shared_ptr<host::HostControlPlaneCoordinator> controlPlane = self->controlPlane_;
    self.reset();
    auto requesting = controlPlane->requestRoomSignalCredential();
    const host::HostRoomSignalCredentials credentials = co_await std::move(requesting);
    co_await core::throwIfCancelled();

    self = weak.lock();
    if (!self || self->hostRoomEpoch_ != epoch) co_return;
    const std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints = self->endpoints();
    const std::optional<std::string> url = hostRoomURL(endpoints->baseURL(), hostId, self->processGeneration_);
    if (!url) co_return;

    core::WebSocketRequest request;
    request.url = *url;
    request.headers = {{"Authorization", "Bearer " + credentials.signalToken}};
    request.timeout = hostRoomRequestTimeout;
    const auto socket = std::make_shared<protocol::RemoteWebSocketSignalSocket>(self->roomWebSocketSession(),
                                                                                std::move(request), self->environment_.pool);
    socket->resume();

    core::Clock* clock = self->environment_.clock;
    const asio::any_io_executor pool = self->environment_.pool;
    // Ends with this coroutine at the latest: its group is dropped with it.
    const auto readiness = std::make_shared<core::TaskGroup>(self->environment_.main);
    readiness->spawn([weak, epoch, socket, clock] { return hostRoomReadiness(weak, epoch, socket, clock); });
    self.reset();

    std::optional<protocol::RemoteSignalSocket::Message> first;
    std::exception_ptr receiveFailure;
    try {
        auto receiving = socket->receive();
        first = co_await std::move(receiving);
    } catch (...) {
        receiveFailure = std::current_exception();
    }
    if (receiveFailure) {
        if (core::isCancellation(receiveFailure) || co_await core::isCancelled()) {
            socket->cancel(RemoteSignalCloseCode::goingAway);
        }
        endpoints->recordHandshakeFailure(receiveFailure, socket->responseStatus(), socket->url());
        readiness->cancel();
        std::rethrow_exception(receiveFailure);
    }
    if (!protocol::RemoteSignalRoom::supportsRouting(*first)) {
        socket->cancel(RemoteSignalCloseCode::goingAway);
        readiness->cancel();
        throw core::URLError(core::URLErrorCode::badServerResponse, "the host room does not route");
    }
    self = weak.lock();
    if (!self || self->hostRoomEpoch_ != epoch) {
        socket->cancel(RemoteSignalCloseCode::goingAway);
        readiness->cancel();
        co_return;
    }
    auto room = std::make_shared<protocol::RemoteSignalRoom>(
        socket, protocol::RemoteSignalRoom::hostClaimConnectionID(*first), pool, *clock);
    self->hostRoomSignal_ = room;
    room->start();
    self->trace("host room signal ready");
    readiness->cancel();
}

asio::awaitable<void> MacRuntime::hostRoomReadiness(std::weak_ptr<MacRuntime> weak, core::Uuid epoch,
                                                    std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                    core::Clock* clock) {
    co_await core::sleep(*clock, hostRoomReadinessTimeout);
    if (co_await core::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self || self->hostRoomEpoch_ != epoch) co_return;
    socket->cancel(RemoteSignalCloseCode::goingAway);
    self->invalidateHostRoom();
}

}  // namespace lumorra::mackit
