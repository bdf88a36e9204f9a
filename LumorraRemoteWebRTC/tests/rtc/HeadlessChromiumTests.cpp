// The browser's own folders: its profile where the caller says, its sockets where their paths fit.
#include "LumorraRemoteWebRTC/testing/rtc/HeadlessChromium.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lumorra::webrtc::testing {
namespace {

namespace fs = std::filesystem;

// The sockets below `folder` (links to one elsewhere not counted), the browser's singleton socket among them.
std::size_t socketsBelow(const fs::path& folder) {
    std::size_t sockets = 0;
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
        if (fs::is_socket(it->symlink_status(ignored))) ++sockets;
    return sockets;
}

// A profile so deep that the browser's sockets could not be made below it: the browser gets a private
// TMPDIR of its own in the short folder, starts, makes its sockets there, and takes both folders with it.
TEST(HeadlessChromium, AProfileTooDeepForTheBrowsersSocketsGetsAShortPrivateTemporaryFolder) {
    const auto chromium = HeadlessChromium::executable();
    if (!chromium) LUMORRA_MISSING_REAL_PART("no Chromium here (scripts/install-deps.sh installs Debian's chromium)");
    lumorra::testing::TemporaryHome home;
    const fs::path deep = home.path() / std::string(100, 'd');
    fs::create_directories(deep);
    fs::path profile, temporary;
    {
        HeadlessChromium browser(*chromium, nullptr, HeadlessChromium::Folders{.profile = deep, .sockets = "/tmp"});
        ASSERT_EQ(browser.failure(), std::nullopt);
        EXPECT_NE(browser.version().find("Chrome/"), std::string::npos) << browser.version();
        profile = browser.profile();
        temporary = browser.temporary();
        EXPECT_EQ(profile.parent_path(), deep);
        EXPECT_EQ(temporary.parent_path(), "/tmp");
        EXPECT_LE(temporary.native().size() + HeadlessChromium::kSocketRoomBytes, 107u);
        struct ::stat status {};
        ASSERT_EQ(::lstat(temporary.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_GT(socketsBelow(temporary), 0u) << "the browser made no socket in its temporary folder";
        EXPECT_EQ(socketsBelow(profile), 0u);
    }
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace lumorra::webrtc::testing
