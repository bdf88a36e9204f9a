#include "LumorraRemoteProtocol/transport/RemoteUnavailableTransport.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

namespace lumorra::protocol {

core::asio::awaitable<void> RemoteUnavailableTransport::connect(RemoteTransportConfiguration) {
    throw RemoteTransportError::adapterUnavailable();
    co_return;
}

core::asio::awaitable<void> RemoteUnavailableTransport::send(RemoteInputEvent, RemoteInputDelivery) {
    throw RemoteTransportError::adapterUnavailable();
    co_return;
}

core::asio::awaitable<void> RemoteUnavailableTransport::close() { co_return; }

}  // namespace lumorra::protocol
