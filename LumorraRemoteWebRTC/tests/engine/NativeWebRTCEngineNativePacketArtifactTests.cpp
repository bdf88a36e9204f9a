#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The engine's artifact state, read and driven from the test's thread between the engine's steps.
class NativeWebRTCEnginePacketArtifactProbe {
public:
    static std::optional<NativeWebRTCEngine::NativeLogArtifact> artifact(const NativeWebRTCEngine& engine) {
        return engine.nativeLogArtifact_;
    }
    static bool hasDeadline(const NativeWebRTCEngine& engine) { return engine.nativeLogDeadline_ != nullptr; }
    static void finish(NativeWebRTCEngine& engine) { engine.finishNativePacketArtifact(); }
};

namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using Probe = NativeWebRTCEnginePacketArtifactProbe;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

const char* const kGeneration = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const char* const kSecondGeneration = "0b7c1f2e-3d4a-4b5c-8d9e-0f1a2b3c4d5e";

// One legacy event: time in µs (field 1) and type (field 2: 1 log start, 2 log end), framed as an
// EventStream entry (field 1, length-delimited).
Bytes streamEvent(std::uint8_t micros, std::uint8_t type) { return {0x0A, 0x04, 0x08, micros, 0x10, type}; }

Bytes wholeLog() {
    Bytes log = streamEvent(10, 1);
    const Bytes end = streamEvent(70, 2);
    log.insert(log.end(), end.begin(), end.end());
    return log;
}

class NativeWebRTCEnginePacketArtifactTest : public ::testing::Test {
protected:
    NativeWebRTCEnginePacketArtifactTest() {
        clock.attach(context);
        std::filesystem::remove_all(journalPath.parent_path());
        factory->setRtcEventLogStarts(true);
        engine = make();
    }
    ~NativeWebRTCEnginePacketArtifactTest() override {
        // The ICE diagnostics may still wait for a report of the double's callback thread: close, then
        // let every report arrive, or the suspended waits outlive the test with the engine they hold.
        std::optional<lumorra::testing::TestTask<>> closing;
        if (engine) closing.emplace(context.get_executor(), engine->close());
        for (int round = 0; round < 3; ++round) {
            for (const auto& connection : factory->connections()) connection->drain();
            clock.runUntilIdle();
        }
        if (closing) lumorra::testing::runUntil(context, [&] { return closing->done(); });
    }

    std::shared_ptr<NativeWebRTCEngine> make() {
        NativeWebRTCEngine::Environment environment;
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        environment.clock = &clock;
        environment.log = [](std::string_view) {};
        environment.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        environment.mediaActivity = &mediaActivity;
        return std::make_shared<NativeWebRTCEngine>(context.get_executor(), NativeWebRTCEngine::Settings{},
                                                    WebRTCIceDiagnosticJournal(journalPath), nullptr, nullptr,
                                                    environment);
    }

    void configure(const char* generation = kGeneration) {
        lumorra::testing::TestTask<> task(context.get_executor(),
                                          engine->configure({}, protocol::RemoteConnectionGeneration(generation)));
        // A reconfiguration's end can wait on the recording connection's callback thread.
        lumorra::testing::runUntil(context, [&] { return task.done(); });
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    }

    void finish() {
        Probe::finish(*engine);
        clock.runUntilIdle();
    }

    void advance(core::Duration duration) {
        clock.advance(duration);
        clock.runUntilIdle();
    }

    std::filesystem::path directory() const { return journalPath.parent_path() / "path-traces"; }

    // The chunks of every trace made with `parent` as parent epoch, by epoch, each in index order.
    std::map<std::string, std::vector<RemotePathChunk>> childTraces(const std::string& parent) const {
        std::map<std::string, std::vector<RemotePathChunk>> found;
        if (!std::filesystem::exists(directory())) return found;
        for (const std::string& name : lumorra::testing::namesIn(directory())) {
            if (!name.ends_with(".json")) continue;
            const auto bytes = lumorra::testing::contentOf(directory() / name);
            auto chunk = RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes));
            if (chunk.parentEpoch == parent) found[chunk.epoch].push_back(std::move(chunk));
        }
        for (auto& [epoch, chunks] : found)
            std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        return found;
    }

    static Strings stagesOf(const std::vector<RemotePathChunk>& chunks) {
        Strings stages;
        for (const auto& chunk : chunks)
            for (const auto& event : chunk.events) stages.push_back(event.stage);
        return stages;
    }

    std::size_t stopCalls() const {
        std::size_t count = 0;
        for (const auto& connection : factory->connections())
            for (const auto& call : connection->calls()) count += call == "stopRtcEventLog";
        return count;
    }

    asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<rtc::testing::RecordingPeerConnectionFactory>();
    RemoteMediaActivity mediaActivity;
    std::filesystem::path journalPath =
        testing::processHome() / ("artifact-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) /
        "ice.jsonl";
    std::shared_ptr<NativeWebRTCEngine> engine;
};

