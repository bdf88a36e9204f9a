/*
 * Drives the cli.installShim method from its handler table to the JSON reply and the file left on
 * disk, inside a temporary home. Each call builds a fresh table, so what one call leaves for the
 * next lives in that home. The work runs when the manual clock pumps the runtime, and a failure is
 * turned into its reply code, so a test compares one JSON value for either outcome.
 */
#include "LumorraMacKit/device/CLIMethods.h"

#include "LumorraMacKit/device/LumorraCLIShim.h"
#include "LumorraMacKit/server/NativeErrorCode.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApp = "/Applications/Lumorra.app";
constexpr const char* kExecutable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

std::string text(const fs::path& file) {
    const auto bytes = lumorra::testing::contentOf(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

struct CLIMethodsFixture : ::testing::Test {
    // The reply, or the code the server answers the failure with.
    NativeJSON installShim(const std::string& bundle = kApp, const std::string& executable = kExecutable) {
        const NativeMethodTable table = CLIMethods::handlers(home.path(), executable, bundle, runtime.blocking());
        EXPECT_EQ(table.size(), 1u);
        lumorra::testing::TestTask<NativeJSON> task(runtime.main(),
                                                    table.at("cli.installShim")(NativeJSON::Object{}, NativeEvents{}));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        // EXPECT does not leave the function, so an unfinished task has to return here, before its
        // error or value is read.
        if (!task.done()) return NativeJSON();
        return task.error() ? NativeJSON(NativeErrorCode::replyCode("cli.installShim", task.error())) : task.value();
    }

    // Member order matters: the clock needs a constructed runtime, and the shim path is computed
    // from the home.
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    fs::path shim = LumorraCLIShim::shimPath(home.path());
};

TEST_F(CLIMethodsFixture, WritesOnceThenKeepsAndReplacesAnOlderShim) {
    EXPECT_EQ(installShim(), NativeJSON("write"));
    EXPECT_EQ(text(shim), *LumorraCLIShim::content(kExecutable));
    EXPECT_EQ(installShim(), NativeJSON("keep"));

    // It has the marker line but another executable path, so it differs from the content for
    // kExecutable and is replaced, not kept.
    const std::string older = "#!/bin/sh\n# lumorra-cli-shim v1\nexec \"/Applications/Old.app/Contents/MacOS/Lumorra\" "
                              "--exec-agent lumorra-tui \"$@\"\n";
    std::ofstream(shim, std::ios::trunc) << older;
    EXPECT_EQ(installShim(), NativeJSON("write"));
    EXPECT_EQ(text(shim), *LumorraCLIShim::content(kExecutable));
}

TEST_F(CLIMethodsFixture, SkipsOutsideApplicationsAndLeavesForeignThingsAlone) {
    EXPECT_EQ(installShim("/home/me/build/Lumorra.app"), NativeJSON("skip"));
    // The bundle is acceptable here; the $ in the executable path causes the skip, since the
    // script's double quotes cannot hold it.
    EXPECT_EQ(installShim(kApp, "/Applications/Lu$orra.app/Contents/MacOS/Lumorra"), NativeJSON("skip"));
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra"));

    fs::create_directories(shim.parent_path());
    const std::string mine = "#!/bin/sh\necho my own lumorra\n";
    std::ofstream(shim) << mine;
    EXPECT_EQ(installShim(), NativeJSON("foreign"));
    EXPECT_EQ(text(shim), mine);

    fs::remove(shim);
    fs::create_directory(shim);
    EXPECT_EQ(installShim(), NativeJSON("foreign"));
    EXPECT_TRUE(fs::is_directory(shim));
    // Nothing was moved into the folder either, as a rename aimed at a directory could have done.
    EXPECT_TRUE(fs::is_empty(shim));
}

TEST_F(CLIMethodsFixture, AFileErrorReachesTheServersGenericCode) {
    // ".lumorra" is a file, so its "bin" folder cannot be made.
    std::ofstream(home.path() / ".lumorra") << "x";
    const NativeJSON reply = installShim();
    // The next lines dereference this pointer, so a reply that is not a string must end the test
    // here.
    ASSERT_NE(reply.stringValue(), nullptr);
    // The method name appears with its dot turned into an underscore. Just the start is compared,
    // which leaves the detail after "FileError." open.
    EXPECT_TRUE(reply.stringValue()->starts_with("cli_installShim_failed:FileError.")) << *reply.stringValue();
    EXPECT_EQ(text(home.path() / ".lumorra"), "x");
}

}  // namespace
}  // namespace lumorra::mackit
