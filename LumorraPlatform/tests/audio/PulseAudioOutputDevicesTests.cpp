#include "LumorraPlatform/audio/PulseAudioOutputDevices.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lumorra::platform {
namespace {

// Points the client at a socket nobody listens on, and never starts a server.
class NoSoundServer {
public:
    explicit NoSoundServer(const std::filesystem::path& home) {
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
    std::optional<std::string> previous_;
};

TEST(PulseAudioOutputDevicesTest, WithoutASoundServerNothingIsThere) {
    lumorra::testing::TemporaryHome home;
    const NoSoundServer server(home.path());
    PulseAudioOutputDevices devices;
    EXPECT_EQ(devices.defaultOutputDevice(), std::nullopt);
    EXPECT_EQ(devices.devices(), std::nullopt);
    EXPECT_EQ(devices.identifier(0), std::nullopt);
    EXPECT_FALSE(devices.has(0, AudioOutputDevices::Control::muteSwitch));
    EXPECT_EQ(devices.readVolume(0), std::nullopt);
    EXPECT_FALSE(devices.writeMute(0, 1));
    EXPECT_FALSE(devices.writeVolume(0, 0));
}

TEST(PulseAudioOutputDevicesTest, TheDefaultSinkMutesAndComesBack) {
    PulseAudioOutputDevices devices;
    const auto sink = devices.defaultOutputDevice();
    if (!sink) GTEST_SKIP() << "needs a running PulseAudio or PipeWire pulse server with a sink";
    ASSERT_TRUE(devices.identifier(*sink));
    const auto before = devices.readMute(*sink);
    ASSERT_TRUE(before);
    ASSERT_TRUE(devices.writeMute(*sink, 1));
    EXPECT_EQ(devices.readMute(*sink), 1u);
    EXPECT_TRUE(devices.writeMute(*sink, *before));
}

}  // namespace
}  // namespace lumorra::platform
