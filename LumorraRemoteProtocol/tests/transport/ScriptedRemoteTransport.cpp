/*
 * Records each request and answers it from the fields a test has set. The public coroutines move
 * their work onto the actor's strand, where the private ones append to the records and then throw,
 * wait or return.
 */
#include "tests/transport/ScriptedRemoteTransport.h"

namespace lumorra::protocol::testing {

core::asio::awaitable<void> ScriptedRemoteTransport::connect(RemoteTransportConfiguration configuration) {
    return onStrand([this, configuration = std::move(configuration)] { return connectHere(configuration); });
}

core::asio::awaitable<void> ScriptedRemoteTransport::send(RemoteInputEvent event, RemoteInputDelivery delivery) {
    return onStrand([this, event = std::move(event), delivery = std::move(delivery)] { return sendHere(event, delivery); });
}

core::asio::awaitable<void> ScriptedRemoteTransport::close() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        calls.push_back("close");
        co_return;
    });
}

void ScriptedRemoteTransport::finishConnect(std::exception_ptr error) {
    // Needs at least one held connect, since front() on an empty deque is undefined;
    // heldConnects() tells. Connects are settled in the order they arrived.
    auto promise = std::move(held_.front());
    held_.pop_front();
    if (error) {
        promise->setError(std::move(error));
    } else {
        promise->setValue(std::monostate{});
    }
}

core::asio::awaitable<void> ScriptedRemoteTransport::connectHere(RemoteTransportConfiguration configuration) {
    // Recorded before any failure is raised, so failed connects show up too. The generation is
    // read here, before the configuration is moved away.
    calls.push_back("connect " + configuration.generation.rawValue);
    configurations.push_back(std::move(configuration));
    // An error takes precedence over holding: with both set, the connect fails at once and nothing
    // is queued.
    if (connectError) std::rethrow_exception(connectError);
    if (!holdConnects) co_return;
    auto promise = std::make_shared<core::Promise<std::monostate>>();
    // The queue and the waiting coroutine share the promise, so finishConnect() can remove its
    // entry while the coroutine still awaits it.
    held_.push_back(promise);
    co_await promise->get();
}

core::asio::awaitable<void> ScriptedRemoteTransport::sendHere(RemoteInputEvent event, RemoteInputDelivery delivery) {
    calls.push_back("send " + event.kind.rawValue + " " + delivery.rawValue);
    // A failing send stays in `calls` but never gets into `sent`.
    if (sendError) std::rethrow_exception(sendError);
    sent.emplace_back(std::move(event), std::move(delivery));
    co_return;
}

}  // namespace lumorra::protocol::testing
