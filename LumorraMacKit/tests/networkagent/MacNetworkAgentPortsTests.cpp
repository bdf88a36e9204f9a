/*
 * Checks what MacNetworkAgentPorts builds for the agent: peers, control clients, the indicator
 * app's launch and the time. The fixture passes in a peer maker, a spawn function, an in-memory
 * keychain and a manual clock, and runs the pool and the blocking work on one io_context. Nothing
 * therefore moves until a test drives that context, through run() or directly. One test leaves the
 * peer maker out to reach the native one.
 */
#include "LumorraMacKit/networkagent/MacNetworkAgentPorts.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraNetwork/cloud/NetworkControlClient.h"
#include "LumorraNetwork/identity/NetworkIdentityError.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraNetwork/peer/NetworkPeer.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using lumorra::testing::TestTask;
using network::NetworkPeerConfig;
using network::NetworkPeerPorts;
using network::NetworkPeerProtocol;

// A peer that only remembers how it was made.
class RecordedPeer final : public NetworkPeerProtocol {
public:
    RecordedPeer(NetworkPeerConfig config, bool relayOnly) : config(std::move(config)), relayOnly(relayOnly) {}
    core::asio::awaitable<void> start() override { co_return; }
    core::asio::awaitable<void> receive(protocol::RemoteSignalMessage) override { co_return; }
    // Without a co_return this is an ordinary function, so the error leaves the call itself and
    // not the await of its result.
    core::asio::awaitable<network::NetworkOpenedStream> openStream(network::NetworkStreamOpen) override {
        throw network::NetworkPeerError::notReady();
    }
    core::asio::awaitable<void> networkChanged() override { co_return; }
    core::asio::awaitable<void> close(std::string) override { co_return; }
    core::asio::awaitable<std::optional<network::NetworkPath>> path() override { co_return std::nullopt; }
    core::asio::awaitable<std::size_t> streamCount() override { co_return 0; }
    core::asio::awaitable<bool> usable() override { co_return true; }

    NetworkPeerConfig config;
    bool relayOnly;
};

class MacNetworkAgentPortsTest : public ::testing::Test {
protected:
    // The options point at the fixture's session and clock and the spawn callback captures the
    // fixture, so the ports must not outlive the test body. Every call gives separate ports over
    // the same identity store.
    MacNetworkAgentPorts makePorts(bool forceRelay) {
        MacNetworkAgentPorts::Options options;
        options.identity = identity;
        options.forceRelay = forceRelay;
        options.makePeer = [](NetworkPeerConfig config, NetworkPeerPorts, bool relayOnly) {
            return std::make_shared<RecordedPeer>(std::move(config), relayOnly);
        };
        options.pool = io.get_executor();
        options.blocking = io.get_executor();
        options.spawn = [this](const std::string& executable, const std::vector<std::string>& arguments) {
            // Recorded before the failure is thrown, so a launch that fails is still seen as
            // attempted.
            spawned.emplace_back(executable, arguments);
            if (spawnFails) throw core::Error("spawn_failed");
        };
        options.session = &session;
        options.clock = &clock;
        return MacNetworkAgentPorts(std::move(options));
    }
    template <class T>
    T run(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        // Until the task ends: a native engine keeps work of its own on the context.
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        if constexpr (!std::is_void_v<T>) {
            return std::move(task.value());
        } else {
            EXPECT_TRUE(task.succeeded());
        }
    }

    // Declared first because the identity store takes its executor, and so destroyed last, after
    // the members that use it.
    boost::asio::io_context io;
    lumorra::testing::ManualClock clock;
    core::HttpClient session{core::HttpClient::Options{}};
    std::shared_ptr<lumorra::testing::MemoryKeychain> keychain = std::make_shared<lumorra::testing::MemoryKeychain>();
    std::shared_ptr<network::NetworkIdentityStore> identity = std::make_shared<network::NetworkIdentityStore>(
        std::make_shared<network::NetworkLoginKeychain>(keychain, "svc"),
        std::make_shared<network::SoftwareNetworkKeyFactory>(), nullptr, io.get_executor());
    std::vector<std::pair<std::string, std::vector<std::string>>> spawned;
    bool spawnFails = false;
};

