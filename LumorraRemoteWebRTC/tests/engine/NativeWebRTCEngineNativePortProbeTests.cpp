#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The probe's state, read on the test's thread between the engine's steps.
class NativeWebRTCEnginePortProbeAccess {
public:
    static void reset(NativeWebRTCEngine& engine) { engine.resetNativePortProbe(); }
    static const core::TaskGroup* task(const NativeWebRTCEngine& engine) { return engine.nativePortProbeTask_.get(); }
    static std::size_t pending(const NativeWebRTCEngine& engine) { return engine.nativePortProbe_.pending().size(); }
};

namespace {

namespace asio = core::asio;
using Access = NativeWebRTCEnginePortProbeAccess;
using lumorra::testing::TestTask;
using protocol::RemoteConnectionGeneration;
using rtc::testing::RecordingPeerConnection;
using namespace std::chrono_literals;

// Two ports of one local socket behind one public address: the probe predicts further ports.
protocol::RemoteICECandidate srflx(int port) {
    return {"candidate:xyz 1 udp 1677729535 203.0.113.7 " + std::to_string(port) +
                " typ srflx raddr 192.168.1.20 rport 55000 generation 0",
            "0", 0};
}
const protocol::RemoteICECandidate kHost{"candidate:h 1 udp 2122260223 192.168.1.20 55000 typ host generation 0", "0", 0};

// A remote description whose ICE credentials are `ufrag`.
protocol::RemoteSessionDescription answer(const std::string& ufrag) {
    return {protocol::RemoteSDPType::answer(),
            "v=0\r\ns=-\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:" + ufrag +
                "\r\na=ice-pwd:0123456789abcdef0123456789\r\n"};
}

class NativeWebRTCEnginePortProbeTest : public ::testing::Test {
protected:
    NativeWebRTCEnginePortProbeTest() {
        clock.attach(context);
        std::filesystem::remove_all(journalPath.parent_path());
        NativeWebRTCEngine::Settings settings;
        settings.cellularNetworkState = cellular;
        NativeWebRTCEngine::Environment environment;
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        environment.clock = &clock;
        environment.log = [](std::string_view) {};
        environment.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        environment.mediaActivity = &mediaActivity;
        engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), std::move(settings),
                                                      WebRTCIceDiagnosticJournal(journalPath), nullptr, nullptr,
                                                      environment);
        configure();
    }
    ~NativeWebRTCEnginePortProbeTest() override {
        run(engine->close());
        engine.reset();
    }

    template <class T>
    std::exception_ptr run(asio::awaitable<T> op) {
        TestTask<T> task(context.get_executor(), std::move(op));
        for (int round = 0; round < 8 && !task.done(); ++round) drain();
        EXPECT_TRUE(task.done());
        return task.error();
    }
    // A fresh connection of a fresh generation: a new probe round.
    void configure() {
        ++configurations;
        EXPECT_EQ(run(engine->configure({}, RemoteConnectionGeneration("generation-" + std::to_string(configurations)))),
                  nullptr);
        connection = factory->connections().back();
    }
    void add(const protocol::RemoteICECandidate& candidate) {
        EXPECT_EQ(run(engine->addRemoteCandidate(candidate)), nullptr);
    }
    void drain() {
        for (const auto& made : factory->connections()) made->drain();
        clock.runUntilIdle();
    }
    void advance(core::Duration d) {
        clock.advance(d);
        drain();
    }
    // Runs the probe timeline to its end: the start wait, then one spacing per submission.
    void runOut() {
        advance(1s);
        for (int i = 0; i < 40; ++i) advance(100ms);
    }

    // The predictions handed to the current connection (remote candidates of the test left out).
    std::vector<std::string> submitted() const {
        std::vector<std::string> found;
        for (const auto& call : connection->calls())
            if (call.starts_with("addIceCandidate") && call.find("candidate:lumorraprobe") != std::string::npos)
                found.push_back(call);
        return found;
    }
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> found;
        const auto bytes = lumorra::testing::contentOf(journalPath);
        if (!bytes) return found;
        std::istringstream in(std::string(bytes->begin(), bytes->end()));
        for (std::string line; std::getline(in, line);) {
            auto json = nlohmann::json::parse(line, nullptr, false);
            if (!json.is_discarded() && json["record"].value("kind", "") == "nativePortProbe")
                found.push_back(json["record"]["fields"]);
        }
        return found;
    }
    static std::string field(const nlohmann::json& fields, const char* name) { return fields.value(name, "?"); }

    core::asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<RemoteCellularNetworkState> cellular = std::make_shared<RemoteCellularNetworkState>();
    std::shared_ptr<rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<rtc::testing::RecordingPeerConnectionFactory>();
    RemoteMediaActivity mediaActivity;
    const std::filesystem::path journalPath = testing::processHome() / "probe-journal" / "ice.jsonl";
    std::shared_ptr<NativeWebRTCEngine> engine;
    std::shared_ptr<RecordingPeerConnection> connection;
    int configurations = 0;
};

