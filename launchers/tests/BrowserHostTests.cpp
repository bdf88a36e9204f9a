#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LauncherRig.h"

namespace lumorra::launchers::testing {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

class BrowserHostTest : public ::testing::Test {
protected:
    BrowserHostTest() {
        installProgram(LUMORRA_BROWSER_HOST_PROGRAM, host());
        writeStub(native());
    }
    fs::path host() const { return folder_.path() / "lumorra-browser-host"; }
    fs::path native() const { return folder_.path() / "LumorraNative"; }

    ScratchFolder folder_;
};

TEST_F(BrowserHostTest, AnythingButOneExtensionOriginIsRefusedBeforeTheBackendStarts) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"chrome-extension://abc/", "extra"},
        {"CHROME-EXTENSION://x"},
        {"moz-extension://x"},
        {"abcdefghijklmnopabcdefghijklmnop"},
        {"chrome-extension:/"},
    };
    for (const auto& arguments : refused) {
        SCOPED_TRACE(arguments.empty() ? std::string("(none)") : arguments.front());
        const Finished done = runToEnd(host().string(), arguments);
        EXPECT_EQ(done.status, 64);
        EXPECT_EQ(done.error, "lumorra-browser-host: unexpected arguments\n");
        EXPECT_EQ(done.output, "");
    }
}

TEST_F(BrowserHostTest, AnOriginIsPassedUncheckedToTheBackendsBrowserHostMode) {
    for (const std::string origin : {"chrome-extension://", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}) {
        SCOPED_TRACE(origin);
        ChildProcess child(host().string(), {origin});
        // The browser's pipes survive the exec: the stub reads what the test writes.
        ASSERT_TRUE(child.write("{\"ping\":1}\n"));
        const Finished done = finish(child);
        EXPECT_EQ(done.output, std::to_string(child.pid()) + "\n" + native().string() +
                                   "\n--exec-agent\nbrowser-host\n" + origin + "\nread:{\"ping\":1}\n");
        EXPECT_EQ(done.error, "");
        EXPECT_EQ(done.status, 0);
    }
}

TEST_F(BrowserHostTest, TheBackendIsFoundBesideTheRealFileNotTheLink) {
    ScratchFolder manifestFolder;
    writeStub(manifestFolder.path() / "LumorraNative");
    fs::create_symlink(host(), manifestFolder.path() / "host");
    const Finished done = runToEnd((manifestFolder.path() / "host").string(), {"chrome-extension://x/"});
    EXPECT_EQ(done.status, 0);
    EXPECT_NE(done.output.find("\n" + native().string() + "\n"), std::string::npos) << done.output;
}

TEST_F(BrowserHostTest, AMissingBackendIsAConfigurationFailure) {
    fs::remove(native());
    const Finished done = runToEnd(host().string(), {"chrome-extension://x/"});
    EXPECT_EQ(done.status, 78);
    EXPECT_EQ(done.error, "lumorra-browser-host: executable handoff failed: No such file or directory\n");
    EXPECT_EQ(done.output, "");
}

TEST(BundleTest, BothProgramsEndAsTheBackendsBrowserHostModeEnds) {
    const fs::path macOS = LUMORRA_BUNDLE_MACOS;
    const std::string origin = "chrome-extension://x/";
    const Finished direct = runToEnd((macOS / "LumorraNative").string(), {"--exec-agent", "browser-host", origin});
    const Finished launched = runToEnd((macOS / "Lumorra").string(), {"--exec-agent", "browser-host", origin});
    const Finished hosted = runToEnd((macOS / "lumorra-browser-host").string(), {origin});
    for (const Finished* done : {&launched, &hosted}) {
        EXPECT_EQ(done->status, direct.status);
        EXPECT_EQ(done->error, direct.error);
        EXPECT_EQ(done->output, direct.output);
    }
}

}  // namespace
}  // namespace lumorra::launchers::testing
