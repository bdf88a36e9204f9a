#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteMac/capture/HostSystemAudioPCM.h"

#include "LumorraPlatform/system/PlatformError.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace lumorra::host {
namespace {

using Scripted = lumorra::testing::ScriptedScreenCapture;
using lumorra::testing::ScriptedCaptureStream;
using lumorra::testing::TestTask;

platform::CaptureSample audioSample(std::int64_t count, double rate = 48000, std::int64_t channels = 1,
                                    platform::AudioSampleFormat format = platform::AudioSampleFormat::float32) {
    platform::CaptureSample sample;
    sample.outputType = platform::CaptureOutputType::audio;
    platform::CaptureAudio audio{.sampleRate = rate, .channels = channels, .format = format, .sampleCount = count, .pcm = {}};
    audio.pcm.resize(static_cast<std::size_t>(count) * audio.bytesPerFrame());
    std::vector<float> tone(static_cast<std::size_t>(count * channels), 0.25F);
    if (format == platform::AudioSampleFormat::float32) {
        if (!audio.pcm.empty()) std::memcpy(audio.pcm.data(), tone.data(), audio.pcm.size());
    } else {
        std::fill(audio.pcm.begin(), audio.pcm.end(), 0x40);
    }
    sample.audio = std::move(audio);
    return sample;
}

TEST(HostSystemAudioPCM, DecodesOnly48kHzMonoFloatOfOneToFortyEightThousandSamples) {
    struct Case {
        const char* name;
        platform::CaptureSample sample;
        bool decoded;
    };
    platform::CaptureSample invalid = audioSample(480);
    invalid.isValid = false;
    platform::CaptureSample unready = audioSample(480);
    unready.dataReady = false;
    platform::CaptureSample noFormat = audioSample(480);
    noFormat.audio.reset();
    platform::CaptureSample shortPCM = audioSample(480);
    shortPCM.audio->pcm.resize(100);
    const Case cases[] = {
        {"10 ms", audioSample(480), true},
        {"one sample", audioSample(1), true},
        {"one second", audioSample(48000), true},
        {"48,001 samples", audioSample(48001), false},
        {"empty", audioSample(0), false},
        {"stereo", audioSample(480, 48000, 2), false},
        {"44.1 kHz", audioSample(441, 44100), false},
        {"16-bit", audioSample(480, 48000, 1, platform::AudioSampleFormat::int16), false},
        {"invalid", invalid, false},
        {"not ready", unready, false},
        {"no format", noFormat, false},
        {"PCM shorter than its count", shortPCM, false},
    };
    for (const auto& c : cases) {
        const auto pcm = HostSystemAudioPCM::decode(c.sample);
        EXPECT_EQ(pcm.has_value(), c.decoded) << c.name;
        if (pcm) {
            EXPECT_EQ(pcm->frames, static_cast<std::size_t>(c.sample.audio->sampleCount)) << c.name;
            EXPECT_EQ(pcm->data, c.sample.audio->pcm) << c.name;
        }
    }
}

class HostSystemAudioCaptureTest : public testsupport::ShareableContentFixture {
protected:
    HostSystemAudioCaptureTest() { capture->setContent(contentWithDisplay(3)); }

    static std::exception_ptr failure(std::int64_t code) {
        return std::make_exception_ptr(platform::PlatformError("SCStreamErrorDomain", code));
    }
    HostSystemAudioCapture::Snapshot snapshot() {
        TestTask<HostSystemAudioCapture::Snapshot> task(runtime.main(), audio->snapshot());
        clock.runUntilIdle();
        return task.value();
    }
    void stop() {
        TestTask<void> task(runtime.main(), audio->stop());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded());
    }
    void deliver(const std::shared_ptr<ScriptedCaptureStream>& stream, const platform::CaptureSample& sample) {
        ASSERT_TRUE(stream->emitSample(sample));
        clock.runUntilIdle();
    }
    std::vector<std::string> audioLines() const {
        std::vector<std::string> lines;
        for (auto& line : log->lines()) {
            if (line.starts_with("system audio")) lines.push_back(line);
        }
        return lines;
    }

    std::shared_ptr<webrtc::WebRTCSystemAudioSource> source =
        std::make_shared<webrtc::WebRTCSystemAudioSource>([](std::string_view) {});
    std::shared_ptr<HostSystemAudioCapture> audio = HostSystemAudioCapture::make(
        source, {.capture = capture, .windowServer = windowServer, .clock = &clock, .log = log,
                 .pool = runtime.workers()});
};

TEST_F(HostSystemAudioCaptureTest, StartsOneAudioOnlyStreamAndPushesItsSamples) {
    audio->start();
    audio->start();
    clock.runUntilIdle();
    audio->start();  // running: nothing
    clock.runUntilIdle();
    ASSERT_EQ(capture->streams().size(), 1U);
    EXPECT_EQ(capture->contentQueries(), 1);
    const auto stream = capture->streams().front();
    EXPECT_EQ(stream->filter(), (platform::CaptureContentFilter{.displayID = 3, .excludedWindows = {}}));
    const auto configuration = stream->configuration();
    EXPECT_EQ(configuration.width, 2);
    EXPECT_EQ(configuration.height, 2);
    EXPECT_EQ(configuration.minimumFrameIntervalValue, 1);
    EXPECT_EQ(configuration.minimumFrameIntervalTimescale, 1);
    EXPECT_TRUE(configuration.capturesAudio);
    EXPECT_TRUE(configuration.excludesCurrentProcessAudio);
    EXPECT_EQ(configuration.sampleRate, 48000);
    EXPECT_EQ(configuration.channelCount, 1);
    EXPECT_TRUE(stream->running());
    EXPECT_EQ(audioLines(), std::vector<std::string>{"system audio capture started"});

    deliver(stream, audioSample(480));
    deliver(stream, audioSample(480, 44100));
    deliver(stream, audioSample(480, 48000, 2));
    EXPECT_EQ(source->buffer().written().frames, 480);
    EXPECT_EQ(source->buffer().written().nonSilentFrames, 480);
    EXPECT_EQ(snapshot().failures, 0);
}

