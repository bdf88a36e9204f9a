// The TMPDIR of its own that every test program works in, seen from a child run of this program.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ProgramFolders.h"
#include "LumorraCore/testing/Sanitizers.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The children of the test below: each says where its TMPDIR is, writes there and in a test home it never
// destroys, then ends without destroying anything else either.
void holdAHomeAndWrite() {
    auto* home = new lumorra::testing::TemporaryHome;
    lumorra::testing::ignoreLeak(home);
    std::ofstream(home->temporaryRoot() / "trace") << "kept\n";
    std::ofstream(lumorra::testing::programTemporaryFolder() / "trace") << "kept\n";
    std::cout << "TMPDIR " << lumorra::testing::programTemporaryFolder().string() << std::endl;
    std::cout << "HOME " << home->path().string() << std::endl;
}

TEST(ProgramTemporaryFolderChild, DISABLED_HoldsAHomeAndExits) {
    holdAHomeAndWrite();
    std::exit(0);
}

TEST(ProgramTemporaryFolderChild, DISABLED_HoldsAHomeAndAborts) {
    holdAHomeAndWrite();
    std::abort();
}

struct EndCase {
    const char* name;
    const char* child;
    bool ownFolder;  // the child is started as ctest starts a program, not as a test program starts one
    int status;
    std::vector<std::string> left;  // what stays in the TMPDIR the child was started with
};

// A test program started as ctest starts it leaves nothing in the TMPDIR it was given, however it ends: its
// TMPDIR is a folder of its own in that one, which goes with everything in it, and so do the test homes it
// makes beside that folder. One that a test program starts keeps the TMPDIR it was given, which is its
// starter's; a test home it still holds at its exit goes all the same.
TEST(ProgramTemporaryFolder, AProgramLeavesNothingInTheTemporaryFolderItWasStartedWithHoweverItEnds) {
    const EndCase cases[] = {
        {"exit", "DISABLED_HoldsAHomeAndExits", true, 0, {}},
        {"abort", "DISABLED_HoldsAHomeAndAborts", true, 128 + SIGABRT, {}},
        {"exit, started by a test program", "DISABLED_HoldsAHomeAndExits", false, 0, {"trace"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumorra::testing::TemporaryHome home;
        const fs::path started = home.path() / "started";
        fs::create_directory(started);
        lumorra::testing::ChildProcess::Options options;
        options.environment = {{"TMPDIR", started.string()},
                               {"LUMORRA_TEST_PROGRAM_TMPDIR", c.ownFolder ? "" : started.string()}};
        lumorra::testing::ChildProcess child(fs::read_symlink("/proc/self/exe").string(),
                                             {"--gtest_also_run_disabled_tests",
                                              std::string("--gtest_filter=ProgramTemporaryFolderChild.") + c.child},
                                             options);
        std::optional<fs::path> temporary, homePath;
        while (const auto line = child.readLine()) {
            if (line->rfind("TMPDIR ", 0) == 0) temporary = line->substr(7);
            if (line->rfind("HOME ", 0) == 0) homePath = line->substr(5);
        }
        EXPECT_EQ(child.wait(), c.status);
        ASSERT_TRUE(temporary && homePath) << "the child never said where its TMPDIR and its home were";
        if (c.ownFolder) {
            EXPECT_EQ(temporary->parent_path(), started);
        } else {
            EXPECT_EQ(*temporary, started);
        }
        // A home is as short as it ever was: programs make sockets below it.
        EXPECT_EQ(homePath->parent_path(), started);
        // A program that died leaves its folder to the remover it started, which goes on once it has gone.
        const auto leftovers = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(started)) names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        lumorra::testing::eventually([&] { return leftovers() == c.left; });
        EXPECT_EQ(leftovers(), c.left);
    }
}

}  // namespace
