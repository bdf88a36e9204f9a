#include "LumorraRemoteWebRTC/peer/WebRTCTransport.h"

#include "LumorraRemoteProtocol/transport/RemoteUnavailableTransport.h"

#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;

WebRTCTransport::WebRTCTransport(asio::any_io_executor pool, ConnectHandler connect, SendHandler send,
                                 CloseHandler close)
    : Actor(std::move(pool)),
      connectHandler_(std::move(connect)),
      sendHandler_(std::move(send)),
      closeHandler_(std::move(close)) {}

WebRTCTransport::WebRTCTransport(asio::any_io_executor pool, std::shared_ptr<WebRTCPeer> peer)
    : WebRTCTransport(
          std::move(pool),
          [peer](protocol::RemoteTransportConfiguration configuration) { return peer->connect(std::move(configuration)); },
          [peer](protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) {
              return peer->send(std::move(event), std::move(delivery));
          },
          [peer]() { return peer->close(); }) {}

std::shared_ptr<WebRTCTransport> WebRTCTransport::unavailable(asio::any_io_executor pool) {
    auto refusing = std::make_shared<protocol::RemoteUnavailableTransport>();
    return std::make_shared<WebRTCTransport>(
        std::move(pool),
        [refusing](protocol::RemoteTransportConfiguration configuration) {
            return refusing->connect(std::move(configuration));
        },
        [refusing](protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) {
            return refusing->send(std::move(event), std::move(delivery));
        },
        [refusing]() { return refusing->close(); });
}

// The handlers are copied into each call, so a call in flight does not need the adapter.
asio::awaitable<void> WebRTCTransport::connect(protocol::RemoteTransportConfiguration configuration) {
    return onStrand([handler = connectHandler_, configuration = std::move(configuration)]() -> asio::awaitable<void> {
        co_await handler(configuration);
    });
}

asio::awaitable<void> WebRTCTransport::send(protocol::RemoteInputEvent event, protocol::RemoteInputDelivery delivery) {
    return onStrand([handler = sendHandler_, event = std::move(event),
                     delivery = std::move(delivery)]() -> asio::awaitable<void> { co_await handler(event, delivery); });
}

asio::awaitable<void> WebRTCTransport::close() {
    return onStrand([handler = closeHandler_]() -> asio::awaitable<void> { co_await handler(); });
}

}  // namespace lumorra::webrtc
