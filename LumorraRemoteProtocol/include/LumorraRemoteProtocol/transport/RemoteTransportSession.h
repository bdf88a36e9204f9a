#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransport.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"
#include "LumorraRemoteProtocol/wire/RemoteRole.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// Owns one transport for a session that may connect several times: stamps each connection with a
// generation, keeps only the events of the current one, picks each input's delivery class from its
// kind, and closes idempotently and countably. The owner wires the transport's event handler to
// accept() (on strand()); the session does not subscribe itself.
class RemoteTransportSession : public core::Actor {
public:
    RemoteTransportSession(core::asio::any_io_executor pool, std::shared_ptr<RemoteTransport> transport);

    // Closes an open transport first (not counted), then takes the new generation and opens before it
    // awaits the transport, so events that arrive meanwhile are kept. A failed connect leaves the session
    // closed with no generation and passes the error on.
    core::asio::awaitable<void> connect(std::string sessionId, RemoteRole role, std::vector<RemoteICEServer> iceServers,
                                        RemoteConnectionGeneration generation);
    // RemoteTransportError::closed() while closed; motion kinds go disposableUnordered, the rest
    // reliableOrdered; the transport's failure is passed on.
    core::asio::awaitable<void> send(RemoteInputEvent event);
    // Counted once per effective close; a closed session returns at once. Generation and events stay
    // for inspection until the next connect.
    core::asio::awaitable<void> close();

    // The rest runs on strand() (or while nothing runs it).
    // Keeps the event only while open and stamped with the current generation.
    bool accept(const RemoteTransportEvent& event);
    const std::optional<RemoteConnectionGeneration>& generation() const noexcept { return generation_; }
    const std::vector<RemoteTransportEvent>& acceptedEvents() const noexcept { return acceptedEvents_; }
    std::int64_t closeCount() const noexcept { return closeCount_; }

private:
    core::asio::awaitable<void> connectHere(RemoteTransportConfiguration configuration);
    core::asio::awaitable<void> sendHere(RemoteInputEvent event);
    core::asio::awaitable<void> closeHere();
    core::asio::awaitable<void> closeTransport();

    std::shared_ptr<RemoteTransport> transport_;
    std::optional<RemoteConnectionGeneration> generation_;
    std::vector<RemoteTransportEvent> acceptedEvents_;
    std::int64_t closeCount_ = 0;
    bool isClosed_ = true;
    std::uint64_t connectAttempt_ = 0;  // the latest connect owns the outcome
};

}  // namespace lumorra::protocol
