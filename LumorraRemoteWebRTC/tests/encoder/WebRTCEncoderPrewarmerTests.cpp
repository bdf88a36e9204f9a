/*
 * Checks how encoders are warmed before a session: one encoder per codec is started, given a black
 * key frame and kept only if it produces output. The prewarmer tests then wrap that preparation in
 * start and stop calls, whose work is queued on an io_context and runs only when the test drains
 * it. A scripted factory counts open encoders and records every one it made, so the tests can tell
 * a released encoder from one that was never built.
 */
#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"

#include "LumorraRemoteWebRTC/testing/encoder/ScriptedVideoEncoder.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteVideoCodec;
using Reason = protocol::RemoteVideoCodecFallbackReason;
using testing::ScriptedVideoEncoderFactory;

// Warm-up runs against a scripted factory with the log captured and H.265 decided by the test.
struct Warmup {
    // The environment points at this object's health, and its log callback captures this, so a
    // Warmup has to stay where it was constructed.
    explicit Warmup(bool hevc = true) {
        environment.cores = 6;
        environment.health = &health;
        environment.hostEncodesHEVC = [hevc] { return hevc; };
        environment.log = [this](std::string_view line) { lines.emplace_back(line); };
    }

    // Matches only the start of a line, because some lines end in a measured duration.
    bool logged(const std::string& prefix) const {
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // A null resource, or one that is not a set, fails the cast and gives an empty list.
    std::vector<RemoteVideoCodec> warmed(const EncoderWarmupResource* resource) const {
        std::vector<RemoteVideoCodec> codecs;
        if (const auto* set = dynamic_cast<const NativeEncoderWarmupSet*>(resource))
            for (const auto& one : set->resources()) codecs.push_back(one->codec());
        return codecs;
    }

    ScriptedVideoEncoderFactory factory;
    WebRTCVideoCodecHealth health;
    EncoderWarmupEnvironment environment;
    std::vector<std::string> lines;
};

TEST(NativeEncoderWarmupResource, StartsWithTheScreenSharingSettingsAndOneBlackKeyFrame) {
    Warmup warmup;
    auto resource = NativeEncoderWarmupResource::prepare(RemoteVideoCodec::h264, warmup.factory, warmup.environment);
    ASSERT_TRUE(resource);
    ASSERT_EQ(warmup.factory.records().size(), 1u);
    const auto record = warmup.factory.records()[0];
    ASSERT_EQ(record.starts.size(), 1u);
    const auto& settings = record.starts[0];
    EXPECT_EQ(settings.name, "H264");
    // Compared as one list in a fixed order: size 1280x720, bitrates 2500 to start within 100 to
    // 4000, 30 frames, qpMax 56, mode 1.
    EXPECT_EQ(std::vector<int>({settings.width, settings.height, settings.startBitrate, settings.minBitrate,
                                settings.maxBitrate, settings.maxFramerate, settings.qpMax, settings.mode}),
              std::vector<int>({1280, 720, 2500, 100, 4000, 30, 56, 1}));
    EXPECT_EQ(record.cores, std::vector<int>{6});
    ASSERT_EQ(record.frames.size(), 1u);
    EXPECT_EQ(record.frames[0].timeStampNs, 1'000'000'000);
    EXPECT_EQ(record.frames[0].rotation, VideoRotation::r0);
    EXPECT_EQ(record.frameTypes[0], std::vector<int>{VideoFrameType::key});
    const auto picture = record.frames[0].buffer->toI420();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1280);
    EXPECT_EQ(picture->height(), 720);
    // With rows of 1280 bytes, 640 * 360 = 230400 is the first pixel of row 180. Black luma is 16
    // in video range and 0 in full range, so a limit of 20 accepts both.
    EXPECT_LT(picture->dataY()[640 * 360], 20);  // black

    EXPECT_TRUE(warmup.logged("encoder warmup begin codec=h264 synthetic=true"));
    EXPECT_TRUE(warmup.logged("encoder warmup initialized codec=h264 durationMs="));
    EXPECT_TRUE(warmup.logged("encoder warmup ready codec=h264 durationMs="));
    // A prepared encoder stays open for as long as the resource is held; close is what releases
    // it.
    EXPECT_EQ(warmup.factory.openEncoders(), 1);
    resource->close();
    EXPECT_EQ(warmup.factory.openEncoders(), 0);
    EXPECT_GT(EncoderWarmupEnvironment::processorsOnline(), 0);
}

TEST(NativeEncoderWarmupResource, H264NeedsAnEntryNamedExactlyH264) {
    for (const std::string name : {"h264", "H.264", "video/H264"}) {
        Warmup warmup;
        // The H265 entry shows that another codec is not taken as a substitute: no encoder is even
        // requested.
        ScriptedVideoEncoderFactory factory({{name, {}}, {"H265", {}}});
        EXPECT_FALSE(NativeEncoderWarmupResource::prepare(RemoteVideoCodec::h264, factory, warmup.environment));
        EXPECT_TRUE(factory.requested().empty());
        EXPECT_TRUE(warmup.logged("encoder warmup unavailable codec=h264"));
    }
}

TEST(NativeEncoderWarmupResource, FailuresReleaseTheEncoderAndOnlyAnHEVCStartFailureIsRecorded) {
    struct Case {
        RemoteVideoCodec codec;
        int startResult;
        bool output;
        std::string line;
        std::optional<Reason> recorded;
    };
    // A start result of -1 is recorded in the health for H.265 but not for H.264, and missing
    // output is recorded for neither. The initialized line is expected even when the start fails.
    const std::vector<Case> cases = {
        {RemoteVideoCodec::h264, -1, true, "encoder warmup initialized codec=h264", std::nullopt},
        {RemoteVideoCodec::h265, -1, true, "encoder warmup initialized codec=h265", Reason::encoderInitFailed},
        {RemoteVideoCodec::h264, 0, false, "encoder warmup no output codec=h264 result=0", std::nullopt},
        {RemoteVideoCodec::h265, 0, false, "encoder warmup no output codec=h265 result=0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh Warmup for each case keeps recorded reasons, log lines and encoder records from
        // carrying over.
        Warmup warmup;
        // With no time to wait, the cases without output fail at once instead of using up the
        // default wait.
        warmup.environment.outputWait = std::chrono::milliseconds(0);
        warmup.factory.script->startResult = c.startResult;
        warmup.factory.script->outputOnEncode = c.output;
        EXPECT_FALSE(NativeEncoderWarmupResource::prepare(c.codec, warmup.factory, warmup.environment));
        EXPECT_TRUE(warmup.logged(c.line));
        EXPECT_EQ(warmup.health.encoder(), c.recorded);
        EXPECT_EQ(warmup.factory.openEncoders(), 0);
        // One record proves an encoder was made, so zero open encoders above means it was
        // released.
        ASSERT_EQ(warmup.factory.records().size(), 1u);
    }

    // An encoder reason already there is kept.
    Warmup recorded;
    recorded.health.recordEncoder(Reason::encoderNoOutput);
    recorded.factory.script->startResult = -1;
    EXPECT_FALSE(NativeEncoderWarmupResource::prepare(RemoteVideoCodec::h265, recorded.factory, recorded.environment));
    EXPECT_EQ(recorded.health.encoder(), Reason::encoderNoOutput);

    // A failed encode and an empty image are no output either.
    Warmup failedEncode;
    failedEncode.environment.outputWait = std::chrono::milliseconds(0);
    failedEncode.factory.script->encodeResult = -1;
    EXPECT_FALSE(NativeEncoderWarmupResource::prepare(RemoteVideoCodec::h264, failedEncode.factory,
                                                      failedEncode.environment));
    EXPECT_TRUE(failedEncode.logged("encoder warmup no output codec=h264 result=-1"));
    Warmup empty;
    empty.environment.outputWait = std::chrono::milliseconds(0);
    empty.factory.script->outputBytes = 0;
    EXPECT_FALSE(NativeEncoderWarmupResource::prepare(RemoteVideoCodec::h264, empty.factory, empty.environment));
    EXPECT_EQ(empty.factory.openEncoders(), 0);
}

TEST(NativeEncoderWarmupResource, SessionCodecsWarmH265OnlyWhenTheHostEncodesIt) {
    Warmup both;
    auto set = NativeEncoderWarmupResource::prepareSessionCodecs(both.factory, both.environment);
    EXPECT_EQ(both.warmed(set.get()), (std::vector<RemoteVideoCodec>{RemoteVideoCodec::h264, RemoteVideoCodec::h265}));
    EXPECT_EQ(both.factory.openEncoders(), 2);
    set->close();
    EXPECT_EQ(both.factory.openEncoders(), 0);

    Warmup h264Only(false);
    set = NativeEncoderWarmupResource::prepareSessionCodecs(h264Only.factory, h264Only.environment);
    EXPECT_EQ(h264Only.warmed(set.get()), std::vector<RemoteVideoCodec>{RemoteVideoCodec::h264});
    // H.265 is ruled out before the factory is asked, not after a failed attempt.
    EXPECT_EQ(h264Only.factory.requested(), std::vector<std::string>{"H264"});

    // An H.264 encoder without output in time leaves the set without H.264.
    Warmup silent;
    silent.environment.outputWait = std::chrono::milliseconds(0);
    silent.factory.script->outputOnEncode = false;
    // When nothing could be warmed the result is null, not an empty set.
    EXPECT_FALSE(NativeEncoderWarmupResource::prepareSessionCodecs(silent.factory, silent.environment));
    EXPECT_EQ(silent.factory.openEncoders(), 0);
    EXPECT_EQ(std::chrono::milliseconds(EncoderWarmupEnvironment{}.outputWait), std::chrono::seconds(5));
}

// The warm-up queue runs on a context only the test drives, so "while preparing" is exact.
class Prewarmer : public ::testing::Test {
protected:
    // An io_context that has run out of work is stopped, and run would return at once without
    // restart. Each drain therefore executes everything queued so far, including work queued by
    // the handlers themselves.
    void drain() {
        context.restart();
        context.run();
    }

    std::unique_ptr<EncoderWarmupResource> prepareNow() {
        ++preparations;
        // The hook is cleared before it is called, so it fires in one preparation only and a
        // second run started from inside it proceeds normally.
        if (duringPreparation) std::exchange(duringPreparation, nullptr)();
        return NativeEncoderWarmupResource::prepareSessionCodecs(warmup.factory, warmup.environment);
    }

    core::asio::io_context context;
    Warmup warmup;
    int preparations = 0;
    std::function<void()> duringPreparation;
    // Declared last so that it is destroyed first, while the context and the members its callback
    // uses still exist.
    std::optional<WebRTCEncoderPrewarmer> prewarmer{std::in_place, context.get_executor(), [this] { return prepareNow(); }};
};

// Repeated start or stop calls change nothing: two starts give one preparation with two encoders,
// H.264 and H.265. A start cancelled before the drain leaves the count at 1.
TEST_F(Prewarmer, KeepsTheEncodersUntilStopAndAStopRightAfterStartBuildsNothing) {
    prewarmer->start();
    prewarmer->start();
    drain();
    EXPECT_EQ(preparations, 1);
    EXPECT_EQ(warmup.factory.openEncoders(), 2);
    prewarmer->stop();
    prewarmer->stop();
    drain();
    EXPECT_EQ(warmup.factory.openEncoders(), 0);

    prewarmer->start();
    prewarmer->stop();
    drain();
    EXPECT_EQ(preparations, 1);
    EXPECT_EQ(warmup.factory.openEncoders(), 0);

    // Each start builds new encoders; releasing the prewarmer releases them.
    prewarmer->start();
    drain();
    // Records include closed encoders: two from the first run and two from this one.
    EXPECT_EQ(warmup.factory.records().size(), 4u);
    prewarmer.reset();
    drain();
    EXPECT_EQ(warmup.factory.openEncoders(), 0);
}

TEST_F(Prewarmer, AStartDuringARunningPreparationAfterAStopClosesTheOldResult) {
    prewarmer->start();
    // Runs inside the first preparation, before it builds its encoders. That run still completes,
    // but its result belongs to a start already stopped, so it must be closed while the new start
    // gets a preparation of its own.
    duringPreparation = [this] {
        prewarmer->stop();
        prewarmer->start();
    };
    drain();
    EXPECT_EQ(preparations, 2);
    // The first run's two encoders were closed when it finished; the second run's stay warm.
    EXPECT_EQ(warmup.factory.records().size(), 4u);
    EXPECT_EQ(warmup.factory.openEncoders(), 2);
    // Records are in creation order, so 0 and 1 belong to the first run; each must be released
    // exactly once.
    EXPECT_EQ(warmup.factory.records()[0].releases, 1);
    EXPECT_EQ(warmup.factory.records()[1].releases, 1);
    EXPECT_TRUE(prewarmer->running());
    prewarmer->stop();
    drain();
    EXPECT_EQ(warmup.factory.openEncoders(), 0);
}

TEST_F(Prewarmer, AReleaseWhileARunIsQueuedBuildsNothing) {
    prewarmer->start();
    // The queued work outlives the prewarmer, and the drain must run it without calling the
    // preparation.
    prewarmer.reset();
    drain();
    EXPECT_EQ(preparations, 0);
    EXPECT_EQ(warmup.factory.openEncoders(), 0);
}

}  // namespace
}  // namespace lumorra::webrtc
