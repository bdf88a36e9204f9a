/*
 * Calls the terminal path and wallpaper methods through their handler table and compares whole
 * JSON outcomes, so an extra or absent key fails a test. The table is built once per test over a
 * temporary home, while the login shell and the picture are read through callbacks at call time. A
 * test can therefore change either one between two calls. The reply shape for failures is also
 * checked directly on statusObject, without touching a disk.
 */
#include "LumorraMacKit/device/DeviceCenterMethods.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/device/LumorraCLIShim.h"
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace lumorra::mackit;
using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::FixedDesktopPictureSource;
using lumorra::testing::resultOutcome;
using lumorra::testing::TemporaryHome;
using Object = NativeJSON::Object;
using Kind = LumorraTerminalPath::Failure::Kind;
using State = LumorraTerminalPath::Status::State;

namespace {

struct DeviceCenter : ::testing::Test {
    // The table's initializer uses home, shell and source, so they have to be declared before it.
    TemporaryHome home;
    std::optional<std::string> shell = "/bin/zsh";
    std::shared_ptr<FixedDesktopPictureSource> source = std::make_shared<FixedDesktopPictureSource>();
    NativeMethodTable table = DeviceCenterMethods::handlers(
        home.path(), [this] { return shell; },
        [source = source] { return lumorra::host::HostCoverCapture::wallpaperURL(*source); });
};

TEST_F(DeviceCenter, PathMethodsReportTheProfileAndTheShim) {
    EXPECT_EQ(callMethod(table, "terminal.pathStatus"),
              resultOutcome(Object{{"state", "off"}, {"file", "~/.zprofile"}, {"shimInstalled", false}}));
    EXPECT_EQ(callMethod(table, "terminal.setPath", Object{{"enabled", true}}),
              resultOutcome(Object{{"state", "on"}, {"file", "~/.zprofile"}, {"shimInstalled", false}}));

    const auto shim = LumorraCLIShim::shimPath(home.path());
    std::filesystem::create_directories(shim.parent_path());
    // The stream creates the file without execute permission, so it does not count as installed
    // until the chmod to 0755 below. The content plays no part: this script has no marker line.
    std::ofstream(shim) << "#!/bin/sh\n";
    EXPECT_EQ(callMethod(table, "terminal.pathStatus").result->find("shimInstalled")->boolValue(), false);
    ::chmod(shim.c_str(), 0755);
    EXPECT_EQ(callMethod(table, "terminal.setPath", Object{{"enabled", false}}),
              resultOutcome(Object{{"state", "off"}, {"file", "~/.zprofile"}, {"shimInstalled", true}}));

    // The callback reads this member on each call, so the existing table sees fish. The failed
    // reply has no top-level "file" and names the shell by its last path component.
    shell = "/usr/bin/fish";
    EXPECT_EQ(callMethod(table, "terminal.setPath", Object{{"enabled", true}}),
              resultOutcome(Object{{"state", "failed"},
                                   {"failure", Object{{"kind", "unsupportedShell"}, {"shell", "fish"}}},
                                   {"shimInstalled", true}}));
}

TEST_F(DeviceCenter, SetPathTakesOnlyABooleanEnabled) {
    // There is no coercion: an absent key, the number 1, the string "true", null and a bare array
    // are all refused.
    const NativeJSON refused[] = {Object{}, Object{{"enabled", 1}}, Object{{"enabled", "true"}},
                                  Object{{"enabled", nullptr}}, NativeJSON::Array{true}};
    for (const NativeJSON& params : refused) {
        EXPECT_EQ(callMethod(table, "terminal.setPath", params), errorOutcome("terminal_path_invalid"))
            << params.toJson().dump();
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".zprofile"));
}

// The reason has 150 + 100 = 250 characters, but 400 code points and 550 bytes. Cutting at 200
// characters keeps all 150 accented letters and 50 of the x's; cutting by code points would stop
// after 100 letters.
TEST(DeviceCenterStatus, AWriteFailureCarriesItsFileAndAReasonOfAtMost200Characters) {
    std::string reason;
    for (int i = 0; i < 150; ++i) reason += "e\xcc\x81";  // "é" as two code points: one character
    reason += std::string(100, 'x');
    const LumorraTerminalPath::Status status{State::failed, "", LumorraTerminalPath::Failure{Kind::writeFailed, "", "~/.profile", reason}};
    std::string cut;
    for (int i = 0; i < 150; ++i) cut += "e\xcc\x81";
    cut += std::string(50, 'x');
    EXPECT_EQ(DeviceCenterMethods::statusObject(status, false),
              NativeJSON(Object{{"state", "failed"},
                                {"failure", Object{{"kind", "writeFailed"}, {"file", "~/.profile"}, {"reason", cut}}},
                                {"shimInstalled", false}}));
    // An empty reason is left out of the reply instead of being sent as an empty string.
    const LumorraTerminalPath::Status notWritable{State::failed, "", LumorraTerminalPath::Failure{Kind::notWritable, "", "/etc/x", ""}};
    EXPECT_EQ(DeviceCenterMethods::statusObject(notWritable, true),
              NativeJSON(Object{{"state", "failed"},
                                {"failure", Object{{"kind", "notWritable"}, {"file", "/etc/x"}}},
                                {"shimInstalled", true}}));
}

TEST_F(DeviceCenter, WallpaperSourceNamesAnExistingPictureWithItsFingerprint) {
    EXPECT_EQ(callMethod(table, "device.wallpaperSource"), resultOutcome(nullptr));
    // A path is configured but no file exists there, which answers null just as having no picture
    // does.
    source->picture = home.path() / "gone.heic";
    EXPECT_EQ(callMethod(table, "device.wallpaperSource"), resultOutcome(nullptr));

    const auto picture = home.path() / "sea.jpg";
    std::ofstream(picture) << "jpeg";
    // The table's callback shares this source object, so the new picture is seen without building
    // the table again.
    source->picture = picture;
    EXPECT_EQ(callMethod(table, "device.wallpaperSource"),
              resultOutcome(Object{{"path", picture.string()},
                                   {"fingerprint", lumorra::host::HostCoverCapture::fingerprint(picture)}}));
}

}  // namespace
