/*
 * Checks that an exchange rename swaps two existing folders, by path and relative to an open
 * folder, and reports failure as a negative errno. The fixture makes folders a and b holding "old"
 * and "new", so reading the file inside each shows which way round they are.
 */
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using lumorra::core::FileOperation;
using lumorra::core::FileSystem;
using lumorra::core::RenameMode;

std::string textOf(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExchangeRename : public ::testing::Test {
protected:
    // Declared first because the initialisers of a and b call home.path().
    lumorra::testing::TemporaryHome home;
    fs::path a = home.path() / "a";
    fs::path b = home.path() / "b";

    void SetUp() override {
        fs::create_directory(a);
        fs::create_directory(b);
        std::ofstream(a / "file") << "old";
        std::ofstream(b / "file") << "new";
    }
};

TEST_F(ExchangeRename, TradesTwoFoldersByPathAndRelativeToOpenFolders) {
    ASSERT_EQ(FileSystem::system().rename(b, a, RenameMode::exchange), 0);
    EXPECT_EQ(textOf(a / "file"), "new");
    EXPECT_EQ(textOf(b / "file"), "old");

    // O_PATH is enough here, since the descriptor only serves as the starting point for the
    // relative names. This second exchange undoes the first.
    const int folder = ::open(home.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(FileSystem::system().renameAt(folder, "a", folder, "b", RenameMode::exchange), 0);
    ::close(folder);
    EXPECT_EQ(textOf(a / "file"), "old");
    EXPECT_EQ(textOf(b / "file"), "new");
}

TEST_F(ExchangeRename, NeedsBothNamesAndCanBeFailedLikeAnyRename) {
    // A plain rename would succeed with a missing destination, but an exchange needs both names.
    EXPECT_EQ(FileSystem::system().rename(a, home.path() / "missing", RenameMode::exchange), -ENOENT);
    EXPECT_TRUE(fs::exists(a / "file"));

    lumorra::testing::FaultInjectingFileSystem failing;
    // Only the first rename is failed: it leaves both folders alone, and the second one goes
    // through.
    failing.inject({FileOperation::rename, 1, lumorra::testing::Fault::fail});
    EXPECT_EQ(failing.rename(b, a, RenameMode::exchange), -EIO);
    EXPECT_EQ(textOf(a / "file"), "old");
    EXPECT_EQ(failing.rename(b, a, RenameMode::exchange), 0);
    EXPECT_EQ(textOf(a / "file"), "new");
}

}  // namespace
