#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoder.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"
#include "LumorraRemoteWebRTC/testing/encoder/ScriptedVideoEncoder.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::ScriptedVideoEncoderFactory;
using platform::PixelBuffer;
using platform::PixelBufferSpec;
using platform::PixelFormat;

// One scripted encoder behind the marking factory, on a hand-driven clock, its log kept.
struct Rig {
    std::shared_ptr<ScriptedVideoEncoderFactory> scripted;
    std::shared_ptr<OutboundFrameMarkerTracker> tracker;
    std::shared_ptr<WebRTCVideoCodecCounters> counters = std::make_shared<WebRTCVideoCodecCounters>();
    double now = 100;
    std::vector<std::string> log;
    std::unique_ptr<VideoEncoder> encoder;

    explicit Rig(std::string codec = "H264", int maximumPending = 8)
        : scripted(std::make_shared<ScriptedVideoEncoderFactory>(
              std::vector<VideoCodecInfo>{{"H264", {}}, {"h264", {}}, {"H265", {}}})),
          tracker(std::make_shared<OutboundFrameMarkerTracker>(maximumPending, std::make_shared<RemotePathTraceSlot>())) {
        FrameMarkerVideoEncoderFactory factory(
            scripted, tracker, false, counters, [this] { return now; },
            [this](std::string_view line) { log.emplace_back(line); });
        encoder = factory.createEncoder({codec, {}});
        encoder->setCallback([](const EncodedImage&) { return true; });
    }
    int start(int width = 640, int height = 360, int mode = 0, int kbps = 1000) {
        VideoEncoderSettings s;
        s.name = "H264";
        s.width = width;
        s.height = height;
        s.startBitrate = kbps;
        s.maxBitrate = 4 * kbps;
        s.maxFramerate = 30;
        s.mode = mode;
        return encoder->startEncode(s, 2);
    }
    lumorra::testing::ScriptedVideoEncoderRecord record() const { return scripted->records().at(0); }
};

std::shared_ptr<PixelBuffer> grey(int width = 640, int height = 360) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBufferSpec{width, height, PixelFormat::bgra});
    platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
    for (int y = 0; y < height; ++y)
        std::fill_n(buffer->baseAddress(0) + y * buffer->bytesPerRow(0), width * 4, std::uint8_t{128});
    return buffer;
}

VideoFrame frameOf(std::shared_ptr<PixelBuffer> pixels) {
    VideoFrame frame;
    frame.buffer = std::make_shared<PixelBufferVideoBuffer>(std::move(pixels));
    return frame;
}

std::optional<std::uint32_t> tokenIn(const VideoFrame& frame) {
    auto i420 = frame.buffer->toI420();
    return i420 ? RemoteVideoFrameMarker::detect(*i420) : std::nullopt;
}

TEST(FrameMarkerVideoEncoder, ARegisteredFrameIsEncodedMarkedAndItsCallbackRunsAfterSuccess) {
    for (int encodeResult : {0, -1}) {
        SCOPED_TRACE(encodeResult);
        Rig rig;
        ASSERT_EQ(rig.start(), 0);
        rig.scripted->script->encodeResult = encodeResult;
        auto pixels = grey();
        std::vector<std::uint32_t> called;
        rig.tracker->registerFrame(pixels, 0xCAFE0001, [&](std::uint32_t t) { called.push_back(t); });
        const auto frame = frameOf(pixels);
        EXPECT_EQ(rig.encoder->encode(frame, std::nullopt, {4}), encodeResult);
        const auto sent = rig.record().frames.at(0);
        EXPECT_NE(sent.buffer, frame.buffer);
        EXPECT_EQ(tokenIn(sent), 0xCAFE0001u);
        EXPECT_EQ(tokenIn(frame), std::nullopt) << "the source frame stays untouched";
        EXPECT_EQ(called, encodeResult == 0 ? std::vector<std::uint32_t>{0xCAFE0001} : std::vector<std::uint32_t>{});
        EXPECT_EQ(rig.tracker->pendingCount(), 0u);
        EXPECT_EQ(rig.tracker->diagnosticFields(rig.now).at("encoderErrorTotal"), encodeResult == 0 ? "0" : "1");
    }
}

