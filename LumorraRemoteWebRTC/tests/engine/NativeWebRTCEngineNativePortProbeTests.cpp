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

// What the engine's candidate and configuration steps do to the probe; on the test's thread, between
// the engine's steps.
class NativeWebRTCEnginePortProbeAccess {
public:
    static void connect(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection) {
        engine.peerConnection_ = std::move(connection);
        engine.configuredGeneration_ = protocol::RemoteConnectionGeneration("generation-1");
    }
    // An accepted remote candidate: observed, then a task started when one is due.
    static void accept(NativeWebRTCEngine& engine, const protocol::RemoteICECandidate& candidate) {
        engine.nativePortProbe_.observe(candidate);
        engine.startNativePortProbe();
    }
    static void reset(NativeWebRTCEngine& engine) { engine.resetNativePortProbe(); }
    static const core::TaskGroup* task(const NativeWebRTCEngine& engine) { return engine.nativePortProbeTask_.get(); }
    static std::size_t pending(const NativeWebRTCEngine& engine) { return engine.nativePortProbe_.pending().size(); }
};

namespace {

using Access = NativeWebRTCEnginePortProbeAccess;
using namespace std::chrono_literals;

// Two ports of one local socket behind one public address: the probe predicts further ports.
protocol::RemoteICECandidate srflx(int port) {
    return {"candidate:xyz 1 udp 1677729535 203.0.113.7 " + std::to_string(port) +
                " typ srflx raddr 192.168.1.20 rport 55000 generation 0",
            "0", 0};
}
const protocol::RemoteICECandidate kHost{"candidate:h 1 udp 2122260223 192.168.1.20 55000 typ host generation 0", "0", 0};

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
        engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), std::move(settings),
                                                      WebRTCIceDiagnosticJournal(journalPath), nullptr, nullptr,
                                                      environment);
        connection = std::static_pointer_cast<rtc::testing::RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        Access::connect(*engine, connection);
    }
    ~NativeWebRTCEnginePortProbeTest() override {
        Access::reset(*engine);
        drain();
    }

    void drain() {
        connection->drain();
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

    std::vector<std::string> submitted() const {
        std::vector<std::string> found;
        for (const auto& call : connection->calls())
            if (call.starts_with("addIceCandidate")) found.push_back(call);
        return found;
    }
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> found;
        const auto bytes = lumorra::testing::contentOf(journalPath);
        if (!bytes) return found;
        std::istringstream in(std::string(bytes->begin(), bytes->end()));
        for (std::string line; std::getline(in, line);) {
            auto json = nlohmann::json::parse(line, nullptr, false);
            if (!json.is_discarded() && json.dump().find("nativePortProbe") != std::string::npos) found.push_back(json);
        }
        return found;
    }
    static std::string field(const nlohmann::json& record, const char* name) {
        const auto text = record.dump();
        const std::string key = std::string("\"") + name + "\":\"";
        const auto at = text.find(key);
        if (at == std::string::npos) return "?";
        const auto start = at + key.size();
        return text.substr(start, text.find('"', start) - start);
    }

    core::asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<RemoteCellularNetworkState> cellular = std::make_shared<RemoteCellularNetworkState>();
    std::shared_ptr<rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<rtc::testing::RecordingPeerConnectionFactory>();
    const std::filesystem::path journalPath = testing::processHome() / "probe-journal" / "ice.jsonl";
    std::shared_ptr<NativeWebRTCEngine> engine;
    std::shared_ptr<rtc::testing::RecordingPeerConnection> connection;
};

TEST_F(NativeWebRTCEnginePortProbeTest, SubmitsEveryPredictionAfterTheStartWaitAndJournalsItsIndex) {
    Access::accept(*engine, srflx(40001));
    Access::accept(*engine, srflx(40003));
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
    // The finished task cleared itself: a later prediction may start a new one.
    EXPECT_EQ(Access::task(*engine), nullptr);
}

TEST_F(NativeWebRTCEnginePortProbeTest, ARejectedPredictionIsJournalledFalseAndTheNextStillGoes) {
    Access::accept(*engine, srflx(40001));
    Access::accept(*engine, srflx(40003));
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

TEST_F(NativeWebRTCEnginePortProbeTest, OneTaskPerRound) {
    Access::accept(*engine, kHost);  // no prediction: no task
    EXPECT_EQ(Access::task(*engine), nullptr);

    Access::accept(*engine, srflx(40001));
    Access::accept(*engine, srflx(40003));
    const auto* first = Access::task(*engine);
    ASSERT_NE(first, nullptr);
    Access::accept(*engine, srflx(40050));  // while it runs: its predictions join the running task
    EXPECT_EQ(Access::task(*engine), first);

    // New remote credentials end the round: the old task stops without a further record.
    advance(1s);
    ASSERT_EQ(records().size(), 1u);
    Access::reset(*engine);
    EXPECT_EQ(Access::task(*engine), nullptr);
    runOut();
    EXPECT_EQ(submitted().size(), 1u);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(NativeWebRTCEnginePortProbeTest, NothingIsSubmittedOnceProbingIsNotWorthwhile) {
    struct Case {
        const char* name;
        bool cellularBeforeStart;
        std::optional<rtc::RtcIceConnectionState> ice;
        std::optional<rtc::RtcPeerConnectionState> state;
    };
    const Case cases[] = {
        {"cellular", true, std::nullopt, std::nullopt},
        {"cellular after the start", false, std::nullopt, std::nullopt},
        {"ice failed", false, rtc::RtcIceConnectionState::failed, std::nullopt},
        {"ice disconnected", false, rtc::RtcIceConnectionState::disconnected, std::nullopt},
        {"connection closed", false, std::nullopt, rtc::RtcPeerConnectionState::closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Access::reset(*engine);
        drain();
        connection = std::static_pointer_cast<rtc::testing::RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        Access::connect(*engine, connection);
        cellular->update(c.cellularBeforeStart);
        Access::accept(*engine, srflx(40001));
        Access::accept(*engine, srflx(40003));
        EXPECT_EQ(Access::task(*engine) != nullptr, !c.cellularBeforeStart);
        if (!c.cellularBeforeStart && !c.ice && !c.state) cellular->update(true);
        if (c.ice) connection->fireIceConnectionState(*c.ice);
        if (c.state) connection->fireConnectionState(*c.state);
        drain();
        runOut();
        EXPECT_TRUE(submitted().empty());
        EXPECT_EQ(Access::task(*engine), nullptr);
        cellular->update(false);
    }
}

}  // namespace
}  // namespace lumorra::webrtc
