#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace lumorra::webrtc {
namespace {

std::shared_ptr<platform::PixelBuffer> picture(int width, int height) {
    return std::make_shared<platform::PixelBuffer>(
        platform::PixelBufferSpec{width, height, platform::PixelFormat::yuv420FullRange});
}

class FrameStore : public ::testing::Test {
protected:
    void put(int width, int height, std::optional<std::uint32_t> token = std::nullopt) {
        protocol::RemoteDecodedFrame metadata;
        metadata.rtpTimestamp = 90 * static_cast<std::uint32_t>(store->acceptedTotal() + 1);
        store->store(picture(width, height), token, metadata, nullptr);
    }

    double now = 100;
    std::shared_ptr<LatestVideoFrameStore> store = LatestVideoFrameStore::create([this] { return now; });
};

TEST_F(FrameStore, KeepsThreePendingFramesOfOneSizeAndOnlyTheFirstOfANewSize) {
    for (int i = 0; i < 4; ++i) put(640, 360);
    EXPECT_EQ(store->pendingCount(), 3u);
    EXPECT_EQ(store->presentationDroppedTotal(), 1);
    put(1280, 720);
    EXPECT_EQ(store->pendingCount(), 1u) << "frames of the old size are never presented";
    EXPECT_EQ(store->presentationDroppedTotal(), 1) << "and their removal is no drop";
    EXPECT_EQ(store->snapshot()->version, 5u);
    EXPECT_EQ(store->snapshot()->width, 1280);
    EXPECT_EQ(store->snapshot()->rtpTimestamp, 450u);
    store->store(picture(1280, 720), 7u, std::nullopt, nullptr);
    EXPECT_EQ(store->snapshot()->rtpTimestamp, std::nullopt) << "none without a frame description";
    EXPECT_EQ(store->snapshot()->markerToken, 7u);
}

TEST_F(FrameStore, RejectsFramesBelowTheReadableMinimumByTheirLongerSide) {
    store->setMinimumReadableDimension(480);
    struct Case {
        int width, height;
        bool accepted;
    };
    for (const Case& c : {Case{640, 360, true}, Case{400, 300, false}, Case{360, 480, true}}) {
        SCOPED_TRACE(c.width);
        const auto before = store->currentVersion();
        EXPECT_EQ(store->accepts(c.width, c.height), c.accepted);
        put(c.width, c.height);
        EXPECT_EQ(store->currentVersion(), before + (c.accepted ? 1 : 0));
    }
    EXPECT_EQ(store->rejectedTotal(), 1);
    store->setMinimumReadableDimension(-5);
    EXPECT_TRUE(store->accepts(0, 0)) << "a negative minimum is 0";
}

TEST_F(FrameStore, RejectsEveryFrameWhileAPauseIsHeld) {
    put(640, 360);
    put(640, 360);
    auto pause = store->pauseUpdates();
    EXPECT_EQ(store->pendingCount(), 0u);
    EXPECT_EQ(store->snapshot()->version, 2u) << "latest stays";
    put(640, 360);
    put(64, 36);
    EXPECT_EQ(store->currentVersion(), 2u);
    EXPECT_EQ(store->rejectedTotal(), 2);
    pause->cancel();
    pause->cancel();  // harmless
    put(640, 360);
    EXPECT_EQ(store->currentVersion(), 3u);

    auto second = store->pauseUpdates();
    auto third = store->pauseUpdates();
    second.reset();
    put(640, 360);
    EXPECT_EQ(store->currentVersion(), 3u) << "one pause still held";
    third.reset();
    put(640, 360);
    EXPECT_EQ(store->currentVersion(), 4u) << "destroying the pause ends it";
}

TEST_F(FrameStore, PresentsInOrderButLetsALateViewerSkipStaleFrames) {
    now = 100 - 0.050;
    put(640, 360);
    now = 100 - 0.010;
    put(640, 360);
    now = 100;
    auto presented = store->presentationSnapshot();
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->version, 2u);
    EXPECT_EQ(store->presentationDroppedTotal(), 1);
    now = 200;
    EXPECT_EQ(store->presentationSnapshot()->version, 2u) << "a single pending frame however old";
    store->markSubmitted(2);
    EXPECT_EQ(store->pendingCount(), 0u);
    EXPECT_EQ(store->presentationSnapshot()->version, 2u) << "then latest";

}

