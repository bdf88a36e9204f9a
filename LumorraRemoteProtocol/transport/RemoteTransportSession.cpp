#include "LumorraRemoteProtocol/transport/RemoteTransportSession.h"

#include "LumorraCore/async/Shielded.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <utility>

namespace lumorra::protocol {

namespace {
// Holds the transport until its close has finished, whatever happens to the caller.
core::asio::awaitable<void> closeHeld(std::shared_ptr<RemoteTransport> transport) { co_await transport->close(); }
}  // namespace

RemoteTransportSession::RemoteTransportSession(core::asio::any_io_executor pool,
                                               std::shared_ptr<RemoteTransport> transport)
    : Actor(std::move(pool)), transport_(std::move(transport)) {}

core::asio::awaitable<void> RemoteTransportSession::connect(std::string sessionId, RemoteRole role,
                                                            std::vector<RemoteICEServer> iceServers,
                                                            RemoteConnectionGeneration generation) {
    RemoteTransportConfiguration configuration{std::move(sessionId), std::move(role), std::move(generation),
                                               std::move(iceServers), false, true};
    return onStrand([this, configuration = std::move(configuration)] { return connectHere(configuration); });
}

core::asio::awaitable<void> RemoteTransportSession::send(RemoteInputEvent event) {
    return onStrand([this, event = std::move(event)] { return sendHere(event); });
}

core::asio::awaitable<void> RemoteTransportSession::close() {
    return onStrand([this] { return closeHere(); });
}

bool RemoteTransportSession::accept(const RemoteTransportEvent& event) {
    if (isClosed_ || !generation_ || event.generation() != *generation_) return false;
    acceptedEvents_.push_back(event);
    return true;
}

core::asio::awaitable<void> RemoteTransportSession::connectHere(RemoteTransportConfiguration configuration) {
    const std::uint64_t attempt = ++connectAttempt_;
    try {
        if (!isClosed_) co_await closeTransport();
        generation_ = configuration.generation;
        acceptedEvents_.clear();
        isClosed_ = false;
        co_await transport_->connect(std::move(configuration));
    } catch (...) {
        // A later connect that replaced this one while it waited keeps its own state.
        if (attempt == connectAttempt_) {
            isClosed_ = true;
            generation_.reset();
        }
        throw;
    }
}

core::asio::awaitable<void> RemoteTransportSession::sendHere(RemoteInputEvent event) {
    if (isClosed_) throw RemoteTransportError::closed();
    RemoteInputDelivery delivery =
        event.isReliable() ? RemoteInputDelivery::reliableOrdered() : RemoteInputDelivery::disposableUnordered();
    co_await transport_->send(std::move(event), std::move(delivery));
}

core::asio::awaitable<void> RemoteTransportSession::closeHere() {
    if (isClosed_) co_return;
    // Marked before the wait, so events arriving meanwhile are refused.
    isClosed_ = true;
    ++closeCount_;
    co_await closeTransport();
}

core::asio::awaitable<void> RemoteTransportSession::closeTransport() {
    co_await core::shielded(strand(), closeHeld(transport_));
}

}  // namespace lumorra::protocol
