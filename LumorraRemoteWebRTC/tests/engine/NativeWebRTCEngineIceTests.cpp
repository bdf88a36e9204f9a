/*
 * Drives the ICE side of NativeWebRTCEngine (replacing servers, following the cellular state,
 * restarting, closing) over a recording peer connection. The work runs on one io_context that
 * moves only while the fixture pumps it, so between two operations the engine stands still and can
 * be read. Each test looks at up to three traces: the engine's private state through the probe,
 * the calls the connection recorded, and the journal file. Most tests call configure() first,
 * since it makes the connection they inspect and sets the generation that later calls must match.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPmp.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "engine/NativePeerDelegate.h"
#include "nat/RemoteNatPmpClient.h"
#include "tests/support/FakeNatPmpGateway.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The strand state these operations change; read between the engine's steps.
class NativeWebRTCEngineIceProbe {
public:
    // Returns a reference into the live engine. A test that compares before and after has to take
    // a copy, as `const auto x = ...` does and `const auto& x` would not.
    static const std::vector<protocol::RemoteICEServer>& servers(const NativeWebRTCEngine& engine) {
        return engine.configuredIceServers_;
    }
    static const std::optional<protocol::RemoteConnectionGeneration>& generation(const NativeWebRTCEngine& engine) {
        return engine.configuredGeneration_;
    }
    // The tokens are only compared with an earlier copy, to see whether an operation replaced
    // them; their values carry no meaning for the tests.
    static const core::Uuid& probeToken(const NativeWebRTCEngine& engine) { return engine.nativePortProbeToken_; }
    static const core::Uuid& diagnosticToken(const NativeWebRTCEngine& engine) { return engine.iceDiagnosticToken_; }
    // Reads through the delegate, so it may be called only between a configure() and the close
    // that drops the delegate.
    static bool relayFlag(const NativeWebRTCEngine& engine) { return engine.delegate_->configuredRelayServers(); }
    // True while either of the two is left, so a false result proves that both were dropped.
    static bool connected(const NativeWebRTCEngine& engine) { return engine.peerConnection_ || engine.delegate_; }
    static bool leased(const NativeWebRTCEngine& engine) { return engine.mediaActivityLease_.has_value(); }
};

namespace {

namespace asio = core::asio;
using Probe = NativeWebRTCEngineIceProbe;
using lumorra::testing::errorCode;
using lumorra::testing::TestTask;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteICEServer;
using rtc::testing::RecordingPeerConnection;
using rtc::testing::RecordingPeerConnectionFactory;
using Fields = std::map<std::string, std::string>;
using Record = std::pair<std::string, Fields>;

// The two must differ: configuring with kSecond is what makes kFirst a stale generation.
const RemoteConnectionGeneration kFirst("generation-1");
const RemoteConnectionGeneration kSecond("generation-2");

// The engine is given the addresses of `clock` and `mediaActivity` and callbacks that capture the
// fixture. The destructor body therefore closes and drops it while all the members still exist.
class NativeWebRTCEngineIceTest : public ::testing::Test {
protected:
    NativeWebRTCEngineIceTest() {
        // Nothing here calls context.run(): the attached clock runs the handlers in
        // runUntilIdle(), so without this step no operation would ever finish.
        clock.attach(context);
        NativeWebRTCEngine::Settings settings;
        // The engine shares this object with the test. Changing it does not reconfigure a
        // connection by itself; the tests follow it with updateNetworkPolicy() or restartIce().
        settings.cellularNetworkState = cellular;
        NativeWebRTCEngine::Environment environment;
        // No NAT-PMP unless a test gives a client over the fake gateway: nothing here may reach a real one.
        environment.portMapperFactory = [this]() -> std::shared_ptr<RemoteNatPmpClient> {
            // Read when the engine asks for a mapper, not when the engine is built, so a test can
            // still set the flag in its body, before it calls configure().
            if (!mapsPorts) return nullptr;
            RemoteNatPmpClient::Collaborators collaborators{
                gateway.exchange(), [](const std::string&) { return std::optional<std::string>("10.0.0.1"); }, {}};
            return std::make_shared<RemoteNatPmpClient>(context.get_executor(), context.get_executor(), clock,
                                                        std::move(collaborators),
                                                        testing::processHome() / "engine-natpmp.log");
        };
        // The same factory is returned each time, so factory->connections() lists the connections
        // of every configure() in the order they were made.
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        environment.clock = &clock;
        environment.log = [](std::string_view) {};
        // Every variable reads as unset, so the settings of the machine that runs the tests cannot
        // change a result.
        environment.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        environment.mediaActivity = &mediaActivity;
        // The random directory gives each test its own journal. records() reads the whole file, so
        // a shared one would mix in the records of other tests.
        engine = std::make_shared<NativeWebRTCEngine>(
            context.get_executor(), settings,
            WebRTCIceDiagnosticJournal(testing::processHome() / ("ice-" + core::Uuid::random().upperText()) /
                                       "ice.jsonl"),
            nullptr, nullptr, environment);
    }
    ~NativeWebRTCEngineIceTest() override {
        // Also runs after a test that closed the engine itself; the second close then finds
        // nothing to end.
        run(engine->close());
        engine.reset();
        for (int round = 0; round < 3; ++round) {  // reports still on their way, as the engine tests do
            factory->drain();
            clock.runUntilIdle();
        }
    }

    // Runs one engine operation to its end on the calling thread. It hands back the exception
    // instead of throwing it, so null means success and errorCode() can name a failure; a value
    // the operation returns is dropped.
    template <class T>
    std::exception_ptr run(asio::awaitable<T> op) {
        TestTask<T> task(context.get_executor(), std::move(op));
        clock.runUntilIdle();
        // The factory keeps its callbacks until drained, and a drained callback may resume the
        // operation, which may then ask the factory for more. Hence the alternation. The limit of
        // eight rounds turns an operation that never completes into a failed expectation instead
        // of a hang.
        for (int round = 0; round < 8 && !task.done(); ++round) {
            factory->drain();
            clock.runUntilIdle();
        }
        EXPECT_TRUE(task.done());
        return task.error();
    }
    std::shared_ptr<RecordingPeerConnection> configure(std::vector<RemoteICEServer> servers,
                                                       const RemoteConnectionGeneration& generation = kFirst) {
        // Each configure() makes a new connection, so the last in the list belongs to this call
        // and its recorded calls start from nothing, even when one test configures several times.
        EXPECT_EQ(run(engine->configure(std::move(servers), generation)), nullptr);
        return factory->connections().back();
    }
    // The records after configuration ("configured" and its "connection" record left out).
    std::vector<Record> records() const {
        std::vector<Record> found;
        // A journal that was never written does not open; the loop then reads no line and the
        // result is empty.
        std::ifstream file(engine->iceDiagnosticJournal().url());
        for (std::string line; std::getline(file, line);) {
            // One JSON object per line. A malformed line or a missing key throws, which fails the
            // test instead of hiding the record.
            const auto entry = nlohmann::json::parse(line);
            Record record{entry.at("record").at("kind"), {}};
            for (const auto& [key, value] : entry.at("record").at("fields").items()) record.second[key] = value;
            // Configuring also writes a record of kind "connection", told apart by its
            // "peerConfigured" field. Other "connection" records, such as the one with
            // "peerClosed", must stay in the result.
            if (record.first == "configured" || record.second.contains("peerConfigured")) continue;
            // The diagnostics loop and the delegate's gathering rounds write these; their own tests cover them.
            if (record.first == "snapshot" || record.first == "iceSummary") continue;
            found.push_back(std::move(record));
        }
        return found;
    }
    static std::vector<std::string> calls(const RecordingPeerConnection& connection, std::string_view name) {
        std::vector<std::string> found;
        // Matches by prefix, so a call recorded together with its arguments is found by its bare
        // name.
        for (const auto& call : connection.calls())
            if (call.starts_with(name)) found.push_back(call);
        return found;
    }
    // A relay server under a REST lease of `scope` that expires `left` from the clock's now.
    RemoteICEServer relay(std::chrono::seconds left, std::string credential) const {
        // The username carries the expiry in seconds: with the clock at 1000 and one hour left it
        // is "4600:alice". It is counted from the manual clock, the one the engine uses, so the
        // lease cannot run out while a test runs.
        const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch() + left);
        return {{"turn:turn.example.net:3478?transport=udp"}, std::to_string(expiry.count()) + ":alice",
                std::move(credential)};
    }

    asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<RecordingPeerConnectionFactory> factory = std::make_shared<RecordingPeerConnectionFactory>();
    std::shared_ptr<RemoteCellularNetworkState> cellular = std::make_shared<RemoteCellularNetworkState>();
    RemoteMediaActivity mediaActivity;
    // Holds on to the clock it is built with, so it has to be declared after it.
    testing::FakeNatPmpGateway gateway{clock};
    bool mapsPorts = false;
    std::shared_ptr<NativeWebRTCEngine> engine;
};

TEST_F(NativeWebRTCEngineIceTest, AStaleGenerationOrNoConnectionIsClosedAndChangesNothing) {
    const std::vector<RemoteICEServer> stun{{{"stun:stun.example.net:3478"}}};
    // Never configured: every operation is closed.
    EXPECT_EQ(errorCode(run(engine->updateIceServers(stun, kFirst))), "remote_transport_closed");
    EXPECT_EQ(errorCode(run(engine->updateNetworkPolicy(kFirst))), "remote_transport_closed");
    EXPECT_EQ(errorCode(run(engine->restartIce())), "remote_transport_closed");

    // Configured twice so that kFirst was valid once and is now out of date, which is a stricter
    // case than a generation the engine has never seen.
    configure({}, kFirst);
    const auto connection = configure({}, kSecond);
    // Makes the relay policy due. Without this an accepted updateNetworkPolicy() would have
    // nothing to change, and the missing setConfiguration below would prove nothing.
    cellular->update(true);
    EXPECT_EQ(errorCode(run(engine->updateIceServers(stun, kFirst))), "remote_transport_closed");
    EXPECT_EQ(errorCode(run(engine->updateNetworkPolicy(kFirst))), "remote_transport_closed");
    EXPECT_TRUE(calls(*connection, "setConfiguration").empty());
    EXPECT_TRUE(Probe::servers(*engine).empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(NativeWebRTCEngineIceTest, ReconfiguresOnlyWhatDiffersAndJournalsIt) {
    struct Case {
        const char* name;
        std::vector<RemoteICEServer> configured;
        std::vector<RemoteICEServer> proposed;
        bool reconfigured;
    };
    const RemoteICEServer stun{{"stun:stun.example.net:3478"}};
    const RemoteICEServer other{{"stun:other.example.net:3478"}};
    const std::vector<Case> cases{
        {"an empty list reconfigures without servers", {stun}, {}, true},
        {"another server replaces the configured one", {stun}, {other}, true},
        {"the same list changes nothing", {stun}, {stun}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto connection = configure(c.configured);
        // The journal grows over all the cases, so each case counts from where the last one ended.
        const auto before = records().size();
        EXPECT_EQ(run(engine->updateIceServers(c.proposed, kFirst)), nullptr);
        EXPECT_EQ(calls(*connection, "setConfiguration").size(), c.reconfigured ? 1u : 0u);
        if (c.reconfigured) {
            EXPECT_EQ(connection->configuration().iceServers, Probe::servers(*engine));
            // The engine keeps the list as the policy returns it, not as it was proposed, so the
            // expectation passes through the same function.
            EXPECT_EQ(Probe::servers(*engine), protocol::RemoteIceServerPolicy::connectionServers(c.proposed));
            ASSERT_EQ(records().size(), before + 1);
            // No description has been made in this test, which is why the record carries
            // "beforeLocalSDP".
            EXPECT_EQ(records().back(),
                      (Record{"connection", {{"iceServersReconfigured", "1"}, {"beforeLocalSDP", "1"}}}));
        } else {
            EXPECT_EQ(records().size(), before);
        }
    }
}

TEST_F(NativeWebRTCEngineIceTest, BeforeAnyDescriptionAStillValidRelayCredentialKeepsThePool) {
    // The two leases name the same server and differ only in username and credential: one ends
    // 3600 seconds from now, the other 7200. As the first still holds, the new one is not applied.
    const auto connection = configure({relay(std::chrono::hours(1), "old")});
    const auto configured = Probe::servers(*engine);
    // Success here does not mean that the servers were applied. A caller sees no error, and only
    // the journal tells that the proposal was passed over.
    EXPECT_EQ(run(engine->updateIceServers({relay(std::chrono::hours(2), "new")}, kFirst)), nullptr);
    EXPECT_TRUE(calls(*connection, "setConfiguration").empty());
    EXPECT_EQ(Probe::servers(*engine), configured);
    EXPECT_EQ(records(), (std::vector<Record>{{"connection", {{"preSDPPoolRetained", "1"}}}}));
}

TEST_F(NativeWebRTCEngineIceTest, WhileFailedTheProposedCredentialsReplaceTheCurrentOnes) {
    const auto connection = configure({relay(std::chrono::hours(1), "old")});
    // The failed state is all that separates this from the case above: the same pair of leases is
    // now applied. The drain delivers the state and the clock lets the engine take it in, so both
    // must come before the update.
    connection->fireIceConnectionState(rtc::RtcIceConnectionState::failed);
    connection->drain();
    clock.runUntilIdle();
    const auto proposed = relay(std::chrono::hours(2), "new");
    EXPECT_EQ(run(engine->updateIceServers({proposed}, kFirst)), nullptr);
    EXPECT_EQ(calls(*connection, "setConfiguration").size(), 1u);
    EXPECT_EQ(Probe::servers(*engine), protocol::RemoteIceServerPolicy::connectionServers({proposed}));
    EXPECT_TRUE(Probe::relayFlag(*engine));
}

TEST_F(NativeWebRTCEngineIceTest, ARefusedConfigurationKeepsTheServersAndTheRelayFlag) {
    const RemoteICEServer stun{{"stun:stun.example.net:3478"}};
    const auto connection = configure({stun});
    // The connection now refuses any new configuration. The old servers and the false relay flag
    // below show that the engine takes over new values only once the connection has accepted them.
    connection->setConfigurationResult(false);
    EXPECT_EQ(errorCode(run(engine->updateIceServers({relay(std::chrono::hours(1), "secret")}, kFirst))),
              "remote_transport_adapter_unavailable");
    EXPECT_EQ(Probe::servers(*engine), protocol::RemoteIceServerPolicy::connectionServers({stun}));
    EXPECT_FALSE(Probe::relayFlag(*engine));
    EXPECT_TRUE(records().empty());
}

TEST_F(NativeWebRTCEngineIceTest, CellularSwitchesToRelayOnceResettingTheProbeAndBackWithout) {
    const auto connection = configure({});
    cellular->update(true);
    // A copy, taken after the cellular change, so the difference seen later comes from
    // updateNetworkPolicy() and not from the change itself.
    const auto probeBefore = Probe::probeToken(*engine);
    EXPECT_EQ(run(engine->updateNetworkPolicy(kFirst)), nullptr);
    EXPECT_EQ(connection->configuration().iceTransportPolicy, WebRTCIceConfiguration::IceTransportPolicy::relay);
    const auto probeRelay = Probe::probeToken(*engine);
    EXPECT_NE(probeRelay, probeBefore);
    // The policy is already relay, so this repeat neither calls the connection nor renews the
    // token. The setConfiguration count runs 1, 1, 2 over the three updates.
    EXPECT_EQ(run(engine->updateNetworkPolicy(kFirst)), nullptr);
    EXPECT_EQ(calls(*connection, "setConfiguration").size(), 1u);
    EXPECT_EQ(Probe::probeToken(*engine), probeRelay);

    cellular->update(false);
    EXPECT_EQ(run(engine->updateNetworkPolicy(kFirst)), nullptr);
    EXPECT_EQ(connection->configuration().iceTransportPolicy, WebRTCIceConfiguration::IceTransportPolicy::all);
    EXPECT_EQ(calls(*connection, "setConfiguration").size(), 2u);
    // Only the move to relay renews the probe token; the way back to all candidates leaves it as
    // it was.
    EXPECT_EQ(Probe::probeToken(*engine), probeRelay);
}

TEST_F(NativeWebRTCEngineIceTest, RestartKeepsTheGenerationWithAFreshDiagnosticToken) {
    const auto connection = configure({});
    const auto token = Probe::diagnosticToken(*engine);
    const auto probe = Probe::probeToken(*engine);
    EXPECT_EQ(run(engine->restartIce()), nullptr);
    EXPECT_EQ(calls(*connection, "restartIce").size(), 1u);
    // The generation survives a restart, so callers that hold kFirst can go on using it, while
    // both tokens are replaced.
    EXPECT_EQ(Probe::generation(*engine), kFirst);
    EXPECT_NE(Probe::diagnosticToken(*engine), token);
    EXPECT_NE(Probe::probeToken(*engine), probe);
    EXPECT_EQ(records(), (std::vector<Record>{{"iceRestart", {}}, {"connection", {{"iceRestart", "1"}}}}));
}

TEST_F(NativeWebRTCEngineIceTest, ARestartTheFrameworkCannotDoIsUnavailableAndJournalsNothing) {
    const auto connection = configure({});
    connection->setRestartIceResult(false);
    EXPECT_EQ(errorCode(run(engine->restartIce())), "remote_transport_adapter_unavailable");
    EXPECT_TRUE(records().empty());

    // A refused transport policy stops the restart before the framework is asked.
    cellular->update(true);
    // The restart applies the transport policy first. Cellular is now on, so relay is due, the
    // connection refuses it, and the restart ends there.
    connection->setConfigurationResult(false);
    EXPECT_EQ(errorCode(run(engine->restartIce())), "remote_transport_adapter_unavailable");
    // The one call is from the first attempt. Both failures give the same error code, so this
    // count is what tells them apart.
    EXPECT_EQ(calls(*connection, "restartIce").size(), 1u);
}

TEST_F(NativeWebRTCEngineIceTest, CloseEndsTheConnectionInOrderWithItsTwoRecords) {
    const auto connection = configure({});
    // Gives close() an open channel to end, so that its effect on channels can be checked too.
    EXPECT_EQ(run(engine->openDataChannel({"control", true, std::nullopt})), nullptr);
    const auto channel = connection->createdChannels().front();
    // Setting up may have written records of its own; only what comes after this point is compared
    // with the two records of the close.
    const auto before = records();
    EXPECT_EQ(run(engine->close()), nullptr);

    EXPECT_EQ(channel->closeCalls(), 1);
    const auto made = connection->calls();
    // Stops the test before `made.size() - 2` could wrap around on a short list.
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[made.size() - 2], "stopRtcEventLog");
    EXPECT_EQ(made.back(), "close");
    const auto after = records();
    EXPECT_EQ(std::vector<Record>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              (std::vector<Record>{{"close", {}}, {"connection", {{"peerClosed", "1"}}}}));
    EXPECT_FALSE(Probe::connected(*engine));
    EXPECT_FALSE(Probe::generation(*engine));
    EXPECT_FALSE(Probe::leased(*engine));
    // kFirst was the generation in use until the close, so this refusal comes from the cleared
    // state and not from a mismatch.
    EXPECT_EQ(errorCode(run(engine->updateNetworkPolicy(kFirst))), "remote_transport_closed");

    // A second close has nothing left to end and writes nothing.
    EXPECT_EQ(run(engine->close()), nullptr);
    EXPECT_EQ(records(), after);
}

TEST_F(NativeWebRTCEngineIceTest, CloseDeletesEveryPortMappingBeforeTheConnectionCloses) {
    // Has to be set before configure(), after which the engine may ask for its mapper.
    mapsPorts = true;
    const auto connection = configure({});
    const std::vector<std::uint16_t> ports{50000, 50001, 50002};
    // Three host candidates that differ only in their port, so each needs a mapping of its own.
    for (const auto port : ports)
        connection->fireIceCandidate(
            {"candidate:1 1 udp 2122260223 10.0.0.5 " + std::to_string(port) + " typ host generation 0", "0", 0});
    connection->drain();
    clock.runUntilIdle();
    ASSERT_EQ(gateway.requests.size(), 2 * ports.size());  // an address and a map request for each port
    ASSERT_EQ(gateway.deletions(), 0u);

    // Each deletion reaches the gateway while the connection is still open.
    std::vector<std::string> callsAtDeletion;
    // Installed only after the mappings exist. It notes the connection's latest call at the moment
    // each deletion arrives, which is how the order between two separate fakes becomes visible.
    gateway.reply = [&](const testing::Bytes& request) -> std::optional<testing::Bytes> {
        if (testing::FakeNatPmpGateway::isDeletion(request)) callsAtDeletion.push_back(connection->calls().back());
        return std::nullopt;
    };
    EXPECT_EQ(run(engine->close()), nullptr);
    std::vector<testing::Bytes> deleted;
    for (const auto& request : gateway.requests)
        if (testing::FakeNatPmpGateway::isDeletion(request.bytes)) deleted.push_back(request.bytes);
    std::vector<testing::Bytes> expected;
    // A NAT-PMP deletion is a map request with a lifetime of zero. The whole lists are compared,
    // so the deletions must also come in the order of the ports.
    for (const auto port : ports) expected.push_back(protocol::RemoteNatPmp::mapRequest(port, 0, gateway.externalPort));
    EXPECT_EQ(deleted, expected);
    // Makes sure the loop below has something to check; over an empty list it would pass without
    // proving anything.
    ASSERT_EQ(callsAtDeletion.size(), ports.size());
    for (const auto& last : callsAtDeletion) EXPECT_NE(last, "close");
    EXPECT_EQ(connection->calls().back(), "close");
}

TEST_F(NativeWebRTCEngineIceTest, CloseOfANeverConfiguredEngineWritesNoRecord) {
    EXPECT_EQ(run(engine->close()), nullptr);
    // The journal file comes into being with its first record, so its absence shows that nothing
    // at all was written.
    EXPECT_FALSE(std::filesystem::exists(engine->iceDiagnosticJournal().url()));
}

TEST_F(NativeWebRTCEngineIceTest, AHostPeerConnectsOffersAndClosesOverTheEngine) {
    // Declared outside the inner scope because the peer's handler writes to it by reference and
    // must never outlive it.
    std::vector<protocol::RemoteTransportEvent> events;
    const lumorra::testing::TemporaryHome home;
    const WebRTCDiag trace(lumorra::testing::pathsIn(home), clock);
    {
        auto peer = std::make_shared<WebRTCPeer>(
            context.get_executor(), engine, [&](protocol::RemoteTransportEvent event) { events.push_back(std::move(event)); },
            trace, clock);
        const protocol::RemoteTransportConfiguration configuration{.sessionId = "session",
                                                                   .role = protocol::RemoteRole::host(),
                                                                   .generation = kFirst,
                                                                   .iceServers = {},
                                                                   .opensFileChannel = false,
                                                                   .sendsMedia = false};
        EXPECT_EQ(run(peer->connect(configuration)), nullptr);
        // Checked with an assertion because front() on an empty list is undefined.
        ASSERT_EQ(factory->connections().size(), 1u);
        const auto connection = factory->connections().front();
        // The host role makes the offer as part of connect(), without the test asking for it.
        EXPECT_EQ(calls(*connection, "createOffer").size(), 1u);
        EXPECT_FALSE(connection->createdChannels().empty());
        EXPECT_FALSE(events.empty());
        EXPECT_EQ(run(peer->close()), nullptr);
        EXPECT_EQ(connection->calls().back(), "close");
    }
    // Checked after the peer is gone: closing the peer also emptied the engine, although the
    // fixture still owns it.
    EXPECT_FALSE(Probe::connected(*engine));
}

}  // namespace
}  // namespace lumorra::webrtc