TEST_F(MacNetworkAgentPortsTest, PeersAreRelayOnlyExactlyWhenTheUserForcesRelay) {
    for (const bool forced : {true, false}) {
        MacNetworkAgentPorts ports = makePorts(forced);
        NetworkPeerConfig config;
        config.sessionId = "s-1";
        // The cast gives null for any other kind of peer, so it also proves that the maker from
        // the options was used.
        const auto peer = std::dynamic_pointer_cast<RecordedPeer>(run(ports.makePeer(config, {})));
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->relayOnly, forced);
        EXPECT_EQ(peer->config.sessionId, "s-1");
    }
}

// Without a maker of the test's own, a session gets a NetworkPeer over a native engine that accepts every
// label, size and queue length.
TEST_F(MacNetworkAgentPortsTest, TheNativeMakerGivesANetworkPeerOverAnUnlimitedEngine) {
    for (const bool forced : {true, false}) {
        const webrtc::DataChannelEngineOptions options = MacNetworkAgentPorts::engineOptions(forced);
        EXPECT_EQ(options.relayOnly, forced);
        EXPECT_TRUE(options.allowsVPNAdapters);
        EXPECT_FALSE(options.allowedChannelLabels);
        EXPECT_FALSE(options.maximumMessageBytes);
        EXPECT_FALSE(options.maximumBufferedBytes);
        EXPECT_EQ(options.diagnosticsDirectory, "LumorraNetwork");
    }
    // makePeer is left unset, which selects the native maker. Spawn and session are not needed to
    // make a peer and stay unset too.
    MacNetworkAgentPorts::Options options;
    options.identity = identity;
    options.pool = io.get_executor();
    options.blocking = io.get_executor();
    options.clock = &clock;
    MacNetworkAgentPorts ports(std::move(options));
    NetworkPeerConfig config;
    config.sessionId = "s-1";
    EXPECT_TRUE(std::dynamic_pointer_cast<network::NetworkPeer>(run(ports.makePeer(config, {}))));
}

TEST_F(MacNetworkAgentPortsTest, EachControlClientIsNewAndSharesTheAccountsSigner) {
    MacNetworkAgentPorts ports = makePorts(false);
    const network::NetworkAgentAccount account{"acct", "dev-1", "https://cloud.example"};
    const auto first = run(ports.control(account));
    const auto second = run(ports.control(account));
    // Two requests for the same account give two objects, so no state of one client carries over
    // to the next; what they share is the signer.
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::dynamic_pointer_cast<network::NetworkControlClient>(first));
    // One key was made for the account, and the second client took it from the store's cache.
    EXPECT_EQ(keychain->calls().size(), 3u);

    // The failing lookup is for another account on purpose. The key of "acct" is already cached,
    // so asking for that one again would not reach the keychain and the planned failure would not
    // show.
    keychain->failNext(lumorra::testing::KeychainOperation::copy, -25293);
    TestTask<std::shared_ptr<network::NetworkControlClientProtocol>> failing(
        io.get_executor(), ports.control({"other", "dev-1", "https://cloud.example"}));
    // A context that ran out of work stays stopped, and run() would then return at once without
    // starting the task; restart() clears that.
    io.restart();
    io.run();
    EXPECT_EQ(lumorra::testing::errorCode(failing.error()), "NetworkIdentityError.keychain");
}

TEST_F(MacNetworkAgentPortsTest, TheIndicatorStartsAsANewMenuBarInstanceAndFailuresAreSwallowed) {
    MacNetworkAgentPorts ports = makePorts(false);
    run(ports.launchIndicatorApp());
    // The second launch throws inside spawn. run() requires its task to succeed, so an error that
    // got out of launchIndicatorApp would fail the test there.
    spawnFails = true;
    run(ports.launchIndicatorApp());
    const std::pair<std::string, std::vector<std::string>> expected{MacAppExecutable::path(), {"--menu-bar-only"}};
    // The same pair twice: the launch that worked and the one that failed asked for the same
    // executable with the same single argument.
    EXPECT_EQ(spawned, (std::vector<std::pair<std::string, std::vector<std::string>>>{expected, expected}));
    clock.setWall(core::WallPoint(std::chrono::seconds(42)));
    EXPECT_EQ(ports.now(), core::WallPoint(std::chrono::seconds(42)));
}

}  // namespace
}  // namespace lumorra::mackit
