#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/testing/audio/PrivateSoundServer.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>


namespace lumorra::host {
namespace {

using lumorra::testing::eventually;

// The capture over the real X11 service and a sound server of the test's own.
class HostSystemAudioCaptureSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumorra::testing::PrivateSoundServer::installed()) {
            LUMORRA_MISSING_REAL_PART("pulseaudio, pacat and pactl are not installed (scripts/install-deps.sh)");
        }
        sound = std::make_unique<lumorra::testing::PrivateSoundServer>();
        xvfb = std::make_unique<lumorra::testing::XvfbServer>();
        service = std::make_shared<platform::SystemScreenCaptureService>(xvfb->display, runtime.blocking());
        audio = HostSystemAudioCapture::make(source, {.capture = service, .windowServer = windowServer,
                                                      .clock = &clock, .log = log, .pool = runtime.workers()});
    }
    void TearDown() override {
        if (audio) {
            auto done = core::asio::co_spawn(runtime.workers(), audio->stop(), core::asio::use_future);
            done.get();
        }
        sound.reset();  // stops the tone and the daemon, gives back HOME and the sound-server variables
    }

    HostSystemAudioCapture::Snapshot snapshot() {
        return core::asio::co_spawn(runtime.workers(), audio->snapshot(), core::asio::use_future).get();
    }
    bool logged(const std::string& prefix) const {
        for (const auto& line : log->lines()) {
            if (line.starts_with(prefix)) return true;
        }
        return false;
    }
    int unavailableLines() const {
        int count = 0;
        for (const auto& line : log->lines()) count += line.starts_with("system audio unavailable code=");
        return count;
    }

    core::Runtime runtime{2, 2};
    lumorra::testing::ManualClock clock;
    std::unique_ptr<lumorra::testing::PrivateSoundServer> sound;
    std::unique_ptr<lumorra::testing::XvfbServer> xvfb;
    std::shared_ptr<platform::SystemScreenCaptureService> service;
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<webrtc::WebRTCSystemAudioSource> source =
        std::make_shared<webrtc::WebRTCSystemAudioSource>([](std::string_view) {});
    std::shared_ptr<HostSystemAudioCapture> audio;
};

TEST_F(HostSystemAudioCaptureSoundServerTest, ATonePlayedIntoTheSinkReachesTheSourceAndALostServerIsAFailure) {
    ASSERT_TRUE(sound->start());
    sound->playTone(440);
    audio->start();
    ASSERT_TRUE(eventually([&] { return logged("system audio capture started"); })) << log->lines().size();
    ASSERT_TRUE(eventually([&] { return source->buffer().written().nonSilentFrames > 0; }));
    EXPECT_EQ(source->buffer().written().frames % 480, 0);
    EXPECT_EQ(snapshot().failures, 0);

    sound->stopTone();
    sound->stopDaemon();  // the server goes away
    // Counted, restarted at once, and that start finds no server.
    ASSERT_TRUE(eventually([&] { return logged("system audio unavailable code="); }));
    EXPECT_TRUE(logged("system audio unavailable code=") && log->lines().back().ends_with(" attempt=2"));
    EXPECT_EQ(snapshot().failures, 2);
}

TEST_F(HostSystemAudioCaptureSoundServerTest, WithoutAServerThreeAttemptsAreMadeAndLogged) {
    audio->start();  // no daemon: its socket does not exist
    ASSERT_TRUE(eventually([&] { return unavailableLines() == 1 && clock.pendingWaits() == 1; }));
    const std::string first = log->lines().back();
    EXPECT_TRUE(first.ends_with(" attempt=1")) << first;
    EXPECT_NE(first, "system audio unavailable code=0 attempt=1");  // the server's own error number
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return unavailableLines() == 2 && clock.pendingWaits() == 1; }));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(eventually([&] { return unavailableLines() == 3 && !snapshot().starting; }));
    EXPECT_TRUE(log->lines().back().ends_with(" attempt=3"));
    EXPECT_EQ(clock.pendingWaits(), 0U);
    EXPECT_EQ(snapshot().failures, 3);
}

}  // namespace
}  // namespace lumorra::host