TEST(FrameMarkerVideoEncoder, RegistrationsAreReplacedByBufferAndTrimmedOldestFirst) {
    Rig rig;
    ASSERT_EQ(rig.start(), 0);
    auto pixels = grey();
    int firstCalls = 0;
    std::vector<std::uint32_t> secondCalls;
    rig.tracker->registerFrame(pixels, 1, [&](std::uint32_t) { ++firstCalls; });
    rig.tracker->registerFrame(pixels, 2, [&](std::uint32_t t) { secondCalls.push_back(t); });
    EXPECT_EQ(rig.tracker->pendingCount(), 1u);
    ASSERT_EQ(rig.encoder->encode(frameOf(pixels), std::nullopt, {}), 0);
    EXPECT_EQ(tokenIn(rig.record().frames.at(0)), 2u);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, std::vector<std::uint32_t>{2});

    std::vector<std::shared_ptr<PixelBuffer>> buffers;
    for (int i = 0; i < 9; ++i) {
        buffers.push_back(std::make_shared<PixelBuffer>(PixelBufferSpec{16, 16, PixelFormat::bgra}));
        rig.tracker->registerFrame(buffers.back(), 10 + i, {});
    }
    EXPECT_EQ(rig.tracker->pendingCount(), 8u);
    EXPECT_FALSE(rig.tracker->takeRegistration(buffers[0].get()));
    EXPECT_EQ(rig.tracker->takeRegistration(buffers[1].get())->token, 11u);
    EXPECT_EQ(OutboundFrameMarkerTracker(0, nullptr).maximumPendingFrames(), 1);
}

TEST(FrameMarkerVideoEncoder, WithoutAStartedSizeOrAMarkableSizeTheFrameGoesUnmarked) {
    struct Case {
        const char* name;
        int startResult;
        int width, height;
        std::size_t pendingAfter;
    };
    for (const auto& c : {Case{"never started", 99, 640, 360, 1}, Case{"start failed", -1, 640, 360, 1},
                          Case{"zero edge", 0, 0, 360, 1}, Case{"too small to mark", 0, 96, 54, 0}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.startResult != 99) {
            rig.scripted->script->startResult = c.startResult;
            rig.start(c.width, c.height);
        }
        auto pixels = grey();
        int calls = 0;
        rig.tracker->registerFrame(pixels, 7, [&](std::uint32_t) { ++calls; });
        const auto frame = frameOf(pixels);
        EXPECT_EQ(rig.encoder->encode(frame, std::nullopt, {}), 0);
        EXPECT_EQ(rig.record().frames.at(0).buffer, frame.buffer);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(rig.tracker->pendingCount(), c.pendingAfter);
    }
}

TEST(OutboundFrameMarkerTracker, RefreshRequestsAreSpacedAndCountedUnderRelayRecovery) {
    OutboundFrameMarkerTracker tracker(8, nullptr);
    auto requests = [&] { return tracker.diagnosticFields(0).at("refreshRequestTotal"); };
    auto refresh = [&](const char* key) { return tracker.refreshDiagnosticFields().at(key); };

    tracker.requestRefresh(0);
    tracker.requestRefresh(1.5);
    EXPECT_EQ(requests(), "1") << "a request within 2 s is ignored, not counted";
    tracker.requestRefresh(2.5);
    EXPECT_EQ(requests(), "2");
    EXPECT_TRUE(tracker.takeRefresh(2.6));
    EXPECT_FALSE(tracker.takeRefresh(2.7));

    tracker.setRelayRecoveryEnabled(true);
    for (int i = 0; i < 40; ++i) tracker.recordOutput(3, false);
    tracker.requestRefresh(10);
    EXPECT_EQ(refresh("relayRefreshPending"), "1");
    EXPECT_TRUE(tracker.takeRefresh(10.1));
    EXPECT_EQ(refresh("relayRefreshAppliedTotal"), "1");
    tracker.requestRefresh(12);
    EXPECT_EQ(refresh("relayRefreshSuppressedTotal"), "1");
    EXPECT_FALSE(tracker.takeRefresh(12.1));
    tracker.recordOutput(12.2, false);
    tracker.requestRefresh(12.3);
    EXPECT_EQ(requests(), "4");
    EXPECT_TRUE(tracker.takeRefresh(12.4));

    for (bool relay : {true, false}) {
        SCOPED_TRACE(relay);
        OutboundFrameMarkerTracker late(8, nullptr);
        late.setRelayRecoveryEnabled(relay);
        late.requestRefresh(0);
        EXPECT_EQ(late.takeRefresh(3.5), !relay);
        EXPECT_EQ(late.refreshDiagnosticFields().at("relayRefreshExpiredTotal"), relay ? "1" : "0");

        OutboundFrameMarkerTracker cancelled(8, nullptr);
        cancelled.setRelayRecoveryEnabled(relay);
        cancelled.requestRefresh(0);
        cancelled.cancelRefresh();
        EXPECT_EQ(cancelled.refreshDiagnosticFields().at("relayRefreshCancelledTotal"), relay ? "1" : "0");
        EXPECT_EQ(cancelled.takeRefresh(0.1), !relay) << "cancelling works only under relay recovery";
    }
}

