#include "LumorraMacKit/execagent/ExecAgentFiles.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

TEST(ExecAgentFiles, InsideMeansBelowTheFolderNeverTheFolderItself) {
    EXPECT_TRUE(ExecAgentFiles::isInside("/a/b", "/a"));
    EXPECT_TRUE(ExecAgentFiles::isInside("/a/b", "/a/"));
    EXPECT_FALSE(ExecAgentFiles::isInside("/a", "/a"));
    EXPECT_FALSE(ExecAgentFiles::isInside("/a/", "/a"));
    EXPECT_FALSE(ExecAgentFiles::isInside("/ab", "/a"));
    EXPECT_FALSE(ExecAgentFiles::isInside("/a/b", ""));
    EXPECT_FALSE(ExecAgentFiles::isInside("", "/a"));
}

TEST(ExecAgentFiles, TheLiveAnswersFollowLinksExceptTheLinkReadItself) {
    lumorra::testing::TemporaryHome home;
    const ExecAgentFiles files = ExecAgentFiles::live();
    const fs::path program = home.path() / "program";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    const fs::path data = home.path() / "data";
    std::ofstream(data) << "x";
    fs::create_symlink("program", home.path() / "link");

    EXPECT_EQ(files.readLink((home.path() / "link").string()), "program");
    EXPECT_EQ(files.readLink(program.string()), std::nullopt);
    EXPECT_TRUE(files.isExecutable((home.path() / "link").string()));
    EXPECT_FALSE(files.isExecutable(data.string()));
    EXPECT_FALSE(files.isExecutable(home.path().string()));
    EXPECT_TRUE(files.isFile((home.path() / "link").string()));
    EXPECT_FALSE(files.isFile(home.path().string()));
    EXPECT_EQ(files.resolve((home.path() / "link").string()), fs::canonical(program).string());
    EXPECT_EQ(files.resolve((home.path() / "missing").string()), "");
}

}  // namespace
}  // namespace lumorra::mackit
