// The supervisor program where it cannot listen.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumorra::launchd {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

// A home so long that the socket below it passes the 107 bytes a socket path may have, with no runtime
// folder: refused naming the path, before its folder is made.
TEST(LaunchdProgram, RefusesASocketPathTooLongNamingItAndMakesNothing) {
    lumorra::testing::TemporaryHome home;
    const fs::path deep = home.path() / std::string(80, 'h');
    fs::create_directories(deep);
    ChildProcess::Options options;
    options.home = deep.string();
    options.environment = {{"XDG_RUNTIME_DIR", "relative"}};  // not absolute: the home form
    ChildProcess supervisor(LUMORRA_LAUNCHD_PROGRAM, {}, options);
    supervisor.closeInput();
    EXPECT_EQ(supervisor.readOutputToEnd(), "");
    const std::string path = (deep / ".lumorra/launchd/lumorra-launchd.sock").string();
    EXPECT_EQ(supervisor.readErrorToEnd(), "lumorra-launchd: cannot listen: " + path + " has " +
                                               std::to_string(path.size()) + " bytes, and a socket path at most 107\n");
    EXPECT_EQ(supervisor.wait(), 73);
    EXPECT_FALSE(fs::exists(deep / ".lumorra"));
}

}  // namespace
}  // namespace lumorra::launchd
