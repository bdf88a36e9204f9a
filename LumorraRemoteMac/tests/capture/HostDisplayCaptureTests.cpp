/*
 * Drives the display capture through its whole life: start, late answers, recovery, the
 * window-list fallback, screen locks, privacy exclusion and display switches. Most tests run on
 * the test's own thread with a manual clock, where clock.runUntilIdle() runs the component's work
 * and a separate context holds back the platform's answers, so that a test picks the order in
 * which they meet. The fixtures build on each other, each adding a stream script or helpers. The
 * last part repeats the basic start and the exclusion against a real Xvfb display.
 */
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/capture/ScreenCaptureStreamError.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "ShareableContentFixture.h"

#include <X11/Xlib.h>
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

// Only a core::Error has a code; a platform error or a cancellation gives "other". The pointer
// must not be null, since rethrowing a null pointer is undefined, so tests check that the task is
// done first.
std::string errorCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return e.code();
    } catch (...) {
        return "other";
    }
}

// What an error says of itself.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "other";
    }
}

// Carries what a delivered frame needs here: a picture, a presentation time and a status
// attachment. A stream that emits it makes one frame reach the handler.
platform::CaptureSample screenSample() {
    platform::CaptureSample sample;
    sample.imageBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{8, 8});
    sample.presentationSeconds = 2.0;
    sample.attachments = std::vector<platform::PlatformDictionary>{{{"SCStreamUpdateFrameStatus", std::int64_t{0}}}};
    return sample;
}

// Holds the scripted platform and one recorder for each thing the capture reports: frames, events,
// log lines and journal stages. Two queues are driven by hand. The clock runs the component's
// strands, and completions holds the platform's answers to starts and stops, so a test can stop
// between "asked" and "answered".
class HostDisplayCaptureTest : public ::testing::Test {
protected:
    // Display 1 is the larger on both axes, so the size locked for a session with this content is
    // 2560x1440.
    HostDisplayCaptureTest() {
        platform::ShareableContent content;
        content.displays.push_back({.displayID = 1, .width = 2560, .height = 1440, .frame = {0, 0, 2560, 1440}});
        content.displays.push_back({.displayID = 2, .width = 1728, .height = 1117, .frame = {2560, 0, 1728, 1117}});
        capture->setContent(content);
    }

    // With no display requested the capture takes display 1 in these tests. No connection
    // generation is passed, so journal entries are labelled with the session id, and no own
    // identity is given, which affects which titled windows count as covers.
    std::shared_ptr<HostDisplayCapture> make(std::optional<std::uint32_t> display = std::nullopt) {
        HostDisplayCapture::Services services{capture,           windowServer, query,        &clock,
                                              log,               stages,       notifications, runtime.workers(),
                                              runtime.blocking(), applications, std::nullopt, lockEvents,
                                              runtime.main()};
        return HostDisplayCapture::create(std::move(services), display, true, std::nullopt);
    }

    // Only creates the task; nothing is driven here. The handlers refer to this fixture, so the
    // component must not deliver after the fixture is gone.
    TestTask<HostDisplayGeometry> startTask(HostDisplayCapture& component,
                                            RemoteQualityProfile profile = RemoteQualityProfile::balanced) {
        auto handler = [this](const HostCapturedFrame& frame) {
            const std::scoped_lock hold(framesLock);
            frames.push_back(frame);
        };
        auto onEvent = [this](const HostCaptureRuntimeEvent& event) { events.push_back(event); };
        return TestTask<HostDisplayGeometry>(runtime.main(), component.start(profile, handler, onEvent));
    }

    // Runs the strands and the platform's completions until neither has work.
    void settle() {
        // One answer can start work that asks the platform again, such as a stop followed by a new
        // start, so the two queues are run in turns. The context needs restart() because a poll
        // without work left stops it. The last run after the loop handles what the final poll
        // delivered. Time does not move.
        for (int i = 0; i < 4; ++i) {
            clock.runUntilIdle();
            completions.restart();
            completions.poll();
        }
        clock.runUntilIdle();
    }

    // Unlike settle(), this leaves the platform's answers unpolled: a start that gets as far as
    // its stream stays pending until the test polls completions or a first sample settles it.
    TestTask<HostDisplayGeometry> start(HostDisplayCapture& component) {
        auto task = startTask(component);
        clock.runUntilIdle();
        return task;
    }

    // Before the first stage is written there is no journal file, which counts as an empty list
    // and not as an error.
    std::vector<webrtc::WebRTCIceDiagnosticEntry> journalEntries() const {
        const auto bytes = lumorra::testing::contentOf(journal);
        if (!bytes) return {};
        return webrtc::decodeJournalLines(*bytes);
    }

    // Checks the shape of each record on the way. Because elapsedMs has to be "0", this suits
    // tests that have not moved the clock; the switch tests read the stages with a helper of their
    // own.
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

    // Matches a whole line. Lines that end in an error's text are looked up by prefix instead.
    bool logged(const std::string& line) const {
        const auto lines = log->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool loggedStartingWith(const std::string& prefix) const {
        const auto lines = log->lines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(prefix); });
    }

    // With no threads requested for either pool, work runs while the test drives it, which makes
    // the order of steps repeatable. It is declared first so that it is destroyed after everything
    // that uses its executors.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    // Before everything that can hold its executor: the stage recorder's writer strand outlives the capture.
    core::asio::io_context writes;
    // Start completions and stop reports wait here until the test runs them.
    core::asio::io_context completions;
    std::shared_ptr<lumorra::testing::ScriptedScreenCapture> capture =
        std::make_shared<lumorra::testing::ScriptedScreenCapture>(completions.get_executor());
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<lumorra::testing::FixedRunningApplications> applications =
        std::make_shared<lumorra::testing::FixedRunningApplications>();
    std::shared_ptr<lumorra::testing::RecordingDistributedNotificationCenter> notifications =
        std::make_shared<lumorra::testing::RecordingDistributedNotificationCenter>();
    std::shared_ptr<lumorra::testing::ScriptedScreenLockEvents> lockEvents =
        std::make_shared<lumorra::testing::ScriptedScreenLockEvents>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    // The query shares the scripted capture, window server, log and clock with the component, so
    // content answers queued on capture also reach the query.
    std::shared_ptr<HostShareableContentQuery> query = std::make_shared<HostShareableContentQuery>(
        HostShareableContentQuery::Context{capture, windowServer, &clock, log, runtime.workers(), runtime.blocking()});
    const webrtc::WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const std::filesystem::path journal = home.path() / "journal.jsonl";
    std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> stages =
        std::make_shared<webrtc::WebRTCConnectionDiagnostics>(journal, clock, writes.get_executor(), trace);
    std::mutex framesLock;
    std::vector<HostCapturedFrame> frames;
    std::vector<HostCaptureRuntimeEvent> events;
};

TEST_F(HostDisplayCaptureTest, ASecondStartWhileTheFirstWaitsForContentFailsAtOnce) {
    // The queued delay keeps the content query open until release(), which holds the first start
    // inside its wait.
    capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Delay{});
    auto component = make();
    auto first = start(*component);
    ASSERT_FALSE(first.done());

    // Refused while the first start is still waiting, so the session has to be claimed before the
    // content arrives and not once a stream runs.
    auto second = start(*component);
    ASSERT_TRUE(second.done());
    EXPECT_EQ(errorCode(second.error()), "remote_host_capture_already_running");

    // The steps go one by one: release() lets the content through, the run makes the stream and
    // asks it to start, the poll delivers the answer, and the last run resumes the start. This is
    // the first poll of completions in the test, so it needs no restart().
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
    // A denied permission has to end the start; trying the window list instead would leave a line
    // that mentions the fallback.
    for (const auto& line : log->lines()) EXPECT_EQ(line.find("fallback"), std::string::npos) << line;

    // Idle again: the next start runs.
    windowServer->preflight = true;
    auto again = start(*component);
    completions.poll();
    clock.runUntilIdle();
    EXPECT_TRUE(again.succeeded());
}

// The size is the maximum over both displays, 2560x1440 and 1728x1117, taken once at the start. It
// is then used for each display in the session, so that a switch does not change the size of the
// frames.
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
    // The whole configuration is compared, so a changed default shows up here as well. The stream
    // is asked for a frame interval of 1/60 s even with the balanced profile, whose pacing rate of
    // 30 is applied later by the cadence.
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
    // Without the lock this display would get 1728x1116, its own size rounded down to even.
    EXPECT_EQ(component->captureConfiguration(smaller, RemoteQualityProfile::balanced).width, 2560);
    EXPECT_EQ(component->captureConfiguration(smaller, RemoteQualityProfile::balanced).height, 1440);
    ASSERT_EQ(component->slotsForTesting().count("1"), 1U);
    // The wait is 0 because the manual clock has not moved between the request and the answer.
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
    // The stop completes although the first start is still held in its content query, so it must
    // not wait for that start.
    TestTask<void> stop(runtime.main(), component->stop());
    clock.runUntilIdle();
    ASSERT_TRUE(stop.succeeded());
    auto second = start(*component);  // a new session before the first one's content arrives
    const auto secondSession = component->sessionIDForTesting();
    ASSERT_TRUE(secondSession);

    // The content now reaches the first start, which finds that the current session is not its
    // own. It has to end without a reset, since a reset here would tear down the second session.
    capture->release();
    clock.runUntilIdle();
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(first.cancelled());
    EXPECT_EQ(component->sessionIDForTesting(), secondSession);  // not reset by the superseded start
    completions.poll();
    clock.runUntilIdle();
    EXPECT_TRUE(second.succeeded());
    // The one stream belongs to the second start; the superseded one leaves before it makes any.
    EXPECT_EQ(capture->streams().size(), 1U);
}

TEST_F(HostDisplayCaptureTest, ACancelledStartResetsTheSessionAndRethrows) {
    capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Delay{});
    auto component = make();
    auto task = start(*component);
    // The test does not fix when the cancellation takes effect. It releases the content afterwards
    // and checks the end state: a cancelled task, no session and no stream.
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
    // The session ends between the stream's start request and its answer. The stop succeeds at
    // once and does not wait for that answer.
    TestTask<void> stop(runtime.main(), component->stop());
    clock.runUntilIdle();
    ASSERT_TRUE(stop.succeeded());

    completions.poll();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_TRUE(task.cancelled());
    // The late answer says that the stream is running, with no session left to own it. Its output
    // is removed and it is told to stop, or it would go on capturing.
    EXPECT_EQ(capture->streams()[0]->calls(),
              (std::vector<std::string>{"addOutput", "startCapture", "removeOutput", "stopCapture"}));
    EXPECT_TRUE(component->slotsForTesting().empty());
}