TEST_F(NativeWebRTCEnginePortProbeTest, SubmitsEveryPredictionAfterTheStartWaitAndJournalsItsIndex) {
    add(srflx(40001));
    add(srflx(40003));
    const std::size_t predictions = Access::pending(*engine);
    ASSERT_GT(predictions, 1u);
    ASSERT_NE(Access::task(*engine), nullptr);

    advance(999ms);
    EXPECT_TRUE(submitted().empty());
    advance(1ms);
    EXPECT_EQ(submitted().size(), 1u);
    advance(99ms);
    EXPECT_EQ(submitted().size(), 1u);
    advance(1ms);
    EXPECT_EQ(submitted().size(), 2u);

    runOut();
    EXPECT_EQ(submitted().size(), predictions);
    const auto journal = records();
    ASSERT_EQ(journal.size(), predictions);
    for (std::size_t i = 0; i < journal.size(); ++i) {
        EXPECT_EQ(field(journal[i], "index"), std::to_string(i + 1));
        EXPECT_EQ(field(journal[i], "admitted"), "true");
        EXPECT_EQ(field(journal[i], "direction"), "nativePortHypothesis");
    }
    // The finished task cleared itself: a later prediction starts a new one.
    EXPECT_EQ(Access::task(*engine), nullptr);
    add(srflx(40100));
    add(srflx(40102));
    EXPECT_NE(Access::task(*engine), nullptr);
}

TEST_F(NativeWebRTCEnginePortProbeTest, ARejectedPredictionIsJournalledFalseAndTheNextStillGoes) {
    add(srflx(40001));
    add(srflx(40003));
    connection->setRejectedCandidates({"candidate:lumorraprobe1 1 udp 100000000 203.0.113.7 40005 typ srflx raddr "
                                       "192.168.1.20 rport 55000 generation 0"});
    advance(1s);
    advance(100ms);
    const auto journal = records();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(field(journal[0], "admitted"), "false");
    EXPECT_EQ(field(journal[0], "index"), "1");
    EXPECT_EQ(field(journal[1], "admitted"), "true");
    EXPECT_EQ(field(journal[1], "index"), "2");
}

