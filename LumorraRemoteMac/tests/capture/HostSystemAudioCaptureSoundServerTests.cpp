#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <thread>
#include <unistd.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;
using lumorra::testing::eventually;

constexpr const char* kPulseAudio = "/usr/bin/pulseaudio";
constexpr const char* kPacat = "/usr/bin/pacat";

// The capture over the real X11 service and a sound server of the test's own: a private daemon with
// no configuration but a null sink, its socket, HOME and runtime folder in a temporary folder.
class HostSystemAudioCaptureSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kPulseAudio, X_OK) != 0 || access(kPacat, X_OK) != 0) {
            LUMORRA_MISSING_REAL_PART("pulseaudio and pacat are not installed (scripts/install-deps.sh)");
        }
        folder = fs::temp_directory_path() / ("lumorra-pulse-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        saved = {get("HOME"), get("XDG_RUNTIME_DIR"), get("PULSE_SERVER")};
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (folder / "native").string()).c_str(), 1);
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
        stopTone();
        daemon.reset();
        restore("HOME", saved[0]);
        restore("XDG_RUNTIME_DIR", saved[1]);
        restore("PULSE_SERVER", saved[2]);
        if (!folder.empty()) fs::remove_all(folder);
    }

    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }

    void startDaemon() {
        daemon = std::make_unique<ChildProcess>(
            kPulseAudio,
            std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (folder / "native").string(),
                                     "-L", "module-null-sink sink_name=lumorra_test"});
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "native"); }));
    }
    // A 440 Hz tone into the default (null) sink until stopTone().
    void playTone() {
        player = std::make_unique<ChildProcess>(
            kPacat, std::vector<std::string>{"--playback", "--format=float32le", "--rate=48000", "--channels=1"});
        toneWriter = std::thread([this] {
            std::vector<float> tone(4800);
            for (std::size_t i = 0; i < tone.size(); ++i) {
                tone[i] = 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
            }
            const std::string_view bytes(reinterpret_cast<const char*>(tone.data()), tone.size() * sizeof(float));
            while (!stopWriting && player->write(bytes)) {
            }
        });
    }
    void stopTone() {
        stopWriting = true;
        if (player) player->closeOutput();  // the writer's next write fails and it ends
        if (toneWriter.joinable()) toneWriter.join();
        player.reset();  // kills pacat once nothing writes to it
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
    fs::path folder;
    std::array<std::optional<std::string>, 3> saved;
    std::unique_ptr<lumorra::testing::XvfbServer> xvfb;
    std::unique_ptr<ChildProcess> daemon;
    std::unique_ptr<ChildProcess> player;
    std::thread toneWriter;
    std::atomic<bool> stopWriting{false};
    std::shared_ptr<platform::SystemScreenCaptureService> service;
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<webrtc::WebRTCSystemAudioSource> source =
        std::make_shared<webrtc::WebRTCSystemAudioSource>([](std::string_view) {});
    std::shared_ptr<HostSystemAudioCapture> audio;
};

TEST_F(HostSystemAudioCaptureSoundServerTest, ATonePlayedIntoTheSinkReachesTheSourceAndALostServerIsAFailure) {
    startDaemon();
    playTone();
    audio->start();
    ASSERT_TRUE(eventually([&] { return logged("system audio capture started"); })) << log->lines().size();
    ASSERT_TRUE(eventually([&] { return source->buffer().written().nonSilentFrames > 0; }));
    EXPECT_EQ(source->buffer().written().frames % 480, 0);
    EXPECT_EQ(snapshot().failures, 0);

    stopTone();
    daemon.reset();  // the server goes away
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