// No start has run, so no size is locked and each display's own size counts. 1x1 is raised to 2x2,
// 1729x1117 loses one pixel on each axis, and 5120x2880 is brought down to 2560x1440, which keeps
// its proportions.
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
    // Display 7 is not in the content. A requested display is not replaced by another one: the
    // start fails, and the locked size is dropped with the session.
    auto component = make(7);
    auto task = start(*component);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(errorCode(task.error()), "remote_host_display_unavailable");
    EXPECT_FALSE(component->sessionIDForTesting());
    EXPECT_FALSE(component->lockedOutputSizeForTesting());
    EXPECT_TRUE(capture->streams().empty());
}

TEST_F(HostDisplayCaptureTest, AFailedStreamStartRetiresItsOutputAndResetsTheSession) {
    // The stream is made inside start(), so the failure is scripted through a callback that runs
    // on each new stream. The error has to carry the stream domain for its code to be mapped to a
    // denial.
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

// Streams here emit a sample before their start is answered, so the sample settles the start and
// the platform's answer comes late. What the late answer does, whether success, retryable failure
// or foreign error, is the subject of the tests.
class HostDisplayCaptureFirstSampleTest : public HostDisplayCaptureTest {
protected:
    void SetUp() override {
        capture->scriptStreams([this](ScriptedCaptureStream& stream) {
            // Read when the stream is made, so a test has to set startError before it calls
            // startBySample().
            if (startError) stream.failStart(startError);
            stream.setStartSample(ScriptedCaptureStream::StartSample::beforeCompletion, screenSample());
        });
    }

    // Starts with the completion held back: the first sample settles the start.
    void startBySample() {
        // start() does not poll completions, so a task that has succeeded here can only have been
        // settled by the sample. The stage list and the frame count are compared exactly, which
        // means that the journal and frames must be empty before each call.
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
    // Plants two failed attempts that wait for this very stream to be confirmed, so that the late
    // success has something to clear.
    component->mutableRecoveryForTesting() = {2, slot.streamID};

    completions.poll();
    clock.runUntilIdle();
    EXPECT_EQ(component->recoveryForTesting(), HostCaptureRecoveryLedger{});
    EXPECT_EQ(stagesWritten(), (std::vector<std::string>{"capture.firstSample", "capture.startedBySample",
                                                         "capture.startReturned"}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(component->windowListEntriesForTesting(), 0);
}

TEST_F(HostDisplayCaptureFirstSampleTest, ALaterRetryableFailureCountsOnceAsAStopEvenWhenTheStopWasReported) {
    startError =
        std::make_exception_ptr(platform::PlatformError(std::string(platform::ScreenCaptureStreamError::domain), -3821));
    // Runs both orders of two reports about the same failure: the late start answer alone, and a
    // stop report followed by that answer. Either way there must be one interruption and one
    // failed attempt; counting both would use up two of the three retries.
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst);
        startBySample();
        // Reported before completions are polled, so the failed start answer arrives second, for a
        // stream that has already been retired.
        if (stopFirst) component->slotsForTesting().at("1").output->didStopWithError(startError);
        settle();
        EXPECT_EQ(events, std::vector<HostCaptureRuntimeEvent>{HostCaptureRuntimeEvent::interrupted(1)});
        EXPECT_EQ(component->recoveryForTesting().failedAttempts, 1);
        EXPECT_EQ(component->windowListEntriesForTesting(), 0);
        const auto lines = log->lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("capture startCapture FAILED after first sample: ");
        }));

        TestTask<void> stop(runtime.main(), component->stop());
        settle();
        ASSERT_TRUE(stop.succeeded());
        // startBySample() expects exactly two stages and one frame, so what the first round left
        // behind has to go before the second.
        std::filesystem::remove(journal);
        frames.clear();
        events.clear();
    }
}

TEST_F(HostDisplayCaptureFirstSampleTest, ALaterFailureOutsideTheStreamDomainEntersTheWindowList) {
    // The number is the same as that of a retryable stream error, but the domain is another one.
    // The domain has to be checked too: this failure leads to the window list and leaves the
    // recovery count at 0.
    startError = std::make_exception_ptr(platform::PlatformError("NSOSStatusErrorDomain", -3821));
    startBySample();
    settle();
    EXPECT_TRUE(logged("capture late start failure, using window-list fallback"));
    EXPECT_EQ(component->windowListEntriesForTesting(), 1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(component->recoveryForTesting().failedAttempts, 0);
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
    settle();
    ASSERT_TRUE(stop.succeeded());
    // Planted after the stop and with the ended stream's own id, so a check of the stream id alone
    // would clear it. It stays because the session is no longer the current one.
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
    // Making a tracked handler retires the one made before it, so older is out of date as soon as
    // newer exists, before any frame has arrived.
    auto older = component->trackedFrameHandler([&](const HostCapturedFrame& f) { delivered.push_back(f); });
    auto newer = component->trackedFrameHandler([&](const HostCapturedFrame& f) { delivered.push_back(f); });

    HostCapturedFrame frame;
    frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{4, 4});
    frame.timestampNs = 10;
    frame.hasNewContent = true;
    older(frame);
    EXPECT_TRUE(delivered.empty());
    // A late frame from a replaced stream must leave no trace. Held, it could be replayed as the
    // current picture; counted, it would make a silent new stream look alive.
    EXPECT_FALSE(component->replayHold()->held());
    EXPECT_EQ(component->activity()->snapshot().frames, 0U);

    newer(frame);
    ASSERT_EQ(delivered.size(), 1U);
    EXPECT_EQ(delivered[0].pixelBuffer, frame.pixelBuffer);
    EXPECT_TRUE(component->replayHold()->held());
    EXPECT_EQ(component->activity()->snapshot().frames, 1U);
    EXPECT_EQ(component->activity()->snapshot().preparationSamples, 1U);
}

// Uses the stream domain, because the recovery codes apply to errors of that domain.
std::exception_ptr streamError(std::int64_t code) {
    return std::make_exception_ptr(platform::PlatformError(std::string(platform::ScreenCaptureStreamError::domain), code));
}

// Adds restarts to the base fixture. A script decides how streams after the first one answer, and
// the helpers stop the current stream, let a restart delay pass and run the component's coroutines
// on its strand.
class HostDisplayCaptureRecoveryTest : public HostDisplayCaptureTest {
protected:
    // How a restarted stream behaves: it answers its start and sends no sample; it sends a sample
    // and then answers with success; or it sends a sample and then answers with an error. Only a
    // successful answer confirms a restart, so the last kind keeps the failure count.
    enum class Restarted { returnsFirst, sampleFirstThenReturns, sampleFirstThenStopsBeforeReturn };

    void SetUp() override {
        capture->scriptStreams([this](ScriptedCaptureStream& stream) {
            // The count is raised before it is compared, so the first stream after startCapture()
            // sees 1 and starts normally. startCapture() sets it back to 0 for each new session.
            if (++streamsOfSession == 1) return;  // the session's first stream starts plainly
            if (restarted == Restarted::returnsFirst) return;
            stream.setStartSample(ScriptedCaptureStream::StartSample::beforeCompletion, screenSample());
            // The late answer of a stream that already stopped: only the stop report counts.
            if (restarted == Restarted::sampleFirstThenStopsBeforeReturn) stream.failStart(streamError(-3821));
        });
    }

    // Ends with a running session and an empty event list, so a test compares only what its own
    // steps cause. It does not move the clock, so the time-based checks are still ahead.
    void startCapture(RemoteQualityProfile profile = RemoteQualityProfile::balanced) {
        streamsOfSession = 0;
        component = make();
        auto task = startTask(*component, profile);
        settle();
        ASSERT_TRUE(task.succeeded());
        events.clear();
    }

    // The platform reports that the current stream stopped.
    void stopCurrentStream(std::int64_t code) {
        // Needs a live slot for display "1", since at() throws without one. It therefore cannot be
        // used while a restart is pending.
        component->slotsForTesting().at("1").output->didStopWithError(streamError(code));
        settle();
    }

    // Lets the restart delay pass; the new stream's start answer stays with the platform.
    void passRestartDelay(std::chrono::milliseconds delay) {
        // Checks both sides of the delay: for 250 ms there must be no new stream at 249 ms and
        // exactly one at 250 ms. The clock is run without polling completions, so the new stream's
        // start stays unanswered afterwards.
        const auto before = capture->streams().size();
        clock.advance(delay - std::chrono::milliseconds(1));
        clock.runUntilIdle();
        EXPECT_EQ(capture->streams().size(), before) << "restarted before " << delay.count() << " ms";
        clock.advance(std::chrono::milliseconds(1));
        clock.runUntilIdle();
        EXPECT_EQ(capture->streams().size(), before + 1) << "no restart after " << delay.count() << " ms";
    }

    // Runs the operation on the capture's own strand, where the component expects calls to its
    // internal coroutines, and returns its value if it has one. It uses EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value.
    template <class T>
    T onStrand(core::asio::awaitable<T> op) {
        TestTask<T> task(component->strand(), std::move(op));
        settle();
        EXPECT_TRUE(task.succeeded());
        if constexpr (!std::is_void_v<T>) return task.value();
    }

    std::shared_ptr<HostDisplayCapture> component;
    Restarted restarted = Restarted::sampleFirstThenStopsBeforeReturn;
    int streamsOfSession = 0;
};

TEST_F(HostDisplayCaptureRecoveryTest, AStopReportOfAStaleStreamChangesNothing) {
    startCapture();
    const auto calls = capture->streams().back()->calls();
    // The session is the current one but the stream id is random, as if the report came from a
    // stream that had been replaced. The live stream gets no further calls and the recovery count
    // stays untouched.
    onStrand(component->handleUnexpectedStop(streamError(-3821), *component->sessionIDForTesting(), core::Uuid::random()));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(component->recoveryForTesting(), HostCaptureRecoveryLedger{});
    EXPECT_EQ(capture->streams().back()->calls(), calls);
    EXPECT_EQ(component->slotsForTesting().count("1"), 1U);
}

