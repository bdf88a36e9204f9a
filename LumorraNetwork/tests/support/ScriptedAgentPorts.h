#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraNetwork/agent/NetworkAgentPorts.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network::testing {

// A peer that records what the core asks of it and keeps the ports it was made with, so that a test can
// report its events and signals as the real peer would.
class ScriptedPeer final : public NetworkPeerProtocol {
public:
    ScriptedPeer(NetworkPeerConfig config, NetworkPeerPorts ports) : config(std::move(config)), ports(std::move(ports)) {}

    core::asio::awaitable<void> start() override;
    core::asio::awaitable<void> receive(protocol::RemoteSignalMessage message) override;
    core::asio::awaitable<NetworkOpenedStream> openStream(NetworkStreamOpen open) override;
    core::asio::awaitable<void> networkChanged() override;
    core::asio::awaitable<void> close(std::string reason) override;
    core::asio::awaitable<std::optional<NetworkPath>> path() override;
    core::asio::awaitable<std::size_t> streamCount() override;
    core::asio::awaitable<bool> usable() override;

    NetworkPeerConfig config;
    NetworkPeerPorts ports;
    // "start", "receive", "networkChanged", "close(<reason>)".
    std::vector<std::string> calls;
    std::vector<protocol::RemoteSignalMessage> received;
    std::exception_ptr startFailure;
    // Reported through the ports while start() runs.
    std::optional<NetworkPeerEvent> startEvent;
    // Awaited inside close(), after the call is recorded.
    std::function<core::asio::awaitable<void>()> onClose;
    // Answers openStream; none: fails notReady.
    std::function<core::asio::awaitable<NetworkOpenedStream>(NetworkStreamOpen)> onOpenStream;
    std::vector<NetworkStreamOpen> opens;
    std::size_t streams = 0;
    // What usable() answers; a close makes it false.
    bool linkUsable = true;
};

// A cloud client whose relay and session requests answer what the test sets; every other call fails.
class ScriptedControlClient final : public NetworkControlClientProtocol {
public:
    core::asio::awaitable<std::string> token() override;
    core::asio::awaitable<std::vector<NetworkPeerInfo>> directory() override;
    core::asio::awaitable<NetworkSessionGrant> createSession(std::string target) override;
    core::asio::awaitable<std::vector<protocol::RemoteICEServer>> relay(std::string sessionId) override;
    core::asio::awaitable<core::WebSocketRequest> agentSocketRequest() override;

    std::vector<protocol::RemoteICEServer> relays;
    std::vector<std::string> relayRequests;
    // createSession answers these in turn (a grant, or its failure); none left: transport.
    std::deque<std::function<NetworkSessionGrant()>> grants;
    std::vector<std::string> sessionRequests;
    // When set, createSession waits for it before answering.
    std::shared_ptr<core::Promise<std::monostate>> grantGate;
};

// The core's ports: a scripted control client per account (or a failure), scripted peers, a counted indicator
// launch that may register an indicator through `onLaunch`, and the clock's wall time.
class ScriptedAgentPorts final : public NetworkAgentPorts {
public:
    explicit ScriptedAgentPorts(core::Clock& clock) : clock_(clock) {}

    core::asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> control(NetworkAgentAccount account) override;
    core::asio::awaitable<std::shared_ptr<NetworkPeerProtocol>> makePeer(NetworkPeerConfig config,
                                                                          NetworkPeerPorts ports) override;
    core::asio::awaitable<void> launchIndicatorApp() override;
    core::WallPoint now() override { return clock_.wall(); }

    // The peer of a session id (the last made).
    std::shared_ptr<ScriptedPeer> peer(const std::string& sessionId) const;

    bool controlFails = false;
    std::vector<NetworkAgentAccount> controlRequests;
    std::shared_ptr<ScriptedControlClient> client = std::make_shared<ScriptedControlClient>();
    std::vector<std::shared_ptr<ScriptedPeer>> peers;
    std::exception_ptr nextStartFailure;
    std::optional<NetworkPeerEvent> nextStartEvent;
    // Given to every peer made.
    std::function<core::asio::awaitable<NetworkOpenedStream>(NetworkStreamOpen)> openStream;
    int launches = 0;
    std::function<void()> onLaunch;

private:
    core::Clock& clock_;
};

// A local connection that keeps every line written to it; it can be made to fail its writes.
class RecordingConnection final : public NetworkLocalConnection {
public:
    std::uint32_t peerUID() const override { return 1000; }
    bool isClosed() const override { return closed; }
    core::asio::awaitable<std::optional<Bytes>> readChunk() override;
    void pushBack(Bytes data) override;
    core::asio::awaitable<void> write(Bytes data) override;
    core::asio::awaitable<void> finishWriting() override;
    void close() override;

    // Bytes the client sends: the next read takes them.
    void deliver(Bytes data);
    // The client sends no more (a half-close): once what it sent is read, reads end.
    void finishSending();
    // The JSON lines written so far.
    std::vector<nlohmann::json> lines() const;
    std::vector<std::string> events() const;  // their "event" values

    bool closed = false;
    bool sendingFinished = false;
    // The agent finished writing to the client (finishWriting()).
    bool writingFinished = false;
    bool failWrites = false;
    // A client that stopped reading: a write waits until the connection is closed, then fails.
    bool stallWrites = false;
    std::string written;
    Bytes pushedBack;

private:
    // A reader and stalled writers wait here until the connection is closed.
    std::shared_ptr<core::Promise<std::monostate>> reader_;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> stalled_;
};

}  // namespace lumorra::network::testing
