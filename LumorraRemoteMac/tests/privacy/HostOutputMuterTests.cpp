/*
 * Runs a HostOutputMuter against fake audio devices and checks both the record it returns and the
 * state it leaves on the device. mute() silences the default output and returns how it was before,
 * and restore() uses that record to put the device back. The fixture shares its devices and log
 * with the muter, so a test sets up a device, calls the muter and reads the outcome from the same
 * objects. The last test uses the PulseAudio back end instead, with no server to reach.
 */
#include "LumorraRemoteMac/privacy/HostOutputMuter.h"

#include "LumorraRemoteMac/privacy/HostOutputMuteError.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/audio/PulseAudioOutputDevices.h"
#include "LumorraPlatform/testing/audio/FakeAudioOutputDevices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using lumorra::testing::FakeAudioOutputDevices;
using Device = FakeAudioOutputDevices::Device;
using Method = HostOutputMuteRecord::Method;

class Lines final : public HostDiagLog {
public:
    void log(std::string_view message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

Device switchDevice(std::string uid, std::uint32_t mute) {
    Device d;
    d.identifier = std::move(uid);
    d.hasMute = true;
    d.mute = mute;
    return d;
}
Device volumeDevice(std::string uid, float volume) {
    Device d;
    d.identifier = std::move(uid);
    d.hasVolume = true;
    d.volume = volume;
    return d;
}

class HostOutputMuterTest : public ::testing::Test {
protected:
    // Turns the outcome of mute() into one string: the error's code, or "none" when nothing was
    // thrown. Any other exception type passes through and fails the test.
    std::string muteError() {
        try {
            muter.mute();
        } catch (const HostOutputMuteError& e) {
            return e.code();
        }
        return "none";
    }

    // devices and log must stay above muter, since members are initialised in declaration order
    // and muter takes both.
    std::shared_ptr<FakeAudioOutputDevices> devices = std::make_shared<FakeAudioOutputDevices>();
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
    HostOutputMuter muter{devices, log};
};

TEST_F(HostOutputMuterTest, AnAlreadyMutedSwitchIsRecordedAndStaysMutedOnRestore) {
    devices->set(1, switchDevice("speakers", 1));
    devices->setDefault(1);
    const auto record = muter.mute();
    // The third field is true because the switch already read 1, so restore must leave it at 1
    // instead of switching it off.
    EXPECT_EQ(record, (HostOutputMuteRecord{"speakers", Method::mute, true, 0}));
    muter.restore(record);
    EXPECT_EQ(devices->device(1).mute, 1u);

    devices->set(1, switchDevice("speakers", 0));
    const auto unmuted = muter.mute();
    EXPECT_EQ(unmuted, (HostOutputMuteRecord{"speakers", Method::mute, false, 0}));
    EXPECT_TRUE(muter.isMuted());
    muter.restore(unmuted);
    EXPECT_EQ(devices->device(1).mute, 0u);
}

TEST_F(HostOutputMuterTest, WithoutASwitchTheVolumeIsTurnedDownAndBack) {
    devices->set(1, volumeDevice("hdmi", 0.35f));
    devices->setDefault(1);
    const auto record = muter.mute();
    EXPECT_EQ(record, (HostOutputMuteRecord{"hdmi", Method::volume, false, 0.35f}));
    EXPECT_EQ(devices->device(1).volume, 0.0f);
    muter.restore(record);
    EXPECT_EQ(devices->device(1).volume, 0.35f);
}

TEST_F(HostOutputMuterTest, TheSwitchPathFallsThroughToTheVolume) {
    // A switch that cannot be set, one that does not stick, and one whose confirmation read fails.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        auto d = switchDevice("both", 0);
        d.hasVolume = true;
        d.volume = 0.8f;
        if (variant == 0) d.muteSettable = false;
        if (variant == 1) d.muteWriteSticks = false;
        // Setting the device anew puts the volume back to 0.8 after the previous variant turned it
        // down.
        devices->set(1, d);
        devices->setDefault(1);
        devices->failMuteReadsAfterWrite(variant == 2 ? 1 : 99);
        EXPECT_EQ(muter.mute(), (HostOutputMuteRecord{"both", Method::volume, false, 0.8f}));
    }
}

TEST_F(HostOutputMuterTest, ErrorsNameTheMissingDeviceOrTheUnsupportedMute) {
    EXPECT_EQ(muteError(), "no_output_device");
    devices->set(1, Device{});  // no identifier
    devices->setDefault(1);
    EXPECT_EQ(muteError(), "no_output_device");
    EXPECT_FALSE(muter.isMuted());

    // The volume does not keep what is written to it, so mute() must notice that the device is
    // still audible and throw.
    auto stuck = volumeDevice("stuck", 0.5f);
    stuck.volumeWriteSticks = false;
    devices->set(1, stuck);
    EXPECT_EQ(muteError(), "mute_unsupported");
    Device bare;
    bare.identifier = "bare";
    devices->set(1, bare);
    EXPECT_EQ(muteError(), "mute_unsupported");
}

TEST_F(HostOutputMuterTest, SilenceIsAtMostTheThreshold) {
    devices->setDefault(1);
    // The limit itself counts as silent: 0.0001 is muted, 0.0002 is not.
    const std::vector<std::pair<float, bool>> cases{{0.00005f, true}, {0.0001f, true}, {0.0002f, false}, {0.5f, false}};
    for (const auto& [volume, muted] : cases) {
        devices->set(1, volumeDevice("v", volume));
        EXPECT_EQ(muter.isMuted(), muted) << volume;
    }
    devices->set(1, switchDevice("s", 0));
    EXPECT_FALSE(muter.isMuted());
}

TEST_F(HostOutputMuterTest, RestoreFindsTheRecordedDeviceOrLogsItGone) {
    devices->set(1, volumeDevice("usb", 0.6f));
    devices->set(2, volumeDevice("internal", 0.9f));
    devices->setDefault(1);
    const auto record = muter.mute();
    // The record names "usb", so restore must write 0.6 to device 1 and leave device 2 alone,
    // although 2 is now the default.
    devices->setDefault(2);
    muter.restore(record);
    EXPECT_EQ(devices->device(1).volume, 0.6f);
    EXPECT_EQ(devices->device(2).volume, 0.9f);
    EXPECT_TRUE(log->lines.empty());

    devices->set(1, volumeDevice("usb", 0.0f));
    muter.mute();  // the internal one
    devices->remove(1);
    // With "usb" gone the old record must not be applied to the current default, which stays at 0.
    muter.restore(record);
    EXPECT_EQ(log->lines, std::vector<std::string>{"privacy mute restore skipped: device gone"});
    EXPECT_EQ(devices->device(2).volume, 0.0f);
}

TEST(HostOutputMuterWithoutSoundServerTest, MuteAnswersNoOutputDevice) {
    lumorra::testing::TemporaryHome home;
    const char* old = std::getenv("PULSE_SERVER");
    // Copied into a string because the pointer from getenv may not survive the setenv below. An
    // unset variable is kept as nullopt, so that it is unset again afterwards and not left empty.
    const std::optional<std::string> previous = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("PULSE_SERVER", ("unix:" + (home.path() / "no-such-socket").string()).c_str(), 1);
    HostOutputMuter muter(std::make_shared<platform::PulseAudioOutputDevices>(), nullptr);
    std::string code = "none";
    try {
        muter.mute();
    } catch (const HostOutputMuteError& e) {
        code = e.code();
    }
    // Has to run before the variable is put back, or it could reach a running server.
    EXPECT_FALSE(muter.isMuted());
    if (previous) {
        ::setenv("PULSE_SERVER", previous->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
    EXPECT_EQ(code, "no_output_device");
}

}  // namespace
}  // namespace lumorra::host