// Each restarted stream sends a sample and then fails its start answer, so it is reported as
// recovered but not confirmed. The count therefore goes 1, 2, 3 over waits of 250, 1000 and 3000
// ms, and the fourth stop ends the session.
TEST_F(HostDisplayCaptureRecoveryTest, UnconfirmedRestartsKeepTheCountUntilRecoveryIsExhausted) {
    using Event = HostCaptureRuntimeEvent;
    for (const std::int64_t code : {-3821, -3811, -3805}) {
        SCOPED_TRACE(code);
        startCapture();
        std::vector<Event> expected;
        const std::chrono::milliseconds delays[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(1000),
                                                    std::chrono::milliseconds(3000)};
        for (std::int64_t attempt = 1; attempt <= 3; ++attempt) {
            stopCurrentStream(code);
            expected.push_back(Event::interrupted(attempt));
            ASSERT_EQ(events, expected);
            EXPECT_FALSE(component->streamIDForTesting());
            passRestartDelay(delays[attempt - 1]);
            // The start has not been answered yet, so it is the first sample that reports the
            // recovery. The ledger still holds the attempt and names the new stream as the one to
            // be confirmed.
            expected.push_back(Event::recovered());
            ASSERT_EQ(events, expected);
            EXPECT_EQ(component->recoveryForTesting().failedAttempts, attempt);
            EXPECT_EQ(component->recoveryForTesting().unconfirmedStreamID, component->streamIDForTesting());
        }
        // Two reports come in again here, the stop and the failed start answer that was held back.
        // Only one event may follow.
        stopCurrentStream(code);
        expected.push_back(Event::stopped("remote_host_capture_recovery_exhausted"));
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(component->sessionIDForTesting());
        // The end of the session has to cancel its timers too; one left behind could act on a
        // later session.
        EXPECT_EQ(clock.pendingWaits(), 0U);
        events.clear();
    }
}

TEST_F(HostDisplayCaptureRecoveryTest, OtherStopCodesEndTheSessionAtOnce) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {-3817, "remote_screen_recording_stopped_by_user"},
        {-3801, "remote_screen_recording_denied"},
        {-3803, "remote_capture_entitlement_missing"},
        {-3802, "remote_host_capture_stopped"},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        startCapture();
        // Kept in a local, because the capture lets go of the stream when the session ends and its
        // calls are read afterwards.
        const auto stream = capture->streams().back();
        stopCurrentStream(code);
        EXPECT_EQ(events, std::vector<HostCaptureRuntimeEvent>{HostCaptureRuntimeEvent::stopped(expected)});
        EXPECT_FALSE(component->sessionIDForTesting());
        EXPECT_EQ(stream->calls(),
                  (std::vector<std::string>{"addOutput", "startCapture", "removeOutput", "stopCapture"}));
        EXPECT_EQ(clock.pendingWaits(), 0U);
        events.clear();
    }
}

// Both kinds of restart end in a successful answer, which clears the ledger. The next stop is
// therefore interrupted(1) with a delay of 250 ms again, not interrupted(2) with 1000 ms.
TEST_F(HostDisplayCaptureRecoveryTest, AConfirmedRestartResetsTheCount) {
    for (const auto how : {Restarted::returnsFirst, Restarted::sampleFirstThenReturns}) {
        SCOPED_TRACE(static_cast<int>(how));
        restarted = how;
        startCapture();
        stopCurrentStream(-3821);
        passRestartDelay(std::chrono::milliseconds(250));
        settle();  // the start's answer arrives
        EXPECT_EQ(component->recoveryForTesting(), HostCaptureRecoveryLedger{});
        stopCurrentStream(-3821);
        EXPECT_EQ(events.back(), HostCaptureRuntimeEvent::interrupted(1));
        passRestartDelay(std::chrono::milliseconds(250));
        TestTask<void> stop(runtime.main(), component->stop());
        settle();
        ASSERT_TRUE(stop.succeeded());
        events.clear();
    }
}

TEST_F(HostDisplayCaptureRecoveryTest, StopDuringAPendingRestartEndsTheWaitAndNothingRestarts) {
    startCapture();
    stopCurrentStream(-3821);
    ASSERT_EQ(clock.pendingWaits(), 3U);  // the restart, the silent-start watchdog and the lock poll
    const auto streams = capture->streams().size();
    TestTask<void> stop(runtime.main(), component->stop());
    settle();
    ASSERT_TRUE(stop.succeeded());
    EXPECT_EQ(clock.pendingWaits(), 0U);
    // Ten seconds is well past the longest restart delay of 3000 ms, so a restart that had
    // survived the stop would have shown itself.
    clock.advance(std::chrono::seconds(10));
    settle();
    EXPECT_EQ(capture->streams().size(), streams);
    EXPECT_EQ(events, std::vector<HostCaptureRuntimeEvent>{HostCaptureRuntimeEvent::interrupted(1)});
}

// The rebuild is called directly and stopped between the new stream's start request and its
// answer. The new stream must not outlive the session, and the caller gets an error instead of an
// outcome for a stream that is already being stopped.
TEST_F(HostDisplayCaptureRecoveryTest, StopWhileARebuildAwaitsItsStartStopsTheNewStreamAndThrows) {
    restarted = Restarted::returnsFirst;
    startCapture();
    const auto session = *component->sessionIDForTesting();
    const platform::ShareableDisplay display{.displayID = 2, .width = 1728, .height = 1117, .frame = {}};
    const auto configuration = component->captureConfiguration(display, RemoteQualityProfile::balanced);
    TestTask<HostCaptureStartRace::Outcome> rebuild(
        component->strand(),
        component->rebuildStream({2, {}}, configuration, HostDisplayCapture::geometry(display, configuration),
                                 [](const HostCapturedFrame&) {}, session, "capture restart"));
    clock.runUntilIdle();
    completions.restart();
    // The context is polled once, where settle() would go on and answer the new start too. The new
    // stream is made only in the run that follows, after the old one's stop has been answered.
    completions.poll();  // the old stream's stop answer only
    clock.runUntilIdle();
    ASSERT_EQ(capture->streams().size(), 2U);
    ASSERT_FALSE(rebuild.done());

    TestTask<void> stop(runtime.main(), component->stop());
    clock.runUntilIdle();
    settle();  // now the new stream's start returns
    ASSERT_TRUE(stop.succeeded());
    ASSERT_TRUE(rebuild.done());
    EXPECT_EQ(errorCode(rebuild.error()), "remote_host_display_unavailable");
    EXPECT_EQ(capture->streams()[1]->calls(),
              (std::vector<std::string>{"addOutput", "startCapture", "removeOutput", "stopCapture"}));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(component->slotsForTesting().empty());
}

TEST_F(HostDisplayCaptureRecoveryTest, ARestartOfADisplayNoLongerOfferedCountsAndStops) {
    startCapture();
    stopCurrentStream(-3821);
    platform::ShareableContent content;
    content.displays.push_back({.displayID = 2, .width = 1728, .height = 1117, .frame = {2560, 0, 1728, 1117}});
    capture->setContent(content);
    // Without this the restart could be served from the cached content, which still lists display
    // 1.
    onStrand(query->cache().invalidate());
    const auto streams = capture->streams().size();
    clock.advance(std::chrono::milliseconds(250));
    settle();
    EXPECT_EQ(capture->streams().size(), streams);
    // The first stop is retryable and counts as attempt 1. The restart then finds no display 1,
    // which is not a retryable stream error, so the session ends without a second attempt.
    EXPECT_EQ(events, (std::vector<HostCaptureRuntimeEvent>{HostCaptureRuntimeEvent::interrupted(1),
                                                            HostCaptureRuntimeEvent::stopped("remote_host_capture_stopped")}));
    EXPECT_FALSE(component->sessionIDForTesting());
}

TEST_F(HostDisplayCaptureRecoveryTest, ASilentStartEntersTheWindowListStickyOnlyWhenUnlocked) {
    struct Case {
        bool locked, frameArrives;
        int entries;
        bool sticky;
    };
    // Unlocked, only a silent stream goes to the window list, and it stays there because the
    // stream has proved unusable. Locked, the check enters the window list whether or not a frame
    // has arrived, and not as sticky, so an unlock can lead back to the stream.
    for (const Case& c : {Case{false, false, 1, true}, Case{true, false, 1, false}, Case{false, true, 0, false},
                          Case{true, true, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.locked) + " " + std::to_string(c.frameArrives));
        platform::SessionDictionary session;
        session.emplace(std::string(protocol::RemoteLockScreenInputPolicy::screenIsLockedKey), c.locked);
        windowServer->session = session;
        startCapture();
        if (c.frameArrives) {
            capture->streams().back()->emitSample(screenSample());
            settle();
        }
        // The check is due 2000 ms after the start, so at 1999 ms no case may have entered the
        // window list.
        clock.advance(std::chrono::milliseconds(1999));
        settle();
        EXPECT_EQ(component->windowListEntriesForTesting(), 0);
        clock.advance(std::chrono::milliseconds(1));
        settle();
        EXPECT_EQ(component->windowListEntriesForTesting(), c.entries);
        EXPECT_EQ(component->stickyWindowListForTesting(), c.sticky);
        EXPECT_EQ(logged("capture silent start fallback"), c.entries == 1);
        TestTask<void> stop(runtime.main(), component->stop());
        settle();
        // logged() searches the whole log, so a fallback line from one case would spoil the case
        // that expects none.
        log->clear();
    }
}

