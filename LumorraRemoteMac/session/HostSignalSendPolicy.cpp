#include "LumorraRemoteMac/session/HostSignalSendPolicy.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

namespace lumorra::host {

core::asio::awaitable<void> HostControlReadySignalOperation::run(
    bool inputCapable, std::function<core::asio::awaitable<HostSignalDeliveryResult>()> sendControlReady,
    std::function<core::asio::awaitable<void>()> markTransportEstablished) {
    if (!inputCapable) {
        co_await markTransportEstablished();
        co_return;
    }
    const auto result = co_await sendControlReady();
    if (result == HostSignalDeliveryResult::ignored) throw protocol::RemoteTransportError::closed();
    co_await markTransportEstablished();
}

}  // namespace lumorra::host