TEST_F(HostSystemAudioCaptureTest, AfterStopNothingIsPushedOrStartedAgain) {
    audio->start();
    clock.runUntilIdle();
    const auto stream = capture->streams().front();
    deliver(stream, audioSample(480));
    stop();
    EXPECT_FALSE(stream->running());
    EXPECT_EQ(source->buffer().count(), 0);  // emptied
    const auto before = source->buffer().written();
    deliver(stream, audioSample(480));
    EXPECT_EQ(source->buffer().written(), before);
    audio->start();
    clock.runUntilIdle();
    EXPECT_EQ(capture->streams().size(), 1U);
    EXPECT_FALSE(snapshot().starting);
}

TEST_F(HostSystemAudioCaptureTest, StopDuringTheStartEndsTheLoopAndTheStream) {
    capture->queueAnswer(Scripted::Delay{});
    audio->start();
    clock.runUntilIdle();
    stop();
    release();
    EXPECT_TRUE(capture->streams().empty());
    const auto state = snapshot();
    EXPECT_FALSE(state.starting);
    EXPECT_EQ(state.failures, 0);
}

TEST_F(HostSystemAudioCaptureTest, FailuresShareOneBudgetThatASuccessDoesNotReset) {
    capture->queueAnswer(Scripted::Failure{"SCStreamErrorDomain", -3801});
    int made = 0;
    capture->scriptStreams([&](ScriptedCaptureStream& stream) {
        if (++made == 1) stream.failStart(failure(-3805));
    });
    audio->start();
    clock.runUntilIdle();
    EXPECT_EQ(audioLines(), std::vector<std::string>{"system audio unavailable code=-3801 attempt=1"});
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(capture->contentQueries(), 1);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(capture->contentQueries(), 2);
    EXPECT_EQ(audioLines().back(), "system audio unavailable code=-3805 attempt=2");
    EXPECT_FALSE(capture->streams().front()->running());
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(capture->contentQueries(), 2);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(capture->streams().size(), 2U);
    EXPECT_EQ(audioLines().back(), "system audio capture started");
    EXPECT_EQ(snapshot().failures, 2);

    // A stale stream's stop changes nothing; the current one's raises the count to three: no restart.
    capture->streams().front()->reportStop(failure(-3808));
    clock.runUntilIdle();
    EXPECT_EQ(snapshot().failures, 2);
    capture->streams().back()->reportStop(failure(-3808));
    clock.runUntilIdle();
    clock.advance(std::chrono::seconds(10));
    const auto state = snapshot();
    EXPECT_EQ(state.failures, 3);
    EXPECT_FALSE(state.starting || state.streaming);
    EXPECT_EQ(capture->streams().size(), 2U);
    EXPECT_EQ(capture->contentQueries(), 3);
    EXPECT_EQ(audioLines().size(), 3U);
}

TEST_F(HostSystemAudioCaptureTest, AnUnexpectedStopRestartsAtOnceAndAThirdFailureEndsTheLoop) {
    audio->start();
    clock.runUntilIdle();
    capture->streams().front()->reportStop(failure(-3808));
    clock.runUntilIdle();
    ASSERT_EQ(capture->streams().size(), 2U);  // no pause
    EXPECT_EQ(snapshot().failures, 1);
    capture->queueAnswer(Scripted::Failure{"SCStreamErrorDomain", 7});
    capture->queueAnswer(Scripted::Failure{"SCStreamErrorDomain", 8});
    capture->streams().back()->reportStop(failure(-3808));
    clock.runUntilIdle();
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(audioLines(), (std::vector<std::string>{"system audio capture started", "system audio capture started",
                                                      "system audio unavailable code=7 attempt=3"}));
    EXPECT_EQ(capture->contentQueries(), 3);
    EXPECT_FALSE(snapshot().starting);
}

TEST_F(HostSystemAudioCaptureTest, AFailedAddDiscardsTheStreamAndCounts) {
    capture->scriptStreams([&](ScriptedCaptureStream& stream) { stream.failAdd(failure(-3802)); });
    audio->start();
    clock.runUntilIdle();
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(audioLines(), (std::vector<std::string>{"system audio unavailable code=-3802 attempt=1",
                                                      "system audio unavailable code=-3802 attempt=2",
                                                      "system audio unavailable code=-3802 attempt=3"}));
    EXPECT_EQ(capture->streams().size(), 3U);
    EXPECT_EQ(clock.pendingWaits(), 0U);
    EXPECT_FALSE(snapshot().streaming);
}

TEST_F(HostSystemAudioCaptureTest, WithoutPermissionOrDisplayNothingStartsAndNothingRetries) {
    windowServer->preflight = false;
    audio->start();
    clock.runUntilIdle();
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(audioLines(), std::vector<std::string>{"system audio unavailable: screen capture permission"});
    EXPECT_EQ(capture->contentQueries(), 0);
    EXPECT_TRUE(capture->streams().empty());

    windowServer->preflight = true;
    capture->setContent({});
    audio->start();  // idle again: a new loop, which finds no display
    clock.runUntilIdle();
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(audioLines().size(), 1U);
    EXPECT_EQ(capture->contentQueries(), 1);
    EXPECT_TRUE(capture->streams().empty());
    EXPECT_EQ(snapshot().failures, 0);
}

}  // namespace
}  // namespace lumorra::host