TEST_F(HostDisplayCaptureRecoveryTest, ReArmingTheSilentStartWatchdogCancelsTheEarlierCheck) {
    startCapture();
    clock.advance(std::chrono::seconds(1));
    settle();
    // Armed again at 1 s, the check is now due at 3 s and not at 2 s. The call is a plain
    // function, so it is posted to the strand instead of being awaited.
    core::asio::post(component->strand(), [this] { component->armSilentStartWatchdog(); });
    settle();
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(component->windowListEntriesForTesting(), 0);
    // Arming again moves the check but not the capture's start time, which still counts from the
    // first arming.
    EXPECT_EQ(component->nanosecondsSinceCaptureStart(), 2'000'000'000);
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(component->windowListEntriesForTesting(), 1);
}

TEST_F(HostDisplayCaptureRecoveryTest, RollbackRebuildsThePreviousDisplayOrOnlyWritesItsFailure) {
    platform::ShareableContent offered;
    offered.displays.push_back({.displayID = 1, .width = 2560, .height = 1440, .frame = {0, 0, 2560, 1440}});
    offered.displays.push_back({.displayID = 2, .width = 1728, .height = 1117, .frame = {2560, 0, 1728, 1117}});
    const auto content = std::make_shared<const platform::ShareableContent>(offered);
    // The frame is that of display 2, while the pixel size is the 2560x1440 locked for the
    // session. A rollback rebuilds at this size.
    const HostDisplayGeometry second{"2", {2560, 0, 1728, 1117}, 2560, 1440};
    struct Case {
        std::optional<HostDisplayGeometry> previous;
        bool startFails;
    };
    // With a previous display the rollback builds a stream for it. If that start fails, the
    // failure is only logged and the capture is left without a stream, still naming display 1.
    // Without a previous display nothing is touched. No case sends an event.
    for (const Case& c : {Case{second, false}, Case{second, true}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(std::to_string(c.previous.has_value()) + " " + std::to_string(c.startFails));
        restarted = Restarted::returnsFirst;
        startCapture();
        if (c.startFails) {
            // Replaces the stream script after the session has started, so it is the rollback's
            // stream that fails and not the first one.
            capture->scriptStreams([](ScriptedCaptureStream& stream) { stream.failStart(streamError(-3802)); });
        }
        const auto streams = capture->streams().size();
        onStrand(component->rollbackStream(c.previous, content, RemoteQualityProfile::balanced,
                                           [](const HostCapturedFrame&) {}, *component->sessionIDForTesting()));
        EXPECT_TRUE(events.empty());
        if (!c.previous) {
            EXPECT_EQ(capture->streams().size(), streams);
            EXPECT_EQ(component->currentDisplayIdForTesting(), "1");
        } else if (c.startFails) {
            const auto lines = log->lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("capture rollback FAILED: "); }));
            EXPECT_FALSE(component->streamIDForTesting());
            EXPECT_EQ(component->currentDisplayIdForTesting(), "1");
        } else {
            EXPECT_TRUE(logged("capture rollback ok display=2"));
            EXPECT_EQ(component->currentDisplayIdForTesting(), "2");
            EXPECT_EQ(capture->streams().back()->filter().displayID, 2U);
            EXPECT_EQ(component->slotsForTesting().count("2"), 1U);
        }
        TestTask<void> stop(runtime.main(), component->stop());
        settle();
        // Puts back the stream script that the failing case replaced; otherwise the next session
        // could not start.
        SetUp();
        log->clear();
    }
}

TEST_F(HostDisplayCaptureRecoveryTest, TheTargetRateIsClampedAndReachesThePacerOnlyWhileStreaming) {
    startCapture();
    // The target is kept within 1 to 60, so 0 becomes 1 and 240 becomes 60. While no watchdog is
    // armed the value is only stored and the cadence has no schedule.
    for (const auto& [given, stored] : {std::pair{0, 1}, {1, 1}, {2, 2}, {240, 60}, {24, 24}}) {
        SCOPED_TRACE(given);
        onStrand(component->updateTargetFramesPerSecond(given));
        EXPECT_EQ(component->targetFramesPerSecondForTesting(), stored);
        EXPECT_FALSE(component->cadence()->schedule());
    }
    // Once armed, a new target goes straight to the pacer, already limited: 240 gives the interval
    // for 60.
    onStrand(component->armStallWatchdog());
    onStrand(component->updateTargetFramesPerSecond(240));
    EXPECT_EQ(component->cadence()->schedule()->intervalNs, HostFrameCadenceSchedule::intervalFor(60));
}

TEST_F(HostDisplayCaptureRecoveryTest, ArmingPicksTheProfileRateOrTheTargetAndHonoursAPausedSwitch) {
    struct Case {
        RemoteQualityProfile profile;
        std::optional<std::int64_t> target;
        bool paused;
        std::int64_t rate;
    };
    // Without a target the profile sets the rate, 30 for balanced and 60 for sharp and responsive;
    // a target of 24 overrides the profile. In the paused case the schedule is still set but the
    // cadence is suspended, so that it can go on with the right rate later.
    for (const Case& c : {Case{RemoteQualityProfile::balanced, std::nullopt, false, 30},
                          Case{RemoteQualityProfile::sharp, std::nullopt, false, 60},
                          Case{RemoteQualityProfile::responsive, std::nullopt, true, 60},
                          Case{RemoteQualityProfile::balanced, 24, false, 24}}) {
        SCOPED_TRACE(c.rate);
        startCapture(c.profile);
        if (c.target) onStrand(component->updateTargetFramesPerSecond(*c.target));
        component->setLivenessPausedForTesting(c.paused);
        onStrand(component->armStallWatchdog());
        EXPECT_TRUE(component->streamingActiveForTesting());
        ASSERT_TRUE(component->cadence()->schedule());
        EXPECT_EQ(component->cadence()->schedule()->intervalNs, HostFrameCadenceSchedule::intervalFor(c.rate));
        EXPECT_EQ(component->cadence()->isSuspended(), c.paused);
        TestTask<void> stop(runtime.main(), component->stop());
        settle();
    }
    // Without a session only the flag is set.
    onStrand(component->armStallWatchdog());
    EXPECT_TRUE(component->streamingActiveForTesting());
    EXPECT_FALSE(component->cadence()->schedule());
}


// Adds what the window list needs: a display and a picture on the scripted window server.
// Restarted streams answer plainly here, so that a return to the stream succeeds unless a test
// scripts otherwise.
class HostDisplayCaptureWindowListTest : public HostDisplayCaptureRecoveryTest {
protected:
    void SetUp() override {
        // The base class installs the stream script and has to run as well, since overriding
        // SetUp() replaces it.
        HostDisplayCaptureRecoveryTest::SetUp();
        restarted = Restarted::returnsFirst;
        windowServer->displays[1] = {{2560, 1440}, {0, 0, 2560, 1440}};
        // Four by two pixels of 4 bytes each, with rows of 16 bytes, make the 32 bytes of the
        // picture.
        windowServer->screenImage = platform::BGRAPicture{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
    }

    static platform::SessionDictionary lockState(bool locked) {
        platform::SessionDictionary session;
        session.emplace(std::string(protocol::RemoteLockScreenInputPolicy::screenIsLockedKey), locked);
        return session;
    }

    // Takes framesLock, which is not recursive, so it must not be called by a test that already
    // holds the lock.
    std::size_t frameCount() {
        const std::scoped_lock hold(framesLock);
        return frames.size();
    }

    // May be called again while the window list is already in use; the call then only looks at the
    // lock state again.
    void enterWindowList() {
        onStrand(component->useWindowListCapture());
        ASSERT_TRUE(component->inWindowListForTesting());
    }

    int observed = 0;
};

TEST_F(HostDisplayCaptureWindowListTest, TheLoopDeliversBGRAFramesAtItsPaceAndSkipsAPassWithoutAnImage) {
    startCapture();
    enterWindowList();
    EXPECT_TRUE(logged("capture using window-list lockScreen=false"));
    EXPECT_FALSE(component->hasStreamForTesting());
    EXPECT_TRUE(component->slotsForTesting().empty());
    // The first frame comes at once on entry. The next is due 66 ms later, so there is none at 65
    // ms and one at 66 ms.
    EXPECT_EQ(frameCount(), 1U);
    clock.advance(std::chrono::milliseconds(65));
    settle();
    EXPECT_EQ(frameCount(), 1U);
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(frameCount(), 2U);

    // Without an image the pass delivers nothing, but the loop goes on: the picture is back for
    // the next pass, which brings the third frame.
    windowServer->screenImage.reset();
    clock.advance(std::chrono::milliseconds(66));
    settle();
    EXPECT_EQ(frameCount(), 2U);
    windowServer->screenImage = platform::BGRAPicture{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
    clock.advance(std::chrono::milliseconds(66));
    settle();
    ASSERT_EQ(frameCount(), 3U);

    const std::scoped_lock hold(framesLock);
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.hasNewContent);
        EXPECT_FALSE(frame.isReplay);
        EXPECT_EQ(frame.pixelBuffer->format(), platform::PixelFormat::bgra);
        EXPECT_EQ(frame.pixelBuffer->width(), 4);
        EXPECT_EQ(frame.display.id, "1");
    }
    // Each pass makes a new buffer, so a consumer can keep an earlier frame without seeing it
    // overwritten.
    EXPECT_NE(frames[0].pixelBuffer, frames[1].pixelBuffer);
}

TEST_F(HostDisplayCaptureWindowListTest, TheSourceObserverIsReplacedOnTheCaptureStrandWhoeverSetsIt) {
    // The observer replaced is destroyed where the field is written; it notes whether that is the strand.
    struct WhereDestroyed {
        std::shared_ptr<HostDisplayCapture> capture;
        std::shared_ptr<std::optional<bool>> onStrand;
        ~WhereDestroyed() { *onStrand = capture->strand().running_in_this_thread(); }
    };
    startCapture();
    auto onStrandAtReplacement = std::make_shared<std::optional<bool>>();
    {
        // The declared destructor leaves the struct with copying only, so the temporary still
        // holds the capture and writes false when it goes. The value that counts is written later,
        // when the shared copy is destroyed at the replacement.
        auto probe = std::make_shared<WhereDestroyed>(WhereDestroyed{component, onStrandAtReplacement});
        // The local pointer goes away with this block, so the observer then holds the last
        // reference to the probe. The probe in turn keeps the capture alive; replacing the
        // observer breaks that circle.
        onStrand(component->setSourceObserver([probe] {}));
    }
    // From the pool, off the capture's strand.
    TestTask<void> replace(runtime.workers(), component->setSourceObserver([this] { ++observed; }));
    settle();
    EXPECT_TRUE(replace.succeeded());
    ASSERT_TRUE(onStrandAtReplacement->has_value());
    EXPECT_TRUE(**onStrandAtReplacement);
    enterWindowList();
    // Shows that the new observer was really installed and not only that the old one was dropped.
    EXPECT_EQ(observed, 1);
}

