#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/input/RemoteInputDelivery.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConfiguration.h"

namespace lumorra::protocol {

// The seam between session logic and the media and data transport. Implementations are actors: each
// operation moves onto the implementation's own strand. What a transport reports goes to the event
// handler (RemoteTransportEventHandler, beside RemoteTransportEvent) it takes when it is built.
class RemoteTransport {
public:
    virtual ~RemoteTransport() = default;

    // Opens the transport; from its return on, events stamped with `configuration.generation` flow to
    // the handler. Fails with a RemoteTransportError (or an error of the implementation).
    virtual core::asio::awaitable<void> connect(RemoteTransportConfiguration configuration) = 0;
    // Fails with RemoteTransportError::closed() when not open, adapterUnavailable() without an adapter,
    // dataChannelBackpressure() when the reliable channel is saturated.
    virtual core::asio::awaitable<void> send(RemoteInputEvent event, RemoteInputDelivery delivery) = 0;
    // Never fails; safe on a transport that is closed or was never connected.
    virtual core::asio::awaitable<void> close() = 0;
};

}  // namespace lumorra::protocol
