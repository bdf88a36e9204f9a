/*
 * Checks that TemporaryHome points HOME at a directory of its own while in scope, and that leaving
 * the scope puts HOME back and removes the tree.
 */
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

TEST(TemporaryHome, SetsHomeWhileItLivesThenRestoresItAndRemovesEverything) {
    const char* before = std::getenv("HOME");
    const std::string previous = before ? before : "";
    fs::path made;
    {
        lumorra::testing::TemporaryHome home;
        made = home.path();
        EXPECT_EQ(fs::path(std::getenv("HOME")), made);
        EXPECT_TRUE(fs::is_directory(home.temporaryRoot()));
        EXPECT_TRUE(fs::is_directory(home.sharedRoot().parent_path()));
        fs::create_directories(made / "Library" / "locked");
        std::ofstream(made / "Library" / "locked" / "f") << "x";
        // With no permissions at all, an ordinary user cannot list or enter this directory, so a
        // plain recursive delete would fail here.
        fs::permissions(made / "Library" / "locked", fs::perms::none);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), previous);
}