TEST_F(HostDisplayCaptureWindowListTest, EnteringAgainOnlyReportsAChangedLockState) {
    startCapture();
    onStrand(component->setSourceObserver([this] { ++observed; }));
    // The count goes 1, 1, 2: entering the list is a change of source, entering it again is not,
    // and entering it with the screen now locked is one, because the source has become the lock
    // screen.
    enterWindowList();
    EXPECT_EQ(observed, 1);
    enterWindowList();
    EXPECT_EQ(observed, 1);
    windowServer->session = lockState(true);
    enterWindowList();
    EXPECT_EQ(observed, 2);
    EXPECT_TRUE(component->directSourceIsLockScreenForTesting());
}

TEST_F(HostDisplayCaptureWindowListTest, ReturningToTheStreamOnlyFromTheWindowListAndAFailedReturnWaitsForItsRetry) {
    startCapture();
    const auto streams = capture->streams().size();
    // The stream is running, so there is nothing to return from: no new stream is made and no line
    // is logged.
    onStrand(component->useScreenCaptureKitCapture());
    EXPECT_EQ(capture->streams().size(), streams);
    EXPECT_FALSE(logged("capture returning to ScreenCaptureKit"));

    enterWindowList();
    // The error is a retryable one. The return has already left the window list when it fails, so
    // the capture has no source until the pending restart runs; it does not fall back into the
    // list.
    capture->scriptStreams([](ScriptedCaptureStream& stream) { stream.failStart(streamError(-3821)); });
    onStrand(component->useScreenCaptureKitCapture());
    EXPECT_TRUE(logged("capture returning to ScreenCaptureKit"));
    EXPECT_FALSE(component->hasStreamForTesting());
    EXPECT_TRUE(component->restartPendingForTesting());
    EXPECT_FALSE(component->inWindowListForTesting());
    EXPECT_FALSE(component->stickyWindowListForTesting());
    EXPECT_EQ(component->directDisplayIdForTesting(), std::optional<std::uint32_t>(1));
}

TEST_F(HostDisplayCaptureWindowListTest, AStartOnALockedScreenUsesTheWindowListWithoutContent) {
    windowServer->session = lockState(true);
    component = make();
    auto task = startTask(*component);
    settle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value().id, "1");
    EXPECT_EQ(task.value().pixelWidth, 2560);
    EXPECT_TRUE(logged("capture lock-screen window-list display=1"));
    EXPECT_TRUE(capture->streams().empty());
    // On a locked screen the geometry comes from the window server's display size, so the start
    // makes no content query and no stream.
    EXPECT_EQ(capture->contentQueries(), 0);
    EXPECT_TRUE(component->inWindowListForTesting());
    EXPECT_TRUE(component->directSourceIsLockScreenForTesting());
}

TEST_F(HostDisplayCaptureWindowListTest, ALockedStartOfADisplayThatIsNotConnectedResets) {
    windowServer->session = lockState(true);
    // Display 5 is not known to the window server. As in an unlocked start, the requested display
    // is not replaced by another one and the session is reset.
    component = make(5);
    auto task = startTask(*component);
    settle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(errorCode(task.error()), "remote_host_display_unavailable");
    EXPECT_FALSE(component->sessionIDForTesting());
    EXPECT_FALSE(component->inWindowListForTesting());
}

TEST_F(HostDisplayCaptureWindowListTest, AnUnlockReturnsToTheStreamOnlyEarlyOrAfterFrames) {
    struct Case {
        std::chrono::milliseconds sinceStart;
        bool frameArrived;
        bool returns;
    };
    // Two seconds without a frame mark the stream as not worth returning to. At 1999 ms the unlock
    // still returns without a frame, at 2000 ms it does not, and at 2500 ms it does because a
    // frame has arrived.
    for (const Case& c : {Case{std::chrono::milliseconds(1999), false, true},
                          Case{std::chrono::milliseconds(2000), false, false},
                          Case{std::chrono::milliseconds(2500), true, true}}) {
        SCOPED_TRACE(std::to_string(c.sinceStart.count()) + " " + std::to_string(c.frameArrived));
        windowServer->session = lockState(true);
        // With no picture the window-list loop delivers nothing, which is how the cases without a
        // frame are made on a locked screen.
        if (!c.frameArrived) windowServer->screenImage.reset();
        startCapture();  // on a locked screen: straight into the window list
        ASSERT_TRUE(component->inWindowListForTesting());
        clock.advance(c.sinceStart);
        settle();
        windowServer->session = lockState(false);
        onStrand(component->handleScreenLockChange(false));
        EXPECT_EQ(component->inWindowListForTesting(), !c.returns);
        EXPECT_EQ(component->hasStreamForTesting(), c.returns);
        onStrand(component->stop());
        windowServer->screenImage = platform::BGRAPicture{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
    }
}

TEST_F(HostDisplayCaptureWindowListTest, StickyWindowListStaysOnUnlockAndThePollSeesALock) {
    startCapture();
    EXPECT_FALSE(component->inWindowListForTesting());
    windowServer->session = lockState(true);
    // The lock is not announced here, so only the poll, which looks every 500 ms, can notice it.
    clock.advance(std::chrono::milliseconds(500));
    settle();
    EXPECT_TRUE(component->inWindowListForTesting());
    EXPECT_TRUE(logged("capture using window-list lockScreen=true"));

    onStrand(component->stop());

    // A silent start while unlocked makes the window list sticky; an unlock then keeps it.
    windowServer->session = lockState(false);
    startCapture();
    // Two silent seconds on an unlocked screen make the window list sticky. The stream had its
    // chance and sent nothing, so an unlock gives no reason to try it again.
    clock.advance(std::chrono::seconds(2));
    settle();
    ASSERT_TRUE(component->stickyWindowListForTesting());
    ASSERT_TRUE(component->inWindowListForTesting());
    onStrand(component->handleScreenLockChange(false));
    EXPECT_TRUE(component->inWindowListForTesting());
}

TEST_F(HostDisplayCaptureWindowListTest, ALockWithoutASessionSwitchesNothing) {
    component = make();
    onStrand(component->setSourceObserver([this] { ++observed; }));
    // Both directions have to be ignored without a session; acting on them would start a source
    // that no one has asked for.
    onStrand(component->handleScreenLockChange(true));
    onStrand(component->handleScreenLockChange(false));
    EXPECT_EQ(component->windowListEntriesForTesting(), 0);
    EXPECT_FALSE(component->inWindowListForTesting());
    EXPECT_TRUE(capture->streams().empty());
    EXPECT_EQ(observed, 0);

    // After a stop the monitor is gone: an announced lock reaches nothing.
    startCapture();
    onStrand(component->stop());
    EXPECT_EQ(lockEvents->observerCount(), 0U);
    lockEvents->announce(platform::ScreenLockEvent::locked);
    settle();
    EXPECT_EQ(component->windowListEntriesForTesting(), 0);
}

TEST_F(HostDisplayCaptureWindowListTest, ThePollDecidesOncePerChangeOfTheLockState) {
    startCapture();
    windowServer->session = lockState(true);
    clock.advance(std::chrono::milliseconds(500));
    settle();
    EXPECT_TRUE(component->inWindowListForTesting());
    EXPECT_EQ(component->windowListEntriesForTesting(), 1);
    // Two more polls fall into this second and both still see a locked screen. The poll compares
    // with the last state it saw, so the number of entries stays at 1.
    clock.advance(std::chrono::milliseconds(1000));  // still locked: no new decision
    settle();
    EXPECT_EQ(component->windowListEntriesForTesting(), 1);

    windowServer->session = lockState(false);
    clock.advance(std::chrono::milliseconds(500));
    settle();
    EXPECT_FALSE(component->inWindowListForTesting());
    EXPECT_TRUE(component->hasStreamForTesting());
}

TEST_F(HostDisplayCaptureWindowListTest, TheMonitorsEventsSwitchBeforeThePollAndAStartReplacesTheMonitor) {
    startCapture();
    // Each monitor registers two observers, one for each event. The numbers are handed out in
    // order, which lets the history below tell the first monitor from the second.
    EXPECT_EQ(lockEvents->history(), (std::vector<std::string>{"add locked 1", "add unlocked 2"}));

    // No clock moves: only the announcements can cause these switches.
    windowServer->session = lockState(true);
    lockEvents->announce(platform::ScreenLockEvent::locked);
    settle();
    EXPECT_TRUE(component->inWindowListForTesting());
    EXPECT_TRUE(logged("capture using window-list lockScreen=true"));
    windowServer->session = lockState(false);
    lockEvents->announce(platform::ScreenLockEvent::unlocked);
    settle();
    EXPECT_FALSE(component->inWindowListForTesting());
    EXPECT_TRUE(component->hasStreamForTesting());

    // An unlock after 2 s with no frame of the current epoch keeps the window list.
    windowServer->screenImage.reset();
    windowServer->session = lockState(true);
    lockEvents->announce(platform::ScreenLockEvent::locked);
    settle();
    ASSERT_TRUE(component->inWindowListForTesting());
    clock.advance(std::chrono::seconds(2));
    settle();
    lockEvents->announce(platform::ScreenLockEvent::unlocked);
    settle();
    EXPECT_TRUE(component->inWindowListForTesting());

    onStrand(component->stop());
    auto again = startTask(*component);
    settle();
    ASSERT_TRUE(again.succeeded());
    // Observers 1 and 2 are removed before 3 and 4 are added, so an event cannot reach the
    // monitors of two sessions.
    EXPECT_EQ(lockEvents->history(), (std::vector<std::string>{"add locked 1", "add unlocked 2", "remove 1",
                                                                "remove 2", "add locked 3", "add unlocked 4"}));
}

// Adds content with chosen windows and a way to apply an exclusion and read its result. The tests
// compare three places: the process-wide registry, the filter of each stream and the answer given
// to the caller.
class HostDisplayCapturePrivacyTest : public HostDisplayCaptureWindowListTest {
protected:
    // Called without an owner, set() writes the privacy owner's entry. The registry outlives the
    // test, so the entry has to be emptied here.
    void TearDown() override { HostCaptureExclusionRegistry::shared().set({}); }

    // Displays have the same size and lie side by side: display 1 starts at x = 0, display 2 at
    // 2560 and display 3 at 5120. The new content is what the next query gets; content already
    // cached does not change.
    void setWindows(std::vector<platform::ShareableWindow> windows, std::vector<std::uint32_t> displays = {1, 2}) {
        platform::ShareableContent content;
        for (const auto id : displays) {
            content.displays.push_back({.displayID = id, .width = 2560, .height = 1440,
                                        .frame = {2560.0 * (id - 1), 0, 2560, 1440}});
        }
        content.windows = std::move(windows);
        capture->setContent(content);
    }

    HostCaptureExclusionResult apply(std::set<std::uint32_t> ids) {
        return onStrand(component->applyPrivacyExclusion(std::move(ids)));
    }

    // The stream made last. At least one must exist, so this is not for a session that started on
    // a locked screen.
    std::shared_ptr<ScriptedCaptureStream> current() const { return capture->streams().back(); }

    // Counts the filter rebuilds by the recorded calls, which also shows an update that left the
    // filter unchanged.
    static std::size_t filterUpdates(const ScriptedCaptureStream& stream) {
        const auto calls = stream.calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "updateContentFilter"));
    }

    static platform::ShareableWindow window(std::uint32_t id, std::optional<std::string> title = std::nullopt,
                                            std::optional<std::string> owner = std::nullopt) {
        return {.windowID = id, .title = std::move(title), .ownerPID = 10, .ownerBundleID = std::move(owner)};
    }
};

