#include "LumorraRemoteMac/capture/HostDisplayCapture.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/capture/ScreenCaptureStreamError.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using lumorra::testing::ScriptedCaptureStream;
using lumorra::testing::TestTask;
using protocol::RemoteQualityProfile;

std::string errorCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return e.code();
    } catch (...) {
        return "other";
    }
}

platform::CaptureSample screenSample() {
    platform::CaptureSample sample;
    sample.imageBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{8, 8});
    sample.presentationSeconds = 2.0;
    sample.attachments = std::vector<platform::PlatformDictionary>{{{"SCStreamUpdateFrameStatus", std::int64_t{0}}}};
    return sample;
}

class HostDisplayCaptureTest : public ::testing::Test {
protected:
    HostDisplayCaptureTest() {
        platform::ShareableContent content;
        content.displays.push_back({.displayID = 1, .width = 2560, .height = 1440, .frame = {0, 0, 2560, 1440}});
        content.displays.push_back({.displayID = 2, .width = 1728, .height = 1117, .frame = {2560, 0, 1728, 1117}});
        capture->setContent(content);
    }

    std::shared_ptr<HostDisplayCapture> make(std::optional<std::uint32_t> display = std::nullopt) {
        HostDisplayCapture::Services services{capture,           windowServer, query, &clock, log, stages, nullptr,
                                              runtime.workers(), runtime.blocking()};
        return HostDisplayCapture::create(std::move(services), display, true, std::nullopt);
    }

    TestTask<HostDisplayGeometry> startTask(HostDisplayCapture& component) {
        auto handler = [this](const HostCapturedFrame& frame) {
            const std::scoped_lock hold(framesLock);
            frames.push_back(frame);
        };
        return TestTask<HostDisplayGeometry>(runtime.main(),
                                             component.start(RemoteQualityProfile::balanced, handler, nullptr));
    }

    TestTask<HostDisplayGeometry> start(HostDisplayCapture& component) {
        auto task = startTask(component);
        clock.runUntilIdle();
        return task;
    }

    std::vector<webrtc::WebRTCIceDiagnosticEntry> journalEntries() const {
        const auto bytes = lumorra::testing::contentOf(journal);
        if (!bytes) return {};
        return webrtc::decodeJournalLines(*bytes);
    }

    std::vector<std::string> stagesWritten() const {
        std::vector<std::string> names;
        for (const auto& entry : journalEntries()) {
            EXPECT_EQ(entry.record.kind, "capture");
            EXPECT_EQ(entry.record.fields.size(), 2U);
            EXPECT_EQ(entry.record.fields.at("elapsedMs"), "0");
            names.push_back(entry.record.fields.at("stage"));
        }
        return names;
    }

    bool logged(const std::string& line) const {
        const auto lines = log->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    // Start completions and stop reports wait here until the test runs them.
    core::asio::io_context completions;
    std::shared_ptr<lumorra::testing::ScriptedScreenCapture> capture =
        std::make_shared<lumorra::testing::ScriptedScreenCapture>(completions.get_executor());
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<HostShareableContentQuery> query = std::make_shared<HostShareableContentQuery>(
        HostShareableContentQuery::Context{capture, windowServer, &clock, log, runtime.workers(), runtime.blocking()});
    core::asio::io_context writes;
    const webrtc::WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const std::filesystem::path journal = home.path() / "journal.jsonl";
    std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> stages =
        std::make_shared<webrtc::WebRTCConnectionDiagnostics>(journal, clock, writes.get_executor(), trace);
    std::mutex framesLock;
    std::vector<HostCapturedFrame> frames;
};

TEST_F(HostDisplayCaptureTest, ASecondStartWhileTheFirstWaitsForContentFailsAtOnce) {
    capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Delay{});
    auto component = make();
    auto first = start(*component);
    ASSERT_FALSE(first.done());

    auto second = start(*component);
    ASSERT_TRUE(second.done());
    EXPECT_EQ(errorCode(second.error()), "remote_host_capture_already_running");

    capture->release();
    clock.runUntilIdle();
    completions.poll();
    clock.runUntilIdle();
    ASSERT_TRUE(first.succeeded());
    EXPECT_EQ(first.value().id, "1");
    EXPECT_TRUE(logged("capture prewarmed fresh shareable content"));
}

TEST_F(HostDisplayCaptureTest, DeniedScreenRecordingLeavesTheComponentIdleWithoutAStream) {
    windowServer->preflight = false;
    auto component = make();
    auto task = start(*component);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(errorCode(task.error()), "remote_screen_recording_denied");
    EXPECT_FALSE(component->sessionIDForTesting());
    EXPECT_TRUE(capture->streams().empty());
    for (const auto& line : log->lines()) EXPECT_EQ(line.find("fallback"), std::string::npos) << line;

    // Idle again: the next start runs.
    windowServer->preflight = true;
    auto again = start(*component);
    completions.poll();
    clock.runUntilIdle();
    EXPECT_TRUE(again.succeeded());
}

