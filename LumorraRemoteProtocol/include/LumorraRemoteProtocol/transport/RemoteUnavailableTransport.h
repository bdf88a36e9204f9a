#pragma once

#include "LumorraRemoteProtocol/transport/RemoteTransport.h"

namespace lumorra::protocol {

// Stands in where no WebRTC engine could be made: connect and send fail with
// "remote_transport_adapter_unavailable", close does nothing. It keeps no state.
class RemoteUnavailableTransport final : public RemoteTransport {
public:
    core::asio::awaitable<void> connect(RemoteTransportConfiguration configuration) override;
    core::asio::awaitable<void> send(RemoteInputEvent event, RemoteInputDelivery delivery) override;
    core::asio::awaitable<void> close() override;
};

}  // namespace lumorra::protocol