TEST_F(HostDisplayCapturePrivacyTest, ApplyWhileStoppedIsPendingAndALaterStartLeavesTheWindowsOut) {
    setWindows({window(7), window(8)});
    component = make();
    // No stream can take the filter yet, so the answer is pending, but the windows are already in
    // the registry. The start reads them from there, and its first stream leaves window 7 out from
    // the beginning.
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::pending);
    EXPECT_EQ(HostCaptureExclusionRegistry::shared().windowIDs(HostCaptureExclusionRegistry::privacyOwner),
              (std::set<std::uint32_t>{7}));
    auto task = startTask(*component);
    settle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(current()->filter().excludedWindows, (std::vector<std::uint32_t>{7}));
}

TEST_F(HostDisplayCapturePrivacyTest, ApplyInTheWindowListAnswersByWhatItShows) {
    struct Case {
        bool locked;
        HostCaptureExclusionResult result;
    };
    // The answer tells the caller why no filter was applied: the lock screen is being shown, or
    // the window list is in use and has no stream to update. The registry entry is kept in both
    // cases.
    for (const Case& c : {Case{true, HostCaptureExclusionResult::lockScreen},
                          Case{false, HostCaptureExclusionResult::unavailable}}) {
        SCOPED_TRACE(c.locked);
        windowServer->session = lockState(c.locked);
        startCapture();
        enterWindowList();
        EXPECT_EQ(apply({9}), c.result);
        EXPECT_EQ(HostCaptureExclusionRegistry::shared().windowIDs(HostCaptureExclusionRegistry::privacyOwner),
                  (std::set<std::uint32_t>{9}));
        onStrand(component->stop());
    }
}

TEST_F(HostDisplayCapturePrivacyTest, ApplyWaitsForTheWindowsThenRebuildsTheFilter) {
    setWindows({window(8)});
    startCapture();
    const auto stream = current();
    // An exclusion counts as applied only when the windows are in the content. Until then the
    // filter stays as it is and the caller has to ask again.
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::pending);  // 7 is not on screen yet
    EXPECT_EQ(filterUpdates(*stream), 0U);

    setWindows({window(7), window(8)});
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::applied);
    EXPECT_EQ(stream->filter().excludedWindows, (std::vector<std::uint32_t>{7}));
    EXPECT_TRUE(logged("privacy exclusion applied windows=1 streams=1"));
    const auto stages = stagesWritten();
    EXPECT_NE(std::find(stages.begin(), stages.end(), "capture.exclusionApplied"), stages.end());

    // An empty set takes the entry away and rebuilds the filter without the curtain's windows.
    EXPECT_EQ(apply({}), HostCaptureExclusionResult::applied);
    EXPECT_TRUE(HostCaptureExclusionRegistry::shared().windowIDs(HostCaptureExclusionRegistry::privacyOwner).empty());
    EXPECT_TRUE(stream->filter().excludedWindows.empty());
    // One update for the exclusion and one for taking it away; the first, pending call made none.
    EXPECT_EQ(filterUpdates(*stream), 2U);
}

TEST_F(HostDisplayCapturePrivacyTest, ApplyWithoutTheCurrentDisplayOrContentTouchesNoStream) {
    setWindows({window(7)});
    startCapture();
    const auto stream = current();
    // Window 7 is present but display 1, the one being captured, is not, so the filter cannot be
    // built and the answer is pending. A failed content query gives unavailable instead.
    setWindows({window(7)}, {2});
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::pending);
    capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Failure{"SCStreamErrorDomain", -3801});
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::unavailable);
    EXPECT_TRUE(loggedStartingWith("privacy exclusion content FAILED: "));
    EXPECT_EQ(filterUpdates(*stream), 0U);
}

TEST_F(HostDisplayCapturePrivacyTest, AFailedTargetAnswersUnavailableAndLaterTargetsKeepTheirFilters) {
    setWindows({window(7)}, {1, 2, 3});
    startCapture();
    const auto first = current();
    // Puts a further stream into the slots by hand, as if another display were being kept. It is
    // not started and has no output, so it only serves to receive filter updates.
    auto makeSlot = [&](std::uint32_t display) {
        auto stream = std::static_pointer_cast<ScriptedCaptureStream>(
            capture->makeStream({.displayID = display, .excludedWindows = {}}, {}, std::weak_ptr<platform::CaptureStreamDelegate>()));
        HostDisplayGeometry geometry;
        geometry.id = std::to_string(display);
        component->mutableSlotsForTesting().insert_or_assign(geometry.id,
                                                             HostDisplayCapture::DisplaySlot{stream, nullptr, geometry, core::Uuid::random()});
        return stream;
    };
    const auto second = makeSlot(2);
    const auto third = makeSlot(3);
    second->failUpdates(streamError(-3805));
    // The slots are updated in the order 1, 2, 3. The first already has its new filter when the
    // second fails; the third is not tried, and the caller gets unavailable even though one stream
    // was updated.
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::unavailable);
    EXPECT_TRUE(logged("privacy exclusion update FAILED display=2: " + errorText(streamError(-3805))));
    EXPECT_EQ(first->filter().excludedWindows, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(filterUpdates(*third), 0U);

    // A kept display that went away is skipped.
    second->failUpdates(nullptr);
    // Display 2 is gone from the content, so its slot is passed over and does not count as a
    // failure. The logged number is still that of the slots, 3.
    setWindows({window(7)}, {1, 3});
    EXPECT_EQ(apply({7}), HostCaptureExclusionResult::applied);
    EXPECT_TRUE(logged("privacy exclusion applied windows=1 streams=3"));
    EXPECT_EQ(third->filter().excludedWindows, (std::vector<std::uint32_t>{7}));
}

TEST_F(HostDisplayCapturePrivacyTest, ClearRemovesTheEntryWithoutRebuildingFilters) {
    startCapture();
    const auto queries = capture->contentQueries();
    // A fetch that accepts cached content shows whether the cache was dropped. Without an entry
    // the number of queries stays the same; after an entry has been removed below, the fetch has
    // to ask the platform once more.
    onStrand(component->clearPrivacyExclusion());  // no entry: the cache is kept
    TestTask<std::shared_ptr<const platform::ShareableContent>> cached(runtime.main(), query->fetch(false));
    settle();
    EXPECT_EQ(capture->contentQueries(), queries);

    HostCaptureExclusionRegistry::shared().set({7});
    onStrand(component->clearPrivacyExclusion());
    EXPECT_TRUE(HostCaptureExclusionRegistry::shared().windowIDs(HostCaptureExclusionRegistry::privacyOwner).empty());
    TestTask<std::shared_ptr<const platform::ShareableContent>> fresh(runtime.main(), query->fetch(false));
    settle();
    EXPECT_EQ(capture->contentQueries(), queries + 1);
    // Clearing does not touch a running stream. Applying an empty set is the call that rebuilds
    // the filter.
    EXPECT_EQ(filterUpdates(*current()), 0U);
}

TEST_F(HostDisplayCapturePrivacyTest, ARefreshUpdatesTheStreamsOnlyWhenTheCoversChanged) {
    setWindows({window(8)});
    startCapture();
    const auto stream = current();
    // No cover is present and none was applied before, so the stream is spared an update that
    // would change nothing.
    onStrand(component->refreshExclusionFilter());
    EXPECT_EQ(filterUpdates(*stream), 0U);
    EXPECT_FALSE(loggedStartingWith("local privacy filter"));

    // The window belongs to another owner, but the capture was made without an identity of its
    // own, and then the title alone is enough to count as a cover.
    setWindows({window(8), window(5, std::string(HostLocalPrivacyCover::title), "/opt/other")});
    onStrand(component->refreshExclusionFilter());
    EXPECT_EQ(component->appliedLocalCoversForTesting(), (std::set<std::uint32_t>{5}));
    EXPECT_EQ(stream->filter().excludedWindows, (std::vector<std::uint32_t>{5}));
    EXPECT_TRUE(logged("local privacy filter refreshed streams=1"));
}