TEST_F(HostDisplayCaptureTest, EveryStreamOfTheSessionUsesTheSizeLockedFromAllDisplays) {
    auto component = make();
    auto task = start(*component);
    completions.poll();
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), (HostDisplayGeometry{"1", {0, 0, 2560, 1440}, 2560, 1440}));
    EXPECT_TRUE(logged("capture lock output=2560x1440 displays=2"));

    ASSERT_EQ(capture->streams().size(), 1U);
    const auto stream = capture->streams()[0];
    EXPECT_EQ(stream->filter(), (platform::CaptureContentFilter{1, {}}));
    platform::CaptureStreamConfiguration expected;
    expected.width = 2560;
    expected.height = 1440;
    expected.minimumFrameIntervalValue = 1;
    expected.minimumFrameIntervalTimescale = 60;
    expected.queueDepth = 8;
    expected.pixelFormat = platform::PixelFormat::bgra;
    expected.backgroundRed = expected.backgroundGreen = expected.backgroundBlue = 0;
    expected.backgroundAlpha = 1;
    expected.showsCursor = true;
    expected.capturesAudio = false;
    EXPECT_EQ(stream->configuration(), expected);

    // The smaller display gets the same size while the session runs.
    const platform::ShareableDisplay smaller{.displayID = 2, .width = 1728, .height = 1117, .frame = {}};
    EXPECT_EQ(component->captureConfiguration(smaller, RemoteQualityProfile::balanced).width, 2560);
    EXPECT_EQ(component->captureConfiguration(smaller, RemoteQualityProfile::balanced).height, 1440);
    ASSERT_EQ(component->slotsForTesting().count("1"), 1U);
    EXPECT_TRUE(logged("capture startCapture ok display=1 waitMs=0"));
    EXPECT_EQ(stagesWritten(), std::vector<std::string>{"capture.startReturned"});
    // Without a connection generation the session id labels the stages.
    ASSERT_TRUE(component->sessionIDForTesting());
    EXPECT_EQ(journalEntries().at(0).generation, component->sessionIDForTesting()->lowerText());

    TestTask<std::optional<HostDisplayGeometry>> current(runtime.main(), component->currentGeometry());
    clock.runUntilIdle();
    EXPECT_EQ(current.value(), task.value());
}

TEST_F(HostDisplayCaptureTest, AStartSupersededWhileItWaitsForContentThrowsACancellationAndChangesNothing) {
    capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Delay{});
    auto component = make();
    auto first = start(*component);
    ASSERT_FALSE(first.done());
    TestTask<void> stop(runtime.main(), component->stop());
    clock.runUntilIdle();
    ASSERT_TRUE(stop.succeeded());
    auto second = start(*component);  // a new session before the first one's content arrives
    const auto secondSession = component->sessionIDForTesting();
    ASSERT_TRUE(secondSession);

    capture->release();
    clock.runUntilIdle();
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(first.cancelled());
    EXPECT_EQ(component->sessionIDForTesting(), secondSession);  // not reset by the superseded start
    completions.poll();
    clock.runUntilIdle();
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(capture->streams().size(), 1U);
}

TEST_F(HostDisplayCaptureTest, ACancelledStartResetsTheSessionAndRethrows) {
    capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Delay{});
    auto component = make();
    auto task = start(*component);
    task.cancel();
    clock.runUntilIdle();
    capture->release();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_TRUE(task.cancelled());
    EXPECT_FALSE(component->sessionIDForTesting());
    EXPECT_TRUE(capture->streams().empty());
}

TEST_F(HostDisplayCaptureTest, AStreamStartedAfterTheSessionEndedIsRetiredAndAskedToStop) {
    auto component = make();
    auto task = start(*component);  // waits for its stream's start completion
    ASSERT_FALSE(task.done());
    ASSERT_EQ(capture->streams().size(), 1U);
    TestTask<void> stop(runtime.main(), component->stop());
    clock.runUntilIdle();
    ASSERT_TRUE(stop.succeeded());

    completions.poll();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(capture->streams()[0]->calls(),
              (std::vector<std::string>{"addOutput", "startCapture", "removeOutput", "stopCapture"}));
    EXPECT_TRUE(component->slotsForTesting().empty());
}

