#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/testing/encoder/ScriptedVideoEncoder.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "rtc/WebrtcbinSendLine.h"
#include "rtc/WebrtcbinVideoSource.h"

#include <gtest/gtest.h>

#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace lumorra::webrtc::rtc {
namespace {

using lumorra::testing::eventually;
using lumorra::testing::ScriptedVideoEncoderFactory;
using namespace std::chrono_literals;

RtcCodecCapability h264() {
    gst_init(nullptr, nullptr);
    RtcCodecCapability codec;
    codec.name = "H264";
    codec.parameters = {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}};
    return codec;
}

VideoFrame frameAt(std::int64_t ns, int width = 64, int height = 48) {
    return VideoFrame{std::make_shared<MutableI420Buffer>(width, height), VideoRotation::r0, ns, 0, std::nullopt};
}

struct FailureWatch final : RtcVideoEncoderObserver {
    std::mutex mutex;
    std::vector<std::pair<int, bool>> failures;
    void onEncoderFailure(int status, bool starting) override {
        std::scoped_lock lock(mutex);
        failures.emplace_back(status, starting);
    }
    std::vector<std::pair<int, bool>> seen() {
        std::scoped_lock lock(mutex);
        return failures;
    }
};

// An encoder line over scripted encoders, unlinked: what it hands its encoder is what matters here.
struct ScriptedLine {
    explicit ScriptedLine(core::Clock* clock = nullptr, bool stalls = true) {
        encoders->script->outputOnEncode = !stalls;
        WebrtcbinMediaContext context;
        context.videoEncoders = encoders;
        context.clock = clock;
        line = WebrtcbinSendLine::make(RtcMediaKind::video, h264(), 1111, context);
        EXPECT_TRUE(line);
    }
    std::size_t framesTaken(std::size_t index = 0) const {
        const auto records = encoders->records();
        return index < records.size() ? records[index].frames.size() : 0;
    }
    std::size_t starts() const {
        const auto records = encoders->records();
        return records.empty() ? 0 : records[0].starts.size();
    }
    std::shared_ptr<ScriptedVideoEncoderFactory> encoders = std::make_shared<ScriptedVideoEncoderFactory>();
    std::shared_ptr<WebrtcbinSendLine> line;
};

webrtc::EncodedImage image() {
    webrtc::EncodedImage out;
    out.bytes.assign(16, 0);
    return out;
}

