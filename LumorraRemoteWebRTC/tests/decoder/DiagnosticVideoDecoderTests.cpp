/*
 * Drives a diagnostic decoder factory over a scripted inner factory and checks what the wrapped
 * decoders count and trace. A call enters the wrapper, reaches the scripted decoder, and leaves
 * marks in two places: the shared counters and, if the slot held a trace when the decoder was
 * made, the trace files. The fixture owns the slot, the counters and the fake time that the
 * factory reads, so a test steers them from outside. Traced events can be compared only after the
 * trace has been flushed, which `events()` does before it reads the chunk files back.
 */
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoderFactory.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"
#include "LumorraRemoteWebRTC/testing/decoder/ScriptedVideoDecoder.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteVideoCodec;
using Values = std::map<std::string, double>;

class DiagnosticDecoder : public ::testing::Test {
protected:
    // The trace is stopped and its remaining work run here because the body of the destructor runs
    // before the members are destroyed. The trace, clock, runtime and temporary directory all
    // still exist at this point.
    ~DiagnosticDecoder() override {
        trace->stop();
        clock.runUntilIdle();
    }

    // Every event the trace wrote, in order, without its "begin".
    std::vector<RemotePathEvent> events() {
        // The flush is a task on the runtime and needs the manual clock to drive it, so its
        // success is checked only after `runUntilIdle()`.
        lumorra::testing::TestTask<> task(runtime.main(), trace->flush());
        clock.runUntilIdle();
        EXPECT_TRUE(task.succeeded());
        std::vector<RemotePathEvent> seen;
        auto names = lumorra::testing::namesIn(directory);
        // A directory listing has no promised order. Events are joined chunk by chunk in name
        // order, so the order of the result rests on chunk names that sort in the order they were
        // written.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const auto bytes = lumorra::testing::contentOf(directory / name);
            for (auto& event : RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)).events)
                if (event.stage != "begin") seen.push_back(std::move(event));
        }
        return seen;
    }

    EncodedImage image(int type, std::uint32_t rtp, std::size_t bytes) {
        EncodedImage encoded;
        encoded.frameType = type;
        encoded.rtpTimestamp = rtp;
        encoded.bytes.assign(bytes, 0x42);
        return encoded;
    }

    // Declaration order matters from here on: the directory comes from `home`, the clock from
    // `runtime`, and the trace from the directory, the clock and the runtime. Destruction runs the
    // other way round.
    lumorra::testing::TemporaryHome home;
    std::filesystem::path directory = home.path() / "traces";
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<RemotePathTrace> trace = RemotePathTrace::create(
        "b1f1c9e2-6a0e-4f5b-9a51-0e4c6f1d2a33", "controller", directory, 180, 1024, std::nullopt, false, clock,
        runtime.blocking());
    std::shared_ptr<RemotePathTraceSlot> slot = std::make_shared<RemotePathTraceSlot>();
    std::shared_ptr<WebRTCVideoCodecCounters> counters = std::make_shared<WebRTCVideoCodecCounters>();
    std::shared_ptr<lumorra::testing::ScriptedVideoDecoderFactory> scripted =
        std::make_shared<lumorra::testing::ScriptedVideoDecoderFactory>();
    // The factory reads this through a lambda that captures the fixture, so assigning to it
    // changes the time stamped on the next event.
    double now = 10;
    DiagnosticVideoDecoderFactory factory{slot, counters, scripted, [this] { return now; }};
};

