#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraRemoteProtocol/transport/RemoteTransport.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include <functional>
#include <memory>

namespace lumorra::webrtc {

// The transport boundary over any three operations: each call moves onto the adapter's strand and then
// awaits its operation, passing result and error on unchanged. It keeps no state, so calls may overlap
// at their awaits; the ordering is the target's.
class WebRTCTransport final : public core::Actor, public protocol::RemoteTransport {
public:
    // Each must be safe to call from any executor; close never fails.
    using ConnectHandler = std::function<core::asio::awaitable<void>(protocol::RemoteTransportConfiguration)>;
    using SendHandler =
        std::function<core::asio::awaitable<void>(protocol::RemoteInputEvent, protocol::RemoteInputDelivery)>;
    using CloseHandler = std::function<core::asio::awaitable<void>()>;

    WebRTCTransport(core::asio::any_io_executor pool, ConnectHandler connect, SendHandler send, CloseHandler close);
    // Forwards to the peer's connect, send and full teardown; holds the peer.
    WebRTCTransport(core::asio::any_io_executor pool, std::shared_ptr<WebRTCPeer> peer);
    // Connect and send fail with "remote_transport_adapter_unavailable"; close does nothing.
    static std::shared_ptr<WebRTCTransport> unavailable(core::asio::any_io_executor pool);

    core::asio::awaitable<void> connect(protocol::RemoteTransportConfiguration configuration) override;
    core::asio::awaitable<void> send(protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) override;
    core::asio::awaitable<void> close() override;

private:
    const ConnectHandler connectHandler_;
    const SendHandler sendHandler_;
    const CloseHandler closeHandler_;
};

}  // namespace lumorra::webrtc
