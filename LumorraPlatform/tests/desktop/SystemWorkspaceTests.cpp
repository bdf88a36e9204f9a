#include "LumorraPlatform/desktop/SystemWorkspace.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::platform {
namespace {

namespace fs = std::filesystem;

TEST(SystemWorkspace, AFileURLOfAProgramStartsIt) {
    lumorra::testing::TemporaryHome home;
    const fs::path marker = home.path() / "started";
    const fs::path program = home.path() / "terminal";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    SystemWorkspace workspace;
    workspace.openURL("file://" + program.string());
    EXPECT_TRUE(lumorra::testing::eventually([&] { return fs::exists(marker); }));
}

}  // namespace
}  // namespace lumorra::platform