TEST_F(NativeWebRTCEnginePacketArtifactTest, FinishingTwiceExportsTheLogOnceIntoAChildTraceAndRemovesTheFile) {
    struct Case {
        const char* name;
        Bytes content;  // what the framework left in the file
        Strings stages;
    };
    Bytes truncated = wholeLog();
    truncated.resize(truncated.size() - 3);
    const Case cases[] = {
        {"whole log", wholeLog(), {"begin", "nativeLogStart", "nativeLogEnd"}},
        {"truncated log", truncated, {"begin", "nativeLogStart", "nativeLogFailure"}},
        {"empty log", {}, {"begin", "nativeLogFailure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(directory());
        const auto before = stopCalls();
        configure();
        const auto artifact = Probe::artifact(*engine);
        ASSERT_TRUE(artifact);
        std::ofstream(artifact->url, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));

        finish();
        finish();  // finds neither a record nor a deadline

        EXPECT_FALSE(Probe::artifact(*engine));
        EXPECT_FALSE(Probe::hasDeadline(*engine));
        EXPECT_EQ(stopCalls() - before, 1u);
        EXPECT_FALSE(std::filesystem::exists(artifact->url));
        const auto traces = childTraces(artifact->parent);
        ASSERT_EQ(traces.size(), 1u);
        const auto& chunks = traces.begin()->second;
        EXPECT_EQ(stagesOf(chunks), c.stages);
        EXPECT_TRUE(chunks.back().terminal);
        for (const auto& chunk : chunks) {
            EXPECT_EQ(chunk.sessionID, kGeneration);
            EXPECT_EQ(chunk.role, "controller");
            EXPECT_TRUE(chunk.packetEventsAvailable);
        }
        if (c.stages.back() == "nativeLogFailure") {
            EXPECT_EQ(chunks.back().events.back().values, (std::map<std::string, double>{{"result", 1}}));
        }
    }
}

TEST_F(NativeWebRTCEnginePacketArtifactTest, WithoutAStartedLogFinishingDoesNothing) {
    struct Case {
        const char* name;
        bool configured;
    };
    const Case cases[] = {{"never configured", false}, {"the framework refused the log", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory->setRtcEventLogStarts(false);
        engine = make();
        if (c.configured) configure();
        ASSERT_FALSE(Probe::artifact(*engine));

        finish();

        EXPECT_EQ(stopCalls(), 0u);
        if (!std::filesystem::exists(directory())) continue;
        for (const std::string& name : lumorra::testing::namesIn(directory())) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
            const auto bytes = lumorra::testing::contentOf(directory() / name);
            EXPECT_FALSE(RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)).parentEpoch) << name;
        }
    }
}

TEST_F(NativeWebRTCEnginePacketArtifactTest, TheDeadlineExportsOnceAfter180Seconds) {
    configure();
    const auto artifact = Probe::artifact(*engine);
    ASSERT_TRUE(artifact);

    advance(NativeWebRTCEngine::kNativeLogDuration - 1s);
    EXPECT_TRUE(Probe::artifact(*engine));
    EXPECT_TRUE(childTraces(artifact->parent).empty());
    EXPECT_TRUE(std::filesystem::exists(artifact->url));

    advance(1s);
    EXPECT_FALSE(Probe::artifact(*engine));
    EXPECT_FALSE(Probe::hasDeadline(*engine));
    EXPECT_EQ(childTraces(artifact->parent).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(artifact->url));

    advance(NativeWebRTCEngine::kNativeLogDuration);
    EXPECT_EQ(childTraces(artifact->parent).size(), 1u);
    EXPECT_EQ(stopCalls(), 1u);
}

TEST_F(NativeWebRTCEnginePacketArtifactTest, AnEarlyFinishExportsAtOnceAndItsDeadlineNeverFires) {
    configure();
    const auto first = Probe::artifact(*engine);
    ASSERT_TRUE(first);
    advance(10s);

    // A new configuration finishes the running log first and starts its own.
    configure(kSecondGeneration);
    EXPECT_EQ(childTraces(first->parent).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(first->url));
    const auto second = Probe::artifact(*engine);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sessionID, kSecondGeneration);

    // The first deadline's time passes: the second log runs on, to its own deadline.
    advance(NativeWebRTCEngine::kNativeLogDuration - 10s);
    EXPECT_TRUE(Probe::artifact(*engine));
    EXPECT_EQ(childTraces(first->parent).size(), 1u);
    advance(10s);
    EXPECT_FALSE(Probe::artifact(*engine));
    EXPECT_EQ(childTraces(second->parent).size(), 1u);
}

TEST_F(NativeWebRTCEnginePacketArtifactTest, TheExportEndsWhenTheEngineIsAlreadyGone) {
    configure();
    const auto artifact = Probe::artifact(*engine);
    ASSERT_TRUE(artifact);

    Probe::finish(*engine);
    engine.reset();
    clock.runUntilIdle();

    const auto traces = childTraces(artifact->parent);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(traces.begin()->second.back().terminal);
    EXPECT_FALSE(std::filesystem::exists(artifact->url));
}

}  // namespace
}  // namespace lumorra::webrtc
