#include "LumorraPlatform/files/PrivateFolder.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using lumorra::core::FileError;
using lumorra::platform::PrivateFolder;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using Bytes = std::vector<std::uint8_t>;

FileError::Kind refusal(const fs::path& path, PrivateFolder::Options options) {
    try {
        PrivateFolder::open(path, options);
    } catch (const FileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << path << " was not refused";
    return FileError::Kind::io;
}

class PrivateFolderTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path folder = home.path() / "a" / "keys";
};

}  // namespace

TEST_F(PrivateFolderTest, EveryFolderItMakesIsFlushedIntoItsParent) {
    lumorra::testing::FaultInjectingFileSystem files;
    ASSERT_TRUE(PrivateFolder::open(folder, {.create = true}, files).has_value());
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()),
              (std::vector<std::string>{"mkdir a", "mkdir a/keys"}));
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

TEST_F(PrivateFolderTest, CreatesTheFolderOwnerOnlyAndKeepsItsItemsThere) {
    EXPECT_FALSE(PrivateFolder::open(folder, {}).has_value());
    const mode_t previous = ::umask(0);
    auto opened = PrivateFolder::open(folder, {.create = true});
    ::umask(previous);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);

    opened->write("k", Bytes{1, 2}, 0600, false);
    EXPECT_THROW(opened->write("k", Bytes{3}, 0600, false), FileError);
    EXPECT_EQ(opened->read("k", 16), (Bytes{1, 2}));
    opened->write("k", Bytes{3}, 0600, true);
    EXPECT_EQ(opened->read("k", 16), (Bytes{3}));
    EXPECT_EQ(modeOf(folder / "k"), 0600u);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"k"})) << "no temporary left";
    EXPECT_THROW(opened->read("k", 0), FileError);
    EXPECT_TRUE(opened->remove("k"));
    EXPECT_FALSE(opened->remove("k"));
    EXPECT_EQ(opened->read("k", 16), std::nullopt);
}

TEST_F(PrivateFolderTest, RefusesALinkAFileAndAWideFolder) {
    fs::create_directories(home.path() / "elsewhere");
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(home.path() / "elsewhere", folder);
    EXPECT_EQ(refusal(folder, {}), FileError::Kind::isLink);
    EXPECT_EQ(refusal(folder, {.create = true, .resetMode = true}), FileError::Kind::isLink);
    EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));

    fs::remove(folder);
    std::ofstream(folder) << "x";
    EXPECT_EQ(refusal(folder, {}), FileError::Kind::notDirectory);

    fs::remove(folder);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0770));
    EXPECT_EQ(refusal(folder, {}), FileError::Kind::permissionDenied);
    fs::permissions(folder, fs::perms(0750));
    EXPECT_TRUE(PrivateFolder::open(folder, {}).has_value()) << "others may look but not write";
    EXPECT_EQ(modeOf(folder), 0750u);
    EXPECT_TRUE(PrivateFolder::open(folder, {.resetMode = true}).has_value());
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PrivateFolderTest, AFolderSwappedAfterItsCheckRedirectsNothing) {
    auto opened = PrivateFolder::open(folder, {.create = true});
    ASSERT_TRUE(opened.has_value());
    fs::rename(folder, home.path() / "checked");
    fs::create_directories(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", folder);

    opened->write("k", Bytes{7}, 0600, true);
    EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
    EXPECT_TRUE(fs::exists(home.path() / "checked" / "k"));
}

TEST_F(PrivateFolderTest, ReadsOnlyARegularFileThatIsNoLink) {
    auto opened = PrivateFolder::open(folder, {.create = true});
    ASSERT_TRUE(opened.has_value());
    std::ofstream(home.path() / "target") << "secret";
    fs::create_symlink(home.path() / "target", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    const struct {
        const char* name;
        FileError::Kind kind;
    } cases[] = {{"link", FileError::Kind::isLink}, {"fifo", FileError::Kind::notRegular}, {"dir", FileError::Kind::notRegular}};
    for (const auto& c : cases) {
        try {
            opened->read(c.name, 64);
            ADD_FAILURE() << c.name << " was read";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
        }
    }
    ASSERT_TRUE(opened->status("link").has_value());
    EXPECT_TRUE(S_ISLNK(opened->status("link")->st_mode));
    EXPECT_FALSE(opened->status("missing").has_value());
}