TEST(FrameMarkerVideoEncoder, APendingRefreshMakesTheNextFrameAKeyFrame) {
    Rig rig;
    ASSERT_EQ(rig.start(), 0);
    auto pixels = grey();
    rig.tracker->requestRefresh(rig.now);
    rig.encoder->encode(frameOf(pixels), std::nullopt, {4});
    rig.encoder->encode(frameOf(pixels), std::nullopt, {4});
    EXPECT_EQ(rig.record().frameTypes, (std::vector<std::vector<int>>{{3}, {4}}));
    const auto fields = rig.tracker->diagnosticFields(rig.now);
    EXPECT_EQ(fields.at("encoderInputTotal"), "2");
    EXPECT_EQ(fields.at("encoderOutputTotal"), "2");
    EXPECT_EQ(fields.at("keyframeOutputTotal"), "1");
    EXPECT_EQ(fields.at("encoderCallSamples"), "2");
}

TEST(FrameMarkerVideoEncoder, RatesAreCappedOnlyWhenBothCeilingsAreSet) {
    Rig rig;
    rig.tracker->setMaximumRate(4000, 30);
    EXPECT_EQ(rig.encoder->setBitrate(5000, 60), 0);
    EXPECT_EQ(rig.record().bitrates.back(), (std::pair{4000, 30}));
    EXPECT_EQ(rig.tracker->diagnosticFields(0).at("encoderTargetKbps"), "4000");
    EXPECT_EQ(rig.tracker->diagnosticFields(0).at("encoderTargetFps"), "30");
    rig.tracker->setMaximumRate(4000, std::nullopt);
    rig.encoder->setBitrate(5000, 60);
    EXPECT_EQ(rig.record().bitrates.back(), (std::pair{5000, 60}));

    VideoEncoderSettings s;
    s.width = 1280;
    s.height = 720;
    s.startBitrate = 30000;
    s.minBitrate = 20000;
    s.maxBitrate = 0;
    s.maxFramerate = 60;
    rig.tracker->setMaximumRate(16000, 30);
    ASSERT_EQ(rig.encoder->startEncode(s, 4), 0);
    const auto started = rig.record().starts.back();
    EXPECT_EQ(started.maxBitrate, 16000);
    EXPECT_EQ(started.startBitrate, 16000);
    EXPECT_EQ(started.minBitrate, 16000);
    EXPECT_EQ(started.maxFramerate, 30);
    EXPECT_EQ(rig.log.at(0), "video encoder initialization begin codec=H264 width=1280 height=720");
    EXPECT_TRUE(rig.log.at(1).starts_with("video encoder initialization end codec=H264 durationMs="));
    EXPECT_TRUE(rig.log.at(1).ends_with(" result=0"));
}

// Encodes 16 frames over one second (steps exact in binary), all dropped, then lets one image out: a starving window with
// some output. `raiseTo` changes the budget halfway.
void starveOneSecond(Rig& rig, std::optional<int> raiseTo = std::nullopt) {
    auto pixels = grey(160, 90);
    for (int i = 0; i < 16; ++i) {
        if (i == 8 && raiseTo) rig.encoder->setBitrate(*raiseTo, 30);
        rig.encoder->encode(frameOf(pixels), std::nullopt, {4});
        rig.now += 0.0625;
    }
    rig.scripted->emit(0, EncodedImage{});
}

TEST(FrameMarkerVideoEncoder, OnlyAStarvingH264ScreenEncoderWithItsBudgetBackIsRestarted) {
    struct Case {
        const char* codec;
        int mode;
        bool dropReporting;
        std::size_t starts;
    };
    for (const auto& c : {Case{"H264", 1, true, 2}, Case{"h264", 1, true, 2}, Case{"H264", 0, true, 1},
                          Case{"H265", 1, true, 1}, Case{"H264", 1, false, 1}}) {
        SCOPED_TRACE(std::string(c.codec) + " mode " + std::to_string(c.mode) + (c.dropReporting ? "" : " no drops"));
        Rig rig(c.codec);
        if (c.dropReporting) rig.encoder->setDropCallback([](std::uint32_t) {});
        rig.scripted->script->dropOnEncode = true;
        ASSERT_EQ(rig.start(640, 360, c.mode, 500), 0);
        starveOneSecond(rig);
        starveOneSecond(rig);
        EXPECT_EQ(rig.record().starts.size(), 1u) << "the end of the second window starts at 500";
        starveOneSecond(rig, 1000);
        EXPECT_EQ(rig.record().starts.size(), 1u) << "the third window's minimum is still 500";
        starveOneSecond(rig);
        rig.encoder->encode(frameOf(grey(160, 90)), std::nullopt, {4});
        EXPECT_EQ(rig.record().starts.size(), c.starts);
        if (c.starts == 2) {
            EXPECT_EQ(rig.record().starts.back().startBitrate, 1000);
            EXPECT_EQ(rig.record().frameTypes.back(), std::vector<int>{3});
            EXPECT_EQ(rig.record().bitrates.back(), (std::pair{1000, 30}));
            EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                                "H264 partial starvation recovery budgetKbps=1000 result=0"),
                      rig.log.end());
            rig.now += 0.0625;
            while (rig.now < 113.5) starveOneSecond(rig);
            EXPECT_EQ(rig.record().starts.size(), 2u) << "no second restart within 10 s";
        }
    }
}

