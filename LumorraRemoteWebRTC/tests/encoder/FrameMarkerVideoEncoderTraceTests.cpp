/*
 * Runs a marker encoder over a scripted one with a path trace attached, then decodes the trace
 * files from disk and checks the events for the rate change, the input frame and the encoded
 * output. The trace reaches the encoder through a slot shared with the tracker, so it must be in
 * the slot before the encoder is constructed. Event times come from a variable the test moves by
 * hand, which makes the expected values exact.
 */
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoder.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"
#include "LumorraRemoteWebRTC/testing/encoder/ScriptedVideoEncoder.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <span>

namespace lumorra::webrtc {
namespace {

using Values = std::map<std::string, double>;

TEST(FrameMarkerVideoEncoderTrace, RecordsInputOutputAndTheRequestedAndCappedRates) {
    lumorra::testing::TemporaryHome home;
    const auto directory = home.path() / "traces";
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    auto slot = std::make_shared<RemotePathTraceSlot>();
    auto trace = RemotePathTrace::create("e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "host", directory, 180, 1024,
                                         std::nullopt, false, clock, runtime.blocking());
    ASSERT_TRUE(trace);
    slot->setTrace(trace);
    auto tracker = std::make_shared<OutboundFrameMarkerTracker>(8, slot);
    tracker->setMaximumRate(4000, 30);
    lumorra::testing::ScriptedVideoEncoderFactory scripted;
    // The encoder's time callback reads this by reference, so a new value stamps the events that
    // follow: 50 for the rate change, 51 for the frame.
    double now = 50;
    FrameMarkerVideoEncoder encoder(scripted.createEncoder({"H264", {}}), tracker, "H264", nullptr,
                                    [&] { return now; }, [](std::string_view) {});
    slot->setTrace(nullptr);  // the encoder keeps the trace it saw when it was made
    encoder.setCallback([](const EncodedImage&) { return true; });
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 180;
    ASSERT_EQ(encoder.startEncode(settings, 1), 0);
    // Both values exceed the tracker's maximum of 4000 and 30, so the event must carry the capped
    // pair beside the requested one.
    EXPECT_EQ(encoder.setBitrate(5000, 60), 0);
    VideoFrame frame;
    frame.buffer = std::make_shared<MutableI420Buffer>(320, 180);
    frame.timeStamp = 90000;
    frame.timeStampNs = 1'000'000'000;
    now = 51;
    ASSERT_EQ(encoder.encode(frame, std::nullopt, {VideoFrameType::key}), 0);

    // The flush finishes as the clock runs until idle; reading the directory earlier could miss
    // events not yet written.
    lumorra::testing::TestTask<> task(runtime.main(), trace->flush());
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    std::map<std::string, std::pair<double, Values>> seen;
    for (const std::string& name : lumorra::testing::namesIn(directory)) {
        const auto bytes = lumorra::testing::contentOf(directory / name);
        // Keyed by stage, so a later event replaces an earlier one of the same stage.
        for (const auto& event : RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)).events)
            seen[event.stage] = {event.time, event.values};
    }
    EXPECT_EQ(seen["nativeRate"], (std::pair{50.0, Values{{"kbps", 4000}, {"fps", 30}, {"nativeKbps", 5000}, {"nativeFps", 60}}}));
    EXPECT_EQ(seen["encoderInput"], (std::pair{51.0, Values{{"rtp", 90000}, {"sourceNs", 1e9}, {"key", 1}}}));
    EXPECT_EQ(seen["encoderOutput"].second.at("key"), 1);
    EXPECT_EQ(seen["encoderOutput"].second.at("bytes"), 16);
    trace->stop();
    clock.runUntilIdle();
}

}  // namespace
}  // namespace lumorra::webrtc
