#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteProtocol/transport/RemoteTransport.h"

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::protocol::testing {

// A transport that records what it is asked and answers as the test scripts it: connects succeed at
// once unless `holdConnects` (then each waits until finishConnect()) or `connectError` is set; sends
// fail with `sendError` when set. `calls` reads "connect <generation>", "send <kind> <delivery>", "close".
class ScriptedRemoteTransport : public RemoteTransport, public core::Actor {
public:
    explicit ScriptedRemoteTransport(core::asio::any_io_executor pool) : Actor(std::move(pool)) {}

    core::asio::awaitable<void> connect(RemoteTransportConfiguration configuration) override;
    core::asio::awaitable<void> send(RemoteInputEvent event, RemoteInputDelivery delivery) override;
    core::asio::awaitable<void> close() override;

    // Settles the oldest held connect: success without an error.
    void finishConnect(std::exception_ptr error = nullptr);
    std::size_t heldConnects() const { return held_.size(); }

    bool holdConnects = false;
    std::exception_ptr connectError;
    std::exception_ptr sendError;

    std::vector<std::string> calls;
    std::vector<RemoteTransportConfiguration> configurations;
    std::vector<std::pair<RemoteInputEvent, RemoteInputDelivery>> sent;

private:
    core::asio::awaitable<void> connectHere(RemoteTransportConfiguration configuration);
    core::asio::awaitable<void> sendHere(RemoteInputEvent event, RemoteInputDelivery delivery);

    std::deque<std::shared_ptr<core::Promise<std::monostate>>> held_;
};

}  // namespace lumorra::protocol::testing