TEST_F(HostDisplayCaptureTest, WithoutALockedSizeTheCaptureSizeIsRoundedDownToEvenAndAtLeastTwo) {
    auto component = make();
    struct Case {
        std::int64_t width, height, expectedWidth, expectedHeight;
    };
    for (const Case& c : {Case{1, 1, 2, 2}, Case{1729, 1117, 1728, 1116}, Case{5120, 2880, 2560, 1440}}) {
        const platform::ShareableDisplay display{.displayID = 3, .width = c.width, .height = c.height, .frame = {}};
        const auto configuration = component->captureConfiguration(display, RemoteQualityProfile::balanced);
        EXPECT_EQ(configuration.width, c.expectedWidth) << c.width;
        EXPECT_EQ(configuration.height, c.expectedHeight) << c.height;
    }
}

TEST_F(HostDisplayCaptureTest, AMissingRequestedDisplayResetsTheSession) {
    auto component = make(7);
    auto task = start(*component);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(errorCode(task.error()), "remote_host_display_unavailable");
    EXPECT_FALSE(component->sessionIDForTesting());
    EXPECT_FALSE(component->lockedOutputSizeForTesting());
    EXPECT_TRUE(capture->streams().empty());
}

TEST_F(HostDisplayCaptureTest, AFailedStreamStartRetiresItsOutputAndResetsTheSession) {
    capture->scriptStreams([](ScriptedCaptureStream& stream) {
        stream.failStart(std::make_exception_ptr(platform::PlatformError(std::string(platform::ScreenCaptureStreamError::domain),
                                                                         -3801)));
    });
    auto component = make();
    auto task = start(*component);
    completions.poll();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(errorCode(task.error()), "remote_screen_recording_denied");
    EXPECT_FALSE(component->sessionIDForTesting());
    ASSERT_EQ(capture->streams().size(), 1U);
    EXPECT_EQ(capture->streams()[0]->calls(),
              (std::vector<std::string>{"addOutput", "startCapture", "removeOutput"}));  // never asked to stop
}

class HostDisplayCaptureFirstSampleTest : public HostDisplayCaptureTest {
protected:
    void SetUp() override {
        capture->scriptStreams([this](ScriptedCaptureStream& stream) {
            if (startError) stream.failStart(startError);
            stream.setStartSample(ScriptedCaptureStream::StartSample::beforeCompletion, screenSample());
        });
    }

    // Starts with the completion held back: the first sample settles the start.
    void startBySample() {
        component = make();
        auto task = start(*component);
        ASSERT_TRUE(task.succeeded());
        EXPECT_TRUE(logged("capture startCapture started by first sample display=1 waitMs=0"));
        EXPECT_EQ(stagesWritten(), (std::vector<std::string>{"capture.firstSample", "capture.startedBySample"}));
        ASSERT_EQ(frames.size(), 1U);  // the pacer is inactive: the frame went straight on
    }

    std::exception_ptr startError;
    std::shared_ptr<HostDisplayCapture> component;
};

TEST_F(HostDisplayCaptureFirstSampleTest, ALaterSuccessConfirmsThroughTheLedger) {
    startBySample();
    const auto slot = component->slotsForTesting().at("1");
    component->mutableRecoveryForTesting() = {2, slot.streamID};

    completions.poll();
    clock.runUntilIdle();
    EXPECT_EQ(component->recoveryForTesting(), HostCaptureRecoveryLedger{});
    EXPECT_EQ(stagesWritten(), (std::vector<std::string>{"capture.firstSample", "capture.startedBySample",
                                                         "capture.startReturned"}));
    EXPECT_TRUE(component->laterHandlerCallsForTesting().empty());
}

TEST_F(HostDisplayCaptureFirstSampleTest, ALaterFailureReachesTheLateStartHandlerUnlessTheStopWasReported) {
    startError =
        std::make_exception_ptr(platform::PlatformError(std::string(platform::ScreenCaptureStreamError::domain), -3821));
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst);
        startBySample();
        if (stopFirst) component->slotsForTesting().at("1").output->didStopWithError(startError);
        completions.poll();
        clock.runUntilIdle();
        const auto expected = stopFirst ? std::vector<std::string>{"unexpectedStop"}
                                        : std::vector<std::string>{"lateStartFailure"};
        EXPECT_EQ(component->laterHandlerCallsForTesting(), expected);
        EXPECT_FALSE(component->slotsForTesting().at("1").output->stopNotificationActive());
        const auto lines = log->lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("capture startCapture FAILED after first sample: ");
        }));

        TestTask<void> stop(runtime.main(), component->stop());
        clock.runUntilIdle();
        ASSERT_TRUE(stop.succeeded());
        std::filesystem::remove(journal);
        frames.clear();
    }
}