TEST_F(NativeWebRTCEnginePortProbeTest, AcceptedRemoteCandidatesStartOneTaskPerRound) {
    add(kHost);  // accepted, but no prediction: no task
    EXPECT_EQ(Access::pending(*engine), 0u);
    EXPECT_EQ(Access::task(*engine), nullptr);

    add(srflx(40001));
    add(srflx(40003));
    const auto* first = Access::task(*engine);
    ASSERT_NE(first, nullptr);
    const std::size_t before = Access::pending(*engine);
    add(srflx(40050));  // while it runs: no second task, its predictions join the running one
    EXPECT_EQ(Access::task(*engine), first);
    EXPECT_GT(Access::pending(*engine), before);

    // New remote credentials end the round: the old task stops without a further record.
    EXPECT_EQ(run(engine->setRemoteDescription(answer("first"))), nullptr);
    add(srflx(40001));
    add(srflx(40003));
    ASSERT_NE(Access::task(*engine), nullptr);
    advance(1s);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(run(engine->setRemoteDescription(answer("second"))), nullptr);
    EXPECT_EQ(Access::task(*engine), nullptr);
    runOut();
    EXPECT_EQ(submitted().size(), 1u);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(NativeWebRTCEnginePortProbeTest, OnlyACandidateTheFrameworkTookInTheCurrentRoundIsObserved) {
    // Refused by the framework: not observed.
    connection->setAddCandidateError("candidate refused");
    for (int port : {40001, 40003}) EXPECT_NE(run(engine->addRemoteCandidate(srflx(port))), nullptr);
    EXPECT_EQ(Access::pending(*engine), 0u);
    EXPECT_EQ(Access::task(*engine), nullptr);
    connection->setAddCandidateError(std::nullopt);

    // Taken only after new credentials ended the round it arrived in: no round observes it, so the next
    // candidate alone yields no prediction.
    connection->holdReports(true);
    TestTask<void> late(context.get_executor(), engine->addRemoteCandidate(srflx(40003)));
    drain();
    TestTask<void> described(context.get_executor(), engine->setRemoteDescription(answer("fresh")));
    drain();
    connection->holdReports(false);
    for (int round = 0; round < 8 && !(late.done() && described.done()); ++round) drain();
    ASSERT_TRUE(late.succeeded());
    ASSERT_TRUE(described.succeeded());
    add(srflx(40001));
    EXPECT_EQ(Access::pending(*engine), 0u);
    EXPECT_EQ(Access::task(*engine), nullptr);
}

TEST_F(NativeWebRTCEnginePortProbeTest, NothingIsSubmittedOnceProbingIsNotWorthwhile) {
    using Pair = std::pair<const char*, const char*>;  // local and remote candidate types
    struct Case {
        const char* name;
        bool cellularBeforeStart = false;
        bool cellularAfterStart = false;
        std::optional<rtc::RtcIceConnectionState> ice = std::nullopt;
        std::optional<rtc::RtcPeerConnectionState> state = std::nullopt;
        std::optional<Pair> pathBeforeStart = std::nullopt;
        std::optional<Pair> pathAfterStart = std::nullopt;
        bool submits = false;
    };
    const Case cases[] = {
        {.name = "cellular", .cellularBeforeStart = true},
        {.name = "cellular after the start", .cellularAfterStart = true},
        {.name = "ice failed", .ice = rtc::RtcIceConnectionState::failed},
        {.name = "ice disconnected", .ice = rtc::RtcIceConnectionState::disconnected},
        {.name = "connection closed", .state = rtc::RtcPeerConnectionState::closed},
        {.name = "lan path", .pathBeforeStart = Pair{"host", "host"}},
        {.name = "p2p path", .pathBeforeStart = Pair{"srflx", "host"}},
        {.name = "lan path after the start", .pathAfterStart = Pair{"host", "host"}},
        {.name = "p2p path after the start", .pathAfterStart = Pair{"prflx", "srflx"}},
        // A relayed path is no direct one: guessed ports may still find one.
        {.name = "relay path", .pathBeforeStart = Pair{"relay", "srflx"}, .submits = true},
        {.name = "ice connected", .ice = rtc::RtcIceConnectionState::connected, .submits = true},
    };
    const auto select = [&](const Pair& types) {
        connection->fireSelectedCandidatePair(
            {{"192.0.2.10", 50000, types.first, "udp"}, {"203.0.113.7", 50002, types.second, "udp"}});
        drain();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure();
        cellular->update(c.cellularBeforeStart);
        if (c.pathBeforeStart) select(*c.pathBeforeStart);
        add(srflx(40001));
        add(srflx(40003));
        EXPECT_EQ(Access::task(*engine) != nullptr,
                  c.submits || (!c.cellularBeforeStart && !c.pathBeforeStart.has_value()));
        if (c.cellularAfterStart) cellular->update(true);
        if (c.pathAfterStart) select(*c.pathAfterStart);
        if (c.ice) connection->fireIceConnectionState(*c.ice);
        if (c.state) connection->fireConnectionState(*c.state);
        drain();
        runOut();
        EXPECT_EQ(submitted().empty(), !c.submits);
        EXPECT_EQ(records().empty(), !c.submits);
        EXPECT_EQ(Access::task(*engine), nullptr);
        cellular->update(false);
        std::filesystem::remove(journalPath);
    }
}

}  // namespace
}  // namespace lumorra::webrtc