TEST(WebrtcbinSendLine, ASlowEncoderHoldsOneFrameAndTheNewestWaitingFrameWins) {
    // A clock that stands still: the line's patience with a silent encoder never runs out, however slowly the
    // frames are pushed.
    lumorra::testing::ManualClock clock;
    ScriptedLine scripted(&clock);
    ASSERT_TRUE(scripted.line);
    std::vector<std::weak_ptr<VideoFrameBuffer>> buffers;
    for (int i = 0; i < 120; ++i) {
        auto frame = frameAt(1'000'000'000 + i * 16'666'667LL, 1920, 1080);
        buffers.push_back(frame.buffer);
        EXPECT_TRUE(scripted.line->encodeVideo(frame));
        if (i == 0) {
            ASSERT_TRUE(eventually([&] { return scripted.framesTaken() == 1; }));
        }
    }
    EXPECT_EQ(scripted.framesTaken(), 1u);
    // The one in the encoder and the one waiting; every other 1080p frame is already gone.
    EXPECT_LE(std::count_if(buffers.begin(), buffers.end(), [](const auto& b) { return !b.expired(); }), 2);
    EXPECT_EQ(scripted.line->framesDropped(), 118u);

    // Its output lets the newest frame in, and nothing more is waiting.
    scripted.encoders->emit(0, image());
    ASSERT_TRUE(eventually([&] { return scripted.framesTaken() == 2; }));
    EXPECT_EQ(scripted.encoders->records()[0].frames[1].timeStampNs, 1'000'000'000 + 119 * 16'666'667LL);
    scripted.encoders->emit(0, image());
    EXPECT_EQ(scripted.line->framesDropped() + scripted.framesTaken(), 120u);
}

TEST(WebrtcbinSendLine, AFailedStartIsReportedOnceAndRetriedAfterADoublingWait) {
    lumorra::testing::ManualClock clock;
    ScriptedLine scripted(&clock, false);
    ASSERT_TRUE(scripted.line);
    scripted.encoders->script->startResult = -1;
    auto watch = std::make_shared<FailureWatch>();
    scripted.line->setObserver(watch);
    std::uint64_t pushed = 0;
    std::uint64_t encoded = 0;
    // Each frame is dropped at once while the start fails or waits.
    auto push = [&] {
        scripted.line->encodeVideo(frameAt(static_cast<std::int64_t>(++pushed) * 33'000'000));
        return eventually([&] { return scripted.line->framesDropped() == pushed - encoded; });
    };

    ASSERT_TRUE(push());
    ASSERT_TRUE(push());
    ASSERT_TRUE(push());
    EXPECT_EQ(scripted.starts(), 1u);
    clock.advance(PacedVideoEncoder::kStartBackoff);
    ASSERT_TRUE(push());
    EXPECT_EQ(scripted.starts(), 2u);
    clock.advance(2 * PacedVideoEncoder::kStartBackoff - 1ms);
    ASSERT_TRUE(push());
    EXPECT_EQ(scripted.starts(), 2u);
    clock.advance(1ms);
    ASSERT_TRUE(push());
    EXPECT_EQ(scripted.starts(), 3u);
    // The wait stops growing at its cap.
    for (int i = 0; i < 8; ++i) {
        clock.advance(PacedVideoEncoder::kMaxStartBackoff);
        ASSERT_TRUE(push());
    }
    EXPECT_EQ(scripted.starts(), 11u);
    EXPECT_EQ(watch->seen(), (std::vector<std::pair<int, bool>>{{-1, true}}));

    // A start that works ends the run; the frame after it is encoded.
    scripted.encoders->script->startResult = 0;
    clock.advance(PacedVideoEncoder::kMaxStartBackoff);
    scripted.line->encodeVideo(frameAt(static_cast<std::int64_t>(++pushed) * 33'000'000));
    ASSERT_TRUE(eventually([&] { return scripted.framesTaken() == 1; }));
    EXPECT_EQ(scripted.starts(), 12u);
    EXPECT_EQ(scripted.line->framesDropped(), pushed - 1);
    encoded = 1;

    // A refused frame is reported once per run too, and counted as dropped.
    scripted.encoders->script->encodeResult = -1;
    ASSERT_TRUE(push());
    ASSERT_TRUE(push());
    EXPECT_EQ(watch->seen(), (std::vector<std::pair<int, bool>>{{-1, true}, {-1, false}}));
}

TEST(WebrtcbinSendLine, ALineThatNeverDrainsDoesNotHoldUpAnotherLineOfTheSameSource) {
    auto encoders = std::make_shared<ScriptedVideoEncoderFactory>();
    encoders->script->outputOnEncode = false;
    // Stands still: the stuck line never gives up on its frame.
    lumorra::testing::ManualClock clock;
    WebrtcbinMediaContext context;
    context.videoEncoders = encoders;
    context.clock = &clock;
    auto stuck = WebrtcbinSendLine::make(RtcMediaKind::video, h264(), 1, context);
    auto moving = WebrtcbinSendLine::make(RtcMediaKind::video, h264(), 2, context);
    ASSERT_TRUE(stuck && moving);
    WebrtcbinVideoSource source;
    source.attach(stuck);
    source.attach(moving);
    auto taken = [&](std::size_t index) {
        const auto records = encoders->records();
        return records.size() > index ? records[index].frames.size() : 0;
    };
    for (int i = 1; i <= 20; ++i) {
        // Returns at once although the first line's encoder never answers.
        EXPECT_TRUE(source.captureFrame(frameAt(i * 33'000'000LL)));
        ASSERT_TRUE(eventually([&] { return taken(1) == static_cast<std::size_t>(i); }));
        if (i == 1) {
            ASSERT_TRUE(eventually([&] { return taken(0) == 1; }));
        }
        encoders->emit(1, image());
    }
    EXPECT_EQ(taken(0), 1u);
    EXPECT_EQ(encoders->records()[1].frames.back().timeStampNs, 20 * 33'000'000LL);
    EXPECT_EQ(stuck->framesDropped(), 18u);
    EXPECT_EQ(moving->framesDropped(), 0u);
}

// Buffers reaching a pad, counted.
GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    ++*static_cast<std::atomic<int>*>(data);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn holdBuffer(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }

TEST(WebrtcbinSendLine, AnElementLineThatNeverDrainsDoesNotHoldUpThePusherOrAnotherLine) {
    gst_init(nullptr, nullptr);
    RtcCodecCapability vp8;
    vp8.name = "VP8";
    gst::ObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* sinks[2];
    for (auto& sink : sinks) {
        sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline.get()), sink);
    }
    gst::ObjectPtr<GstPad> stuckPad(gst_element_get_static_pad(sinks[0], "sink"));
    gst::ObjectPtr<GstPad> movingPad(gst_element_get_static_pad(sinks[1], "sink"));
    // The first line's sink takes nothing until the probe goes.
    const gulong hold = gst_pad_add_probe(stuckPad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                                          &holdBuffer, nullptr, nullptr);
    std::atomic<int> arrived{0};
    gst_pad_add_probe(movingPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &countBuffer, &arrived, nullptr);
    WebrtcbinMediaContext context;
    context.pipeline = pipeline.get();
    {
        auto stuck = WebrtcbinSendLine::make(RtcMediaKind::video, vp8, 1, context);
        auto moving = WebrtcbinSendLine::make(RtcMediaKind::video, vp8, 2, context);
        if (!stuck || !moving) LUMORRA_MISSING_REAL_PART("no VP8 encoder");
        ASSERT_TRUE(stuck->link(stuckPad.get()) && moving->link(movingPad.get()));
        ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        WebrtcbinVideoSource source;
        source.attach(stuck);
        source.attach(moving);
        for (int i = 0; i < 12; ++i) {
            auto pixels = std::make_shared<std::vector<std::uint8_t>>(64 * 48 * 4, static_cast<std::uint8_t>(i * 20));
            // Returns although the first line's queue is full from the third frame on.
            EXPECT_TRUE(source.pushFrame(RtcVideoFrame::packed(RtcPixelFormat::bgra, 64, 48, pixels)));
            ASSERT_TRUE(eventually([&] { return arrived.load() > i; })) << i;
        }
        EXPECT_GT(stuck->framesDropped(), 0u);
        gst_pad_remove_probe(stuckPad.get(), hold);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        stuck->unlink();
        moving->unlink();
    }
}