TEST_F(FrameStore, OneObserverCalledOutsideTheLockOnEveryStoreAndClear) {
    int first = 0, second = 0;
    const auto firstToken = store->registerOnStore([&] { ++first; });
    const auto secondToken = store->registerOnStore([&] {
        ++second;
        store->currentVersion();  // would deadlock under the lock
    });
    put(640, 360);
    store->unregisterOnStore(firstToken);
    put(640, 360);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);

    auto pause = store->pauseUpdates();
    store->clear();
    EXPECT_EQ(second, 3) << "clear calls the observer";
    EXPECT_EQ(store->currentVersion(), 3u);
    EXPECT_EQ(store->acceptedTotal(), 2);
    EXPECT_FALSE(store->snapshot());
    put(640, 360);
    EXPECT_EQ(store->currentVersion(), 4u) << "clear ended the pause";
    pause.reset();  // after clear: nothing more

    store->unregisterOnStore(secondToken);
    put(640, 360);
    EXPECT_EQ(second, 4);
}

TEST_F(FrameStore, DiagnosticFields) {
    EXPECT_EQ(store->diagnosticFields(),
              (std::map<std::string, std::string>{{"acceptedVersion", "0"},
                                                  {"acceptedTotal", "0"},
                                                  {"rejectedTotal", "0"},
                                                  {"presentationPending", "0"},
                                                  {"presentationDroppedTotal", "0"}}));
    put(640, 360);
    now = 100.5;
    const auto fields = store->diagnosticFields();
    EXPECT_EQ(fields.at("acceptedVersion"), "1");
    EXPECT_EQ(fields.at("presentationPending"), "1");
    EXPECT_EQ(fields.at("acceptedAgeMs"), "500.0");
}

TEST_F(FrameStore, TracesAcceptedAndRejectedFramesWithTheirResult) {
    lumorra::testing::TemporaryHome home;
    const auto directory = home.path() / "traces";
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    auto trace = RemotePathTrace::create("0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", "controller", directory, 180, 1024,
                                         std::nullopt, false, clock, runtime.blocking());
    ASSERT_TRUE(trace);
    protocol::RemoteDecodedFrame metadata;
    metadata.rtpTimestamp = 4500;
    store->setMinimumReadableDimension(480);
    store->store(picture(640, 360), std::nullopt, metadata, trace);
    now = 101;
    store->store(picture(320, 180), std::nullopt, metadata, trace);
    auto pause = store->pauseUpdates();
    store->store(picture(640, 360), std::nullopt, std::nullopt, trace);

    lumorra::testing::TestTask<> task(runtime.main(), trace->flush());
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    std::vector<RemotePathEvent> seen;
    auto names = lumorra::testing::namesIn(directory);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto bytes = lumorra::testing::contentOf(directory / name);
        for (auto& event : RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)).events)
            if (event.stage != "begin") seen.push_back(std::move(event));
    }
    EXPECT_EQ(seen, (std::vector<RemotePathEvent>{{"storeAccepted", 100, {{"rtp", 4500}, {"version", 1}}},
                                                 {"storeRejected", 101, {{"rtp", 4500}, {"result", 2}}},
                                                 {"storeRejected", 101, {{"rtp", 0}, {"result", 1}}}}));
    trace->stop();
    clock.runUntilIdle();
    store->clear();  // the snapshots hold the trace, which must not outlive this test's clock
}

}  // namespace
}  // namespace lumorra::webrtc
