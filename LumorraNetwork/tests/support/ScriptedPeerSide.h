#pragma once

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraNetwork/identity/NetworkSigner.h"
#include "LumorraNetwork/peer/NetworkPeer.h"
#include "LumorraRemoteWebRTC/testing/datachannel/ScriptedDataChannelEngine.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network::testing {

using Bytes = std::vector<std::uint8_t>;
using lumorra::testing::TestTask;

std::shared_ptr<const NetworkSigner> makeSigner();
// A description whose fingerprint line names the certificate.
std::string sdpFor(const Bytes& certificate);

// One context and one manual clock for every peer of a test; the test thread drives both.
struct PeerWorld {
    PeerWorld() { clock.attach(io); }

    template <class T>
    TestTask<T> start(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        clock.runUntilIdle();
        return task;
    }
    // Runs the operation to its end (the test fails when it waits) and gives its value or error.
    template <class T>
    T run(core::asio::awaitable<T> op) {
        TestTask<T> task = start(std::move(op));
        EXPECT_TRUE(task.done()) << "the operation waits";
        if constexpr (std::is_void_v<T>) {
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
};

// A NetworkPeer over a ScriptedDataChannelEngine, with the remote device's key and a record of what the peer
// sent and reported. Its engine's descriptions name `ownCertificate`, and the engine reports `peerCertificate`
// as the remote DTLS certificate.
class ScriptedPeerSide {
public:
    struct Options {
        NetworkPeerTiming timing = {};
        bool relayFirst = false;
        std::vector<protocol::RemoteICEServer> iceServers = {};
        std::string sessionId = "session-1";
        std::shared_ptr<const NetworkSigner> local = nullptr;   // made when null
        std::shared_ptr<const NetworkSigner> remote = nullptr;  // made when null
        std::optional<std::string> peerKeyId = std::nullopt;     // the remote key's id when none
    };

    ScriptedPeerSide(PeerWorld& world, NetworkRole role, Options options);
    ScriptedPeerSide(PeerWorld& world, NetworkRole role) : ScriptedPeerSide(world, role, Options{}) {}
    // Closes the peer and stops the pumps, so that nothing the test left waiting keeps itself alive.
    ~ScriptedPeerSide();
    ScriptedPeerSide(const ScriptedPeerSide&) = delete;
    ScriptedPeerSide& operator=(const ScriptedPeerSide&) = delete;

    // From now on every signal goes to `other`'s peer, one at a time in the order sent; `other`'s engine
    // reports this side's certificate and this one `other`'s.
    void wireTo(ScriptedPeerSide& other);

    // The remote side's messages as the remote device would send them.
    protocol::RemoteSignalMessage remoteIdentity() const;
    protocol::RemoteSignalMessage remoteIdentity(const std::string& fingerprint, const std::string& sessionId,
                                                 NetworkRole signedRole) const;
    protocol::RemoteSignalMessage remoteDescription(const std::string& type, const std::string& sdp) const;
    protocol::RemoteSignalMessage remoteDescription(const std::string& type) const;

    void receive(protocol::RemoteSignalMessage message);
    void emit(webrtc::DataChannelEngineEvent event);
    void emitState(webrtc::DataChannelPeerState state);
    void emitOpened(const std::string& label);
    void emitClosed(const std::string& label);
    void emitPair(const std::string& localType, const std::string& remoteType, const std::string& localAddress,
                  const std::string& remoteAddress);
    void emitMessage(const std::string& label, Bytes data);
    // Started and negotiated (the remote identity and description received), connected, control channel open
    // and a lan pair: `ready`.
    void becomeReady();
    void negotiate();

    // "identity", "description(offer)", "candidate(<line>)", "close(<reason>)", "restartRequest(<reason>)".
    std::vector<std::string> signalTexts() const;
    // "ready(lan)", "pathChanged(direct)", "incoming", "closed(<reason>)", "relayGranted".
    std::vector<std::string> eventTexts() const;
    std::vector<std::string> engineCalls(const std::string& prefix) const;
    NetworkPeer::Phase phase();
    std::size_t streamCount();

    PeerWorld& world;
    const NetworkRole role;
    Options options;
    Bytes ownCertificate;
    Bytes peerCertificate;
    std::shared_ptr<webrtc::testing::ScriptedDataChannelEngine> engine;
    std::vector<protocol::RemoteSignalMessage> signals;
    std::vector<NetworkPeerEvent> events;
    // Answers of requestRelay: a failure, or these servers.
    int relayRequests = 0;
    bool relayFails = false;
    std::vector<protocol::RemoteICEServer> relays;
    std::shared_ptr<NetworkPeer> peer;

    // What the peer's signal port reaches.
    struct Link;

private:
    std::shared_ptr<Link> link_;
    std::shared_ptr<core::TaskGroup> pumps_;
};

}  // namespace lumorra::network::testing