TEST(FrameMarkerVideoEncoderFactory, OffersH265OnceAndCountsRefusedEncoders) {
    auto tracker = std::make_shared<OutboundFrameMarkerTracker>(8, nullptr);
    struct Case {
        bool offersHEVC;
        std::vector<VideoCodecInfo> inner, expected;
    };
    const VideoCodecInfo h264{"H264", {{"packetization-mode", "1"}}};
    const VideoCodecInfo h265{"H265", {{"profile-id", "1"}}};
    for (const auto& c : {Case{false, {h264}, {h264}}, Case{true, {h264}, {h264, {"H265", {}}}},
                          Case{true, {h265, h264}, {h265, h264}}}) {
        FrameMarkerVideoEncoderFactory factory(std::make_shared<ScriptedVideoEncoderFactory>(c.inner), tracker,
                                               c.offersHEVC, nullptr);
        EXPECT_EQ(factory.supportedCodecs(), c.expected);
    }

    auto scripted = std::make_shared<ScriptedVideoEncoderFactory>();
    auto counters = std::make_shared<WebRTCVideoCodecCounters>();
    FrameMarkerVideoEncoderFactory factory(scripted, tracker, true, counters);
    auto encoder = factory.createEncoder({"H264", {}});
    ASSERT_NE(dynamic_cast<FrameMarkerVideoEncoder*>(encoder.get()), nullptr);
    EXPECT_EQ(encoder->implementationName(), "scripted");
    scripted->refuse = true;
    EXPECT_EQ(factory.createEncoder({"H264", {}}), nullptr);
    EXPECT_EQ(counters->snapshot(protocol::RemoteVideoCodec::h264).encoderInitFailures, 1);
}

TEST(OutboundFrameMarkerTracker, DiagnosticFieldsAppearOnceTheirValuesExist) {
    OutboundFrameMarkerTracker tracker(8, nullptr);
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& [k, v] : tracker.diagnosticFields(2)) out.push_back(k);
        return out;
    };
    EXPECT_EQ(keys(), (std::vector<std::string>{"encoderErrorTotal", "encoderInputTotal", "encoderOutputTotal",
                                                "keyframeOutputTotal", "refreshRequestTotal"}));
    tracker.recordEncoderWork(1, 3);
    tracker.recordEncoderWork(1.5, 2);
    tracker.recordEncoderWork(-1, 2);
    tracker.recordEncoderWork(1, std::numeric_limits<double>::infinity());
    tracker.startDropCounting();
    tracker.recordInput(1.0);
    tracker.recordOutput(1.75, true);
    tracker.setTargetRate(800, 24);
    const auto f = tracker.diagnosticFields(2);
    EXPECT_EQ(f.size(), 14u);
    EXPECT_EQ(f.at("encoderCallSamples"), "2");
    EXPECT_EQ(f.at("encoderPrepareTotalMs"), "2.5");
    EXPECT_EQ(f.at("encoderCallTotalMs"), "5.0");
    EXPECT_EQ(f.at("encoderCallMaxMs"), "3.0");
    EXPECT_EQ(f.at("encoderDroppedTotal"), "0");
    EXPECT_EQ(f.at("encoderInputAgeMs"), "1000.0");
    EXPECT_EQ(f.at("encoderOutputAgeMs"), "250.0");
    EXPECT_EQ(tracker.diagnosticFields(0).at("encoderInputAgeMs"), "0.0");
    EXPECT_EQ(f.at("encoderTargetKbps"), "800");
    EXPECT_EQ(f.at("encoderTargetFps"), "24");
}

}  // namespace
}  // namespace lumorra::webrtc