TEST_F(HostDisplayCaptureTest, ConfirmingAStartOfAnEndedSessionDoesNothing) {
    auto component = make();
    auto task = start(*component);
    completions.poll();
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded());
    const auto session = *component->sessionIDForTesting();
    const auto streamID = component->slotsForTesting().at("1").streamID;

    TestTask<void> stop(runtime.main(), component->stop());
    clock.runUntilIdle();
    ASSERT_TRUE(stop.succeeded());
    const HostCaptureRecoveryLedger pending{1, streamID};
    component->mutableRecoveryForTesting() = pending;
    TestTask<void> confirm(runtime.main(), component->confirmStart(session, streamID));
    clock.runUntilIdle();
    ASSERT_TRUE(confirm.succeeded());
    EXPECT_EQ(component->recoveryForTesting(), pending);
}

TEST_F(HostDisplayCaptureTest, AFrameOfAnOlderTrackedHandlerIsDroppedBeforeTheHoldAndThePacer) {
    auto component = make();
    std::vector<HostCapturedFrame> delivered;
    auto older = component->trackedFrameHandler([&](const HostCapturedFrame& f) { delivered.push_back(f); });
    auto newer = component->trackedFrameHandler([&](const HostCapturedFrame& f) { delivered.push_back(f); });

    HostCapturedFrame frame;
    frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{4, 4});
    frame.timestampNs = 10;
    frame.hasNewContent = true;
    older(frame);
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(component->replayHold()->held());
    EXPECT_EQ(component->activity()->snapshot().frames, 0U);

    newer(frame);
    ASSERT_EQ(delivered.size(), 1U);
    EXPECT_EQ(delivered[0].pixelBuffer, frame.pixelBuffer);
    EXPECT_TRUE(component->replayHold()->held());
    EXPECT_EQ(component->activity()->snapshot().frames, 1U);
    EXPECT_EQ(component->activity()->snapshot().preparationSamples, 1U);
}

}  // namespace
}  // namespace lumorra::host

namespace lumorra::host {
namespace {

TEST(HostDisplayCaptureX11Test, AnXvfbDisplayStartsAtTheLockedSizeAndItsFramesReachTheHandler) {
    lumorra::testing::XvfbServer server({"-noreset"}, "640x480x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    auto permissions = std::make_shared<lumorra::testing::FixedHostPermissions>(
        platform::HostPermissionSnapshot{.screenRecording = true});
    auto screenCapture = std::make_shared<platform::SystemScreenCaptureService>(server.display, runtime.blocking());
    auto windowServer = std::make_shared<platform::SystemWindowServer>(server.display, permissions,
                                                                       "unix:path=/nonexistent/lumorra-test-bus");
    auto log = std::make_shared<testsupport::RecordingDiagLog>();
    auto query = std::make_shared<HostShareableContentQuery>(HostShareableContentQuery::Context{
        screenCapture, windowServer, &clock, log, runtime.workers(), runtime.blocking()});
    core::asio::io_context writes;
    const webrtc::WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const std::filesystem::path journal = home.path() / "journal.jsonl";
    auto stages = std::make_shared<webrtc::WebRTCConnectionDiagnostics>(journal, clock, writes.get_executor(), trace);
    auto component = HostDisplayCapture::create(
        {screenCapture, windowServer, query, &clock, log, stages, nullptr, runtime.workers(), runtime.blocking()},
        std::nullopt, false, protocol::RemoteConnectionGeneration("generation-1"));

    std::mutex lock;
    std::vector<HostCapturedFrame> frames;
    auto handler = [&](const HostCapturedFrame& frame) {
        const std::scoped_lock hold(lock);
        frames.push_back(frame);
    };
    TestTask<HostDisplayGeometry> task(runtime.main(),
                                       component->start(protocol::RemoteQualityProfile::balanced, handler, nullptr));
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        const std::scoped_lock hold(lock);
        return task.done() && !frames.empty() && lumorra::testing::contentOf(journal).has_value();
    }));
    ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    EXPECT_EQ(task.value().pixelWidth, 640);
    EXPECT_EQ(task.value().pixelHeight, 480);
    {
        const std::scoped_lock hold(lock);
        ASSERT_TRUE(frames.front().pixelBuffer);
        EXPECT_EQ(frames.front().pixelBuffer->format(), platform::PixelFormat::bgra);
        EXPECT_EQ(frames.front().pixelBuffer->width(), 640);
        EXPECT_EQ(frames.front().display, task.value());
    }
    bool returned = false;
    for (const auto& entry : webrtc::decodeJournalLines(*lumorra::testing::contentOf(journal))) {
        if (entry.record.fields.at("stage") == "capture.startReturned") returned = true;
        EXPECT_EQ(entry.generation, "generation-1");
    }
    EXPECT_TRUE(returned);

    TestTask<void> stop(runtime.main(), component->stop());
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return stop.done();
    }));
}

}  // namespace
}  // namespace lumorra::host