TEST_F(DiagnosticDecoder, TracesEveryCallAndCountsOnlyAnH265Decoder) {
    struct Case {
        const char* codec;
        RemoteVideoCodec counted;
        // For H265 the expected {0, 2, 1, 1} comes from two decode calls, one failing result and
        // one emitted frame. H264 makes the same calls and must leave its snapshot empty.
        WebRTCVideoCodecCounters::Snapshot expected;
        std::int64_t outputsSeenByCallback;
    };
    const Case cases[] = {
        {"H264", RemoteVideoCodec::h264, {}, 0},
        {"H265", RemoteVideoCodec::h265, {0, 2, 1, 1}, 1},
    };
    ASSERT_TRUE(trace);
    slot->setTrace(trace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        // New counters per case make each expected snapshot start from zero. The trace is not
        // renewed, so the events of both cases pile up in it and are compared together after the
        // loop.
        counters = std::make_shared<WebRTCVideoCodecCounters>();
        factory = DiagnosticVideoDecoderFactory{slot, counters, scripted, [this] { return now; }};
        auto decoder = factory.createDecoder({c.codec, {}});
        ASSERT_TRUE(decoder);
        auto state = scripted->made().back();
        // Starting at -1 tells a callback that never ran from one that ran and saw a count of 0,
        // which is what the H264 case expects.
        std::int64_t outputsSeen = -1;
        std::uint32_t rtpSeen = 0;
        decoder->setCallback([&](const VideoFrame& frame) {
            outputsSeen = counters->snapshot(c.counted).decoderOutputs;
            rtpSeen = frame.timeStamp;
        });
        EXPECT_EQ(decoder->startDecode(4), 0);
        state->decodeResults = {0, -1};
        // The timestamp 0xFFFFFFF0 is 4294967280, above the signed 32-bit range. Passing through a
        // signed type would turn it into -16 in the trace.
        EXPECT_EQ(decoder->decode(image(VideoFrameType::key, 0xFFFFFFF0u, 1200), false, std::nullopt, 7), 0);
        EXPECT_EQ(decoder->decode(image(VideoFrameType::delta, 3000, 80), true, std::nullopt, 8), -1)
            << "the inner result passes through";
        VideoFrame frame;
        frame.buffer = std::make_shared<MutableI420Buffer>(16, 16);
        frame.timeStamp = 3000;
        state->emit(frame);
        EXPECT_EQ(rtpSeen, 3000u);
        EXPECT_EQ(outputsSeen, c.outputsSeenByCallback) << "counted before the callback sees the frame";
        // The hook changes the time while the inner release runs. An event stamped 11 was
        // therefore recorded before that call, and one stamped 99 after it.
        state->onRelease = [this] { now = 99; };
        now = 11;
        EXPECT_EQ(decoder->release(), 0);
        EXPECT_EQ(counters->snapshot(c.counted), c.expected);
        EXPECT_EQ(counters->snapshot(RemoteVideoCodec::h264), WebRTCVideoCodecCounters::Snapshot{});
        EXPECT_EQ(state->starts, std::vector<int>{4});
        EXPECT_EQ(state->missingFrames, (std::vector<bool>{false, true}));
        // The release hook left the time at 99; the second case expects its events at 10 again.
        now = 10;
    }
    // There is one `decoderResult` for two decodes: the first returned 0 and adds no result event,
    // the second returned -1 and does.
    const std::vector<RemotePathEvent> one{
        {"decoderStart", 10, {{"result", 0}}},
        {"decoderInput", 10, {{"rtp", 4294967280.0}, {"bytes", 1200}, {"missing", 0}, {"key", 1}}},
        {"decoderInput", 10, {{"rtp", 3000}, {"bytes", 80}, {"missing", 1}, {"key", 0}}},
        {"decoderResult", 10, {{"rtp", 3000}, {"result", -1}}},
        {"decoderOutput", 10, {{"rtp", 3000}}},
        // Before the inner release, which moves the clock to 99.
        {"decoderRelease", 11, {}},
    };
    std::vector<RemotePathEvent> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(events(), both);
}

TEST_F(DiagnosticDecoder, ADecoderMadeWithoutATraceNeverTraces) {
    auto decoder = factory.createDecoder({"H265", {}});
    ASSERT_TRUE(decoder);
    // The decoder already exists, so filling the slot now must not change it: whether it traces is
    // settled at creation.
    slot->setTrace(trace);  // too late for it
    auto state = scripted->made().back();
    decoder->setCallback([](const VideoFrame&) {});
    decoder->startDecode(1);
    state->decodeResults = {-1};
    decoder->decode(image(VideoFrameType::key, 1, 10), false, std::nullopt, 0);
    VideoFrame frame;
    frame.buffer = std::make_shared<MutableI420Buffer>(16, 16);
    state->emit(frame);
    decoder->release();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(counters->snapshot(RemoteVideoCodec::h265), (WebRTCVideoCodecCounters::Snapshot{0, 1, 1, 1}))
        << "the counters do not depend on the trace";
}

TEST_F(DiagnosticDecoder, TheFactoryPassesTheInnerCodecsAndRefusalsOn) {
    scripted->codecs = {{"H264", {{"packetization-mode", "1"}}}};
    EXPECT_EQ(factory.supportedCodecs(), scripted->codecs);
    // The inner factory was given H264 alone. Its refusal has to arrive as null, not as a wrapper
    // around nothing.
    EXPECT_EQ(factory.createDecoder({"VP8", {}}), nullptr);
    auto decoder = factory.createDecoder({"H264", {}});
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->implementationName(), "scripted");
}

}  // namespace
}  // namespace lumorra::webrtc
