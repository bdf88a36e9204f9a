/*
 * Checks the output device queries against two surroundings: no reachable sound server, and a
 * private daemon with a null sink. Both are chosen through PULSE_SERVER, which a guard object sets
 * on construction and puts back on destruction. The guard therefore has to exist before the
 * devices object and outlive it.
 */
#include "LumorraPlatform/audio/PulseAudioOutputDevices.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

// Points the client at a socket nobody listens on, and never starts a server.
class NoSoundServer {
public:
    explicit NoSoundServer(const std::filesystem::path& home) {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + (home / "no-such-socket").string()).c_str(), 1);
    }
    ~NoSoundServer() {
        if (previous_) {
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }

private:
    // Empty means the variable was not set, which the destructor restores by unsetting it; a
    // variable set to "" is kept apart from that.
    std::optional<std::string> previous_;
};

TEST(PulseAudioOutputDevicesTest, WithoutASoundServerNothingIsThere) {
    lumorra::testing::TemporaryHome home;
    const NoSoundServer server(home.path());
    PulseAudioOutputDevices devices;
    EXPECT_EQ(devices.defaultOutputDevice(), std::nullopt);
    EXPECT_EQ(devices.devices(), std::nullopt);
    // Without a server no device number is valid, so 0 is as good as another; reads must answer
    // nullopt and writes false instead of waiting or throwing.
    EXPECT_EQ(devices.identifier(0), std::nullopt);
    EXPECT_FALSE(devices.has(0, AudioOutputDevices::Control::muteSwitch));
    EXPECT_EQ(devices.readVolume(0), std::nullopt);
    EXPECT_FALSE(devices.writeMute(0, 1));
    EXPECT_FALSE(devices.writeVolume(0, 0));
}

// A sound server of the test's own: a private daemon with no configuration but a null sink, its
// socket in the test's home, so the test neither needs nor touches the user's sound server.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const std::filesystem::path& home) : socket_(home / "native") {
        if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
        // The daemon stays in the foreground so that it remains this object's child, and the idle
        // time of -1 keeps it from quitting while no client is connected. Without a pid file it
        // can run beside the user's own daemon. Anonymous access spares the client a cookie.
        daemon_ = std::make_unique<lumorra::testing::ChildProcess>(
            kPulseAudio,
            std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
                                     "-L", "module-null-sink sink_name=lumorra_test"},
            lumorra::testing::ChildProcess::Options{.endsWithTest = true});
    }
    ~PrivateSoundServer() {
        // The child is let go first, while PULSE_SERVER still names its socket, and only then is
        // the old value put back.
        daemon_.reset();
        if (previous_) {
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }
    // The constructor returns without waiting for the daemon, so the socket may not exist yet.
    // This polls for it and has to succeed before a client connects.
    bool listening() const {
        return lumorra::testing::eventually([&] { return std::filesystem::exists(socket_); });
    }

    static constexpr const char* kPulseAudio = "/usr/bin/pulseaudio";

private:
    std::filesystem::path socket_;
    std::optional<std::string> previous_;
    std::unique_ptr<lumorra::testing::ChildProcess> daemon_;
};

TEST(PulseAudioOutputDevicesTest, TheDefaultSinkMutesAndComesBack) {
    // Checked before the server object is made, since its constructor launches the program
    // straight away.
    if (::access(PrivateSoundServer::kPulseAudio, X_OK) != 0) {
        LUMORRA_MISSING_REAL_PART("pulseaudio is not installed (scripts/install-deps.sh)");
    }
    lumorra::testing::TemporaryHome home;
    const PrivateSoundServer server(home.path());
    ASSERT_TRUE(server.listening());
    PulseAudioOutputDevices devices;
    const auto sink = devices.defaultOutputDevice();
    ASSERT_TRUE(sink);
    ASSERT_TRUE(devices.identifier(*sink));
    // The original state is read first so that it can be written back at the end. The write must
    // then be visible in a fresh read, not just report success.
    const auto before = devices.readMute(*sink);
    ASSERT_TRUE(before);
    ASSERT_TRUE(devices.writeMute(*sink, 1));
    EXPECT_EQ(devices.readMute(*sink), 1u);
    EXPECT_TRUE(devices.writeMute(*sink, *before));
}

}  // namespace
}  // namespace lumorra::platform