// The RTP timestamps of each frame's last packet, read behind the line.
struct RtpTimes {
    std::mutex mutex;
    std::vector<std::uint32_t> times;
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<RtpTimes*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (buffer && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
            if (gst_rtp_buffer_get_marker(&rtp)) {
                std::scoped_lock lock(self->mutex);
                self->times.push_back(gst_rtp_buffer_get_timestamp(&rtp));
            }
            gst_rtp_buffer_unmap(&rtp);
        }
        return GST_PAD_PROBE_OK;
    }
    std::size_t count() {
        std::scoped_lock lock(mutex);
        return times.size();
    }
};

TEST(WebrtcbinSendLine, RtpTimestampsFollowTheCaptureTimesNotTheEncodeTimes) {
    std::shared_ptr<VideoEncoderFactory> x264(makeDefaultVideoEncoderFactory());
    // The H.264 line over the encoder factory, and a line with an encoder element of its own.
    const std::pair<const char*, std::shared_ptr<VideoEncoderFactory>> cases[] = {{"H264", x264}, {"VP8", nullptr}};
    for (const auto& [name, encoders] : cases) {
        SCOPED_TRACE(name);
        if (encoders && encoders->supportedCodecs().empty()) continue;
        gst::ObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline.get()), sink);
        RtpTimes rtp;
        gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink, "sink"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &RtpTimes::onBuffer, &rtp, nullptr);
        lumorra::testing::ManualClock clock;
        WebrtcbinMediaContext context;
        context.pipeline = pipeline.get();
        context.videoEncoders = encoders;
        context.clock = &clock;
        RtcCodecCapability codec = h264();
        codec.name = name;
        auto line = WebrtcbinSendLine::make(RtcMediaKind::video, codec, 7, context);
        ASSERT_TRUE(line && line->link(pad.get()));
        ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        WebrtcbinVideoSource source;
        source.attach(line);
        // Captured 33 ms apart; each reaches the line a different time after its capture (the line's clock
        // says when), and the real time between them is whatever the encoder takes.
        const std::int64_t first = 5'000'000'000;
        const std::chrono::milliseconds late[] = {3ms, 21ms, 4ms, 12ms, 3ms};
        for (int i = 0; i < 5; ++i) {
            if (i > 0) clock.advance(33ms - late[i - 1] + late[i]);
            ASSERT_TRUE(source.captureFrame(frameAt(first + i * 33'000'000LL, 320, 240)));
            ASSERT_TRUE(eventually([&] { return rtp.count() == static_cast<std::size_t>(i + 1); }));
        }
        {
            std::scoped_lock lock(rtp.mutex);
            for (std::size_t i = 1; i < rtp.times.size(); ++i)
                EXPECT_NEAR(static_cast<double>(static_cast<std::uint32_t>(rtp.times[i] - rtp.times[i - 1])), 2970.0, 1.0);
        }
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        line->unlink();
    }
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