TEST_F(HostDisplayCapturePrivacyTest, ATitledWindowOfAnotherOwnerCountsOnlyWithoutAnOwnIdentity) {
    HostCaptureExclusionRegistry::shared().set({3});
    const std::string title(HostLocalPrivacyCover::title);
    platform::ShareableContent content;
    content.windows = {window(1, title, "/opt/lumorra/LumorraNative"), window(2, title, "/opt/other"),
                       window(3), window(4, title), window(6, "Other")};
    // With an identity, window 1 counts by title and owner and window 3 by the registry. Window 2
    // has another owner and window 4 has none, so both stay visible. Without an identity the title
    // decides, which adds 2 and 4; window 6 has neither the title nor an entry.
    EXPECT_EQ(HostDisplayCapture::excludedWindows(content, std::string("/opt/lumorra/LumorraNative")),
              (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(HostDisplayCapture::excludedWindows(content, std::nullopt), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(HostDisplayCapturePrivacyTest, ACoverNotificationRefreshesUntilTheCaptureIsGone) {
    setWindows({window(5, std::string(HostLocalPrivacyCover::title))});
    startCapture();
    notifications->post(HostLocalPrivacyCover::changedNotification);
    settle();
    EXPECT_TRUE(logged("local privacy filter refreshed streams=1"));

    // The capture is dropped without a stop(), so its destruction has to remove the observer; a
    // later notification would otherwise reach an object that is gone.
    component.reset();
    EXPECT_EQ(notifications->observerCount(std::string(HostLocalPrivacyCover::changedNotification)), 0U);
}

// Adds switches between the two displays. A switch first points the running stream at the new
// display and waits for a frame, and builds a new stream if none comes; the helpers start a switch
// and feed frames from a chosen stream.
class HostDisplayCaptureSwitchTest : public HostDisplayCaptureWindowListTest {
protected:
    // Runs everything that can happen without time passing. The task is often still pending
    // afterwards, waiting for a frame, and the test then moves the clock.
    TestTask<HostDisplayGeometry> switchTo(const std::string& id) {
        TestTask<HostDisplayGeometry> task(runtime.main(), component->switchDisplay(id));
        settle();
        return task;
    }
    // Picks the stages of a switch out of the journal and does not look at elapsedMs, since these
    // tests move the clock.
    std::vector<std::string> switchStages() const {
        std::vector<std::string> stages;
        for (const auto& entry : journalEntries()) {
            const auto& stage = entry.record.fields.at("stage");
            if (stage.starts_with("capture.switch") || stage == "capture.retargeted" || stage == "capture.rebuilding" ||
                stage == "capture.targetFrame") {
                stages.push_back(stage);
            }
        }
        return stages;
    }
    // A session with a frame already delivered, so the silent-start check stays quiet.
    void startLive() {
        startCapture();
        emitFrom(current());
    }
    std::shared_ptr<ScriptedCaptureStream> current() const { return capture->streams().back(); }
    void emitFrom(const std::shared_ptr<ScriptedCaptureStream>& stream) {
        ASSERT_TRUE(stream->emitSample(screenSample()));
        settle();
    }
};

TEST_F(HostDisplayCaptureSwitchTest, TheCurrentDisplayIsReturnedWithoutAFetch) {
    startCapture();
    const auto queries = capture->contentQueries();
    auto task = switchTo("1");
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value().id, "1");
    // The capture already shows this display, so the switch answers from what it knows: no query,
    // no stage and no pause.
    EXPECT_EQ(capture->contentQueries(), queries);
    EXPECT_TRUE(switchStages().empty());
}

TEST_F(HostDisplayCaptureSwitchTest, AFrameAfterTheRetargetEndsTheSwitchAtTheNextLook) {
    startLive();
    const auto stream = current();
    auto task = switchTo("2");
    EXPECT_FALSE(task.done());
    // The stream is expected to be quiet while it changes displays, so the liveness checks are
    // paused until the switch ends; otherwise they could take the gap for a stall.
    EXPECT_TRUE(component->livenessPausedForTesting());
    clock.advance(std::chrono::milliseconds(100));
    settle();
    emitFrom(stream);
    // The frame came at 100 ms, but the switch looks for it every 50 ms and not on arrival, so it
    // ends at 150 ms.
    EXPECT_FALSE(task.done());
    clock.advance(std::chrono::milliseconds(50));
    settle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value().id, "2");
    EXPECT_EQ(switchStages(),
              (std::vector<std::string>{"capture.switchRequested", "capture.retargeted", "capture.targetFrame"}));
    EXPECT_FALSE(component->livenessPausedForTesting());
    EXPECT_EQ(component->currentDisplayIdForTesting(), std::optional<std::string>("2"));
    EXPECT_EQ(component->slotsForTesting().count("1"), 0U);
}

TEST_F(HostDisplayCaptureSwitchTest, ASilentRetargetIsRebuiltAndSucceedsWhenTheNewStreamDelivers) {
    startLive();
    auto task = switchTo("2");
    // No frame comes from the retargeted stream for two seconds, so a new stream is made for
    // display 2. The switch stays pending, because a started stream that shows nothing is no
    // success yet; the new stream's own frame ends it.
    clock.advance(std::chrono::seconds(2));
    settle();
    EXPECT_TRUE(logged("capture stall after retarget display=2, rebuilding"));
    const auto rebuilt = capture->streams().back();
    EXPECT_EQ(rebuilt->filter().displayID, 2U);
    EXPECT_FALSE(task.done());
    emitFrom(rebuilt);
    clock.advance(std::chrono::milliseconds(50));
    settle();
    ASSERT_TRUE(task.succeeded());
    EXPECT_TRUE(loggedStartingWith("capture switch rebuild ok display=2"));
    EXPECT_FALSE(component->livenessPausedForTesting());
}

TEST_F(HostDisplayCaptureSwitchTest, AnUnpluggedDisplayOrAFailedUpdateThrowsAndResumes) {
    startLive();
    // Display 5 is not in the content, so the switch fails before it changes the stream and there
    // is nothing to roll back.
    auto unplugged = switchTo("5");
    ASSERT_TRUE(unplugged.done());
    EXPECT_EQ(errorCode(unplugged.error()), "remote_host_display_unavailable");
    EXPECT_FALSE(component->livenessPausedForTesting());

    const auto stream = current();
    const auto output = component->slotsForTesting().at("1").output;
    // Here the running stream itself refuses the new filter. The caller gets the platform's own
    // error, and the capture goes back to display 1 with a rebuilt stream.
    stream->failUpdates(streamError(-3805));
    auto refused = switchTo("2");
    ASSERT_TRUE(refused.done());
    EXPECT_EQ(errorText(refused.error()), errorText(streamError(-3805)));
    EXPECT_TRUE(logged("capture rollback ok display=1"));
    EXPECT_FALSE(component->livenessPausedForTesting());
}

TEST_F(HostDisplayCaptureSwitchTest, AStopDuringTheWaitEndsItAndTheSwitchThrowsWithoutARollback) {
    startLive();
    auto task = switchTo("2");
    TestTask<void> stopping(component->strand(), component->stop());
    settle();
    clock.advance(std::chrono::milliseconds(50));
    settle();
    ASSERT_TRUE(task.done());
    EXPECT_FALSE(task.succeeded());
    // A rollback would bring up a stream for a session that has already ended. The pause still has
    // to be lifted, so that it does not carry over into the next session.
    EXPECT_FALSE(loggedStartingWith("capture rollback"));
    EXPECT_FALSE(component->livenessPausedForTesting());
}

TEST_F(HostDisplayCaptureSwitchTest, ACancelledCallerStillWaitsTheWholeTimeAtItsPace) {
    startLive();
    auto task = switchTo("2");
    task.cancel();
    settle();
    // The cancellation must not shorten the wait: the task is pending at 1950 ms and goes on to
    // the rebuild at 2000 ms. The new stream is silent too, so a second wait of two seconds passes
    // before the switch ends.
    clock.advance(std::chrono::milliseconds(1950));
    settle();
    EXPECT_FALSE(task.done());
    clock.advance(std::chrono::milliseconds(50));
    settle();
    // The wait ended at its own pace; the switch goes on to the rebuild and its wait.
    EXPECT_TRUE(logged("capture stall after retarget display=2, rebuilding"));
    EXPECT_FALSE(task.done());
    clock.advance(std::chrono::seconds(2));
    settle();
    EXPECT_TRUE(task.done());
    EXPECT_FALSE(component->livenessPausedForTesting());
}

// When the caller gives up on a switch: before the stream changes, nothing changes; after that the
// switch runs to its end, on the new display when it shows, else back on the one it replaced.
struct CancelledSwitch {
    // The four points at which the caller gives up: while the content query is open, while the
    // retargeted stream is awaited, while the old stream's stop is unanswered, and after the new
    // stream has started.
    enum class Moment { contentLoads, retargetWaits, streamIsReplaced, newStreamStarted };
    const char* name;
    Moment moment;
    bool newDisplayShows;
    std::string display;
    // The log line expected at the end. It is empty for the case in which the cancellation came
    // before any change and the caller simply sees its task cancelled.
    std::optional<std::string> report;
};
// gtest finds this function by argument type and prints the case's name in a failure, not the
// bytes of the struct.
void PrintTo(const CancelledSwitch& when, std::ostream* out) { *out << when.name; }

class HostDisplayCaptureCancelledSwitchTest : public HostDisplayCaptureSwitchTest,
                                              public ::testing::WithParamInterface<CancelledSwitch> {};

TEST_P(HostDisplayCaptureCancelledSwitchTest, EndsWithAStreamAndSaysWhichDisplay) {
    using Moment = CancelledSwitch::Moment;
    const auto& when = GetParam();
    startLive();
    const auto old = current();
    std::optional<TestTask<HostDisplayGeometry>> task;
    switch (when.moment) {
        case Moment::contentLoads:
            // Queued before the switch starts, so that it is the switch's own query that waits.
            capture->queueAnswer(lumorra::testing::ScriptedScreenCapture::Delay{});
            task.emplace(switchTo("2"));
            task->cancel();
            settle();
            capture->release();
            settle();
            break;
        case Moment::retargetWaits:
            task.emplace(switchTo("2"));
            task->cancel();
            settle();
            clock.advance(std::chrono::milliseconds(100));
            settle();
            break;
        case Moment::streamIsReplaced:
            task.emplace(switchTo("2"));
            clock.advance(std::chrono::seconds(2));
            // settle() would also poll the answer to the old stream's stop, and the cancellation
            // would then come too late for this case.
            clock.runUntilIdle();  // the old stream's stop is not answered yet
            task->cancel();
            settle();
            ASSERT_NE(current(), old);
            break;
        case Moment::newStreamStarted:
            task.emplace(switchTo("2"));
            clock.advance(std::chrono::seconds(2));
            settle();
            ASSERT_NE(current(), old);
            task->cancel();
            settle();
            break;
    }
    // A frame ends the switch at its next look, 50 ms later. Otherwise two seconds let the wait
    // for the new display run out, after which the capture goes back.
    if (when.newDisplayShows) {
        emitFrom(current());
        clock.advance(std::chrono::milliseconds(50));
    } else {
        clock.advance(std::chrono::seconds(2));
    }
    settle();

    ASSERT_TRUE(task->done());
    // The caller learns which: its cancellation (nothing changed), the new geometry, or the error after the
    // capture went back.
    if (!when.report) {
        EXPECT_TRUE(task->cancelled());
    } else if (when.display == "2") {
        ASSERT_TRUE(task->succeeded());
        EXPECT_EQ(task->value().id, "2");
    } else {
        EXPECT_EQ(errorCode(task->error()), "remote_host_display_unavailable");
        EXPECT_TRUE(logged("capture rollback ok display=1"));
    }
    // Whatever the moment, the capture must end with a running stream whose slot, filter and
    // current display agree; a cancelled caller must not leave it without a picture.
    EXPECT_TRUE(component->hasStreamForTesting());
    EXPECT_EQ(component->currentDisplayIdForTesting(), std::optional<std::string>(when.display));
    EXPECT_EQ(component->slotsForTesting().count(when.display), 1U);
    EXPECT_EQ(capture->streams().back()->filter().displayID, when.display == "2" ? 2U : 1U);
    EXPECT_FALSE(component->livenessPausedForTesting());
    if (when.report) {
        EXPECT_TRUE(logged(*when.report));
    } else {
        // Still the same stream object, which shows that the switch was given up before anything
        // was rebuilt.
        EXPECT_EQ(current(), old);
        EXPECT_FALSE(loggedStartingWith("capture switch cancelled"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HostDisplayCaptureCancelledSwitchTest,
    ::testing::Values(
        CancelledSwitch{"WhileTheContentLoads", CancelledSwitch::Moment::contentLoads, false, "1", std::nullopt},
        CancelledSwitch{"WhileTheRetargetWaits", CancelledSwitch::Moment::retargetWaits, true, "2",
                        "capture switch cancelled, completed display=2"},
        CancelledSwitch{"WhileTheStreamIsReplaced", CancelledSwitch::Moment::streamIsReplaced, true, "2",
                        "capture switch cancelled, completed display=2"},
        CancelledSwitch{"AfterTheNewStreamStartedAndStaysSilent", CancelledSwitch::Moment::newStreamStarted, false,
                        "1", "capture switch cancelled, kept display=1"}),
    [](const ::testing::TestParamInfo<CancelledSwitch>& info) { return std::string(info.param.name); });

TEST_F(HostDisplayCaptureSwitchTest, InTheWindowListOnlyADisplayNumberMovesTheLoop) {
    startCapture();
    // The window list takes display sizes from the window server and not from the shareable
    // content, so display 2 has to exist there too.
    windowServer->displays[2] = {{1728, 1117}, {2560, 0, 1728, 1117}};
    enterWindowList();
    // The id has to be read as a number for the window server. If that fails, the loop must stay
    // on display 1 instead of losing its source.
    auto bad = switchTo("abc");
    ASSERT_TRUE(bad.done());
    EXPECT_EQ(errorCode(bad.error()), "remote_host_display_unavailable");
    EXPECT_EQ(component->directDisplayIdForTesting(), std::optional<std::uint32_t>(1));
    auto moved = switchTo("2");
    ASSERT_TRUE(moved.succeeded());
    EXPECT_EQ(moved.value().id, "2");
    EXPECT_EQ(component->directDisplayIdForTesting(), std::optional<std::uint32_t>(2));
}

}  // namespace
}  // namespace lumorra::host

namespace lumorra::host {
namespace {

// Runs the real capture service and window server against an Xvfb display, still with a manual
// clock and no runtime threads. Each test has to stop the capture before it returns, because the
// lock, the frames and the handler are declared after the component and are destroyed before it.
class HostDisplayCaptureX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    }

    template <class Done>
    bool runUntil(Done done) {
        // One run of the clock's queue may not be enough, since the real services are involved, so
        // the queue is run again before each look at the condition, until eventually() gives up.
        return lumorra::testing::eventually([&] {
            clock.runUntilIdle();
            return done();
        });
    }

    std::size_t frameCount() {
        const std::scoped_lock hold(lock);
        return frames.size();
    }

    // Declared first, so the display is still there while the services connected to it are
    // destroyed.
    lumorra::testing::XvfbServer server{{"-noreset"}, "640x480x24"};
    lumorra::testing::TemporaryHome home;
    core::asio::io_context writes;  // outlives everything that can hold the stage recorder
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::FixedHostPermissions> permissions =
        std::make_shared<lumorra::testing::FixedHostPermissions>(
            platform::HostPermissionSnapshot{.screenRecording = true});
    std::shared_ptr<platform::SystemScreenCaptureService> screenCapture =
        std::make_shared<platform::SystemScreenCaptureService>(server.display, runtime.blocking());
    std::shared_ptr<platform::SystemWindowServer> windowServer = std::make_shared<platform::SystemWindowServer>(
        server.display, permissions, "unix:path=/nonexistent/lumorra-test-bus");
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<HostShareableContentQuery> query = std::make_shared<HostShareableContentQuery>(
        HostShareableContentQuery::Context{screenCapture, windowServer, &clock, log, runtime.workers(),
                                           runtime.blocking()});
    const webrtc::WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const std::filesystem::path journal = home.path() / "journal.jsonl";
    std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> stages =
        std::make_shared<webrtc::WebRTCConnectionDiagnostics>(journal, clock, writes.get_executor(), trace);
    // Runs without notifications, running applications and lock events, which are passed as null.
    // A connection generation is given, so the journal is labelled with it and not with the
    // session id.
    std::shared_ptr<HostDisplayCapture> component = HostDisplayCapture::create(
        {screenCapture, windowServer, query, &clock, log, stages, nullptr, runtime.workers(), runtime.blocking(),
         nullptr, std::nullopt, nullptr, runtime.main()},
        std::nullopt, false, protocol::RemoteConnectionGeneration("generation-1"));

    std::mutex lock;
    std::vector<HostCapturedFrame> frames;
    HostFrameHandler handler = [this](const HostCapturedFrame& frame) {
        const std::scoped_lock hold(lock);
        frames.push_back(frame);
    };
};

TEST_F(HostDisplayCaptureX11Test, AnXvfbDisplayStartsAtTheLockedSizeAndItsFramesReachTheHandler) {
    TestTask<HostDisplayGeometry> task(runtime.main(),
                                       component->start(protocol::RemoteQualityProfile::balanced, handler, nullptr));
    // Waits for three things that need not come together: the start's result, the first frame and
    // the journal file that is read below.
    ASSERT_TRUE(runUntil([&] {
        return task.done() && frameCount() > 0 && lumorra::testing::contentOf(journal).has_value();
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
    // Only the presence of the stage is checked, since against a real display a first sample may
    // be recorded before or after it.
    bool returned = false;
    for (const auto& entry : webrtc::decodeJournalLines(*lumorra::testing::contentOf(journal))) {
        if (entry.record.fields.at("stage") == "capture.startReturned") returned = true;
        EXPECT_EQ(entry.generation, "generation-1");
    }
    EXPECT_TRUE(returned);

    TestTask<void> stop(runtime.main(), component->stop());
    ASSERT_TRUE(runUntil([&] { return stop.done(); }));
}

TEST_F(HostDisplayCaptureX11Test, AnAppliedCoverNeverShowsAndWhatLiesUnderItDoes) {
    const lumorra::testing::XDisplayConnection client = lumorra::testing::openXDisplay(server.display);
    ASSERT_TRUE(client);
    auto solid = [&](int x, int y, unsigned size, unsigned long rgb) {
        Display* d = client.get();
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, size, size, 0, 0, rgb);
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    };
    constexpr unsigned long red = 0xFF0000, blue = 0x0000FF;
    solid(100, 100, 100, red);
    // Mapped after the red window and therefore on top of it. It covers 120 to 159 on both axes,
    // inside the red square from 100 to 199.
    const Window cover = solid(120, 120, 40, blue);
    // The colour at the middle of the cover.
    auto colourUnderCover = [](const HostCapturedFrame& frame) {
        platform::PixelBufferLock hold(*frame.pixelBuffer, platform::PixelBufferLockMode::readOnly);
        // Row 140 and column 140 lie in the middle of the cover. The buffer's own stride gives the
        // row, and 4 bytes per pixel give the column.
        const std::uint8_t* p = frame.pixelBuffer->baseAddress(0) + frame.pixelBuffer->bytesPerRow(0) * 140 + 140 * 4;
        return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
    };

    TestTask<HostDisplayGeometry> started(runtime.main(),
                                          component->start(protocol::RemoteQualityProfile::balanced, handler, nullptr));
    ASSERT_TRUE(runUntil([&] { return started.done() && frameCount() > 0; }));
    ASSERT_TRUE(started.succeeded()) << lumorra::testing::errorCode(started.error());
    {
        const std::scoped_lock hold(lock);
        EXPECT_EQ(colourUnderCover(frames.front()), blue);  // shown until applied
    }

    TestTask<HostCaptureExclusionResult> applied(
        runtime.main(), component->applyPrivacyExclusion({static_cast<std::uint32_t>(cover)}));
    ASSERT_TRUE(runUntil([&] { return applied.done(); }));
    ASSERT_TRUE(applied.succeeded());
    EXPECT_EQ(applied.value(), HostCaptureExclusionResult::applied);
    // Frames delivered so far may still show the cover, so only those that arrive after the answer
    // are judged, and each of them has to be red at this point.
    const std::size_t before = frameCount();
    ASSERT_TRUE(runUntil([&] { return frameCount() > before; }));
    {
        const std::scoped_lock hold(lock);
        for (std::size_t i = before; i < frames.size(); ++i) EXPECT_EQ(colourUnderCover(frames[i]), red) << i;
    }

    // This fixture has no TearDown, and the registry entry would otherwise stay for the tests that
    // follow in the same process.
    HostCaptureExclusionRegistry::shared().set({});
    TestTask<void> stop(runtime.main(), component->stop());
    ASSERT_TRUE(runUntil([&] { return stop.done(); }));
}

}  // namespace
}  // namespace lumorra::host
