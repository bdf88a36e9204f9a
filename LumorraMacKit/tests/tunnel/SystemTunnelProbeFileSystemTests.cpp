#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

struct ProbeFilesFixture : ::testing::Test {
    ProbeFilesFixture() : files(folder.path().string(), ::getuid()) {}

    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string link(const std::string& name, const fs::path& target) {
        const fs::path path = folder.path() / name;
        fs::create_symlink(target, path);
        return path.string();
    }
    std::string readError(const std::string& path, std::int64_t cap) {
        try {
            files.readRegularFile(path, cap);
        } catch (...) {
            return lumorra::testing::errorCode(std::current_exception());
        }
        return "read";
    }

    lumorra::testing::TemporaryHome folder;
    SystemTunnelProbeFileSystem files;
};

TEST_F(ProbeFilesFixture, ReadsOnlyRegularFilesWithinTheCap) {
    EXPECT_TRUE(files.readRegularFile(write("empty", ""), 0).empty());
    const std::string ten = write("ten", "0123456789");
    EXPECT_EQ(files.readRegularFile(ten, 10), std::vector<std::uint8_t>(std::begin("0123456789"), std::end("0123456789") - 1));

    fs::create_directory(folder.path() / "dir");
    const std::string locked = write("locked", "x");
    ::chmod(locked.c_str(), 0);
    const std::pair<std::string, const char*> cases[] = {
        {ten + "-absent", "TunnelProbeFileError.missing"},
        {link("link", ten), "TunnelProbeFileError.notRegularFile"},
        {(folder.path() / "dir").string(), "TunnelProbeFileError.notRegularFile"},
        {ten + "/below", "TunnelProbeFileError.unreadable"},  // ENOTDIR
    };
    for (const auto& [path, code] : cases) EXPECT_EQ(readError(path, 100), code) << path;
    EXPECT_EQ(readError(ten, 9), "TunnelProbeFileError.tooLarge");
    if (::geteuid() != 0) {  // root reads it regardless
        EXPECT_EQ(readError(locked, 100), "TunnelProbeFileError.unreadable");
    }
}

TEST_F(ProbeFilesFixture, InfoDescribesTheEntryItself) {
    const std::string file = write("file", "abc");
    ::chmod(file.c_str(), 04640);
    const auto regular = files.info(file);
    ASSERT_TRUE(regular);
    EXPECT_EQ(*regular, (TunnelFileInfo{true, false, 3, 04640, static_cast<std::uint32_t>(::getuid())}));
    const auto symlink = files.info(link("link", "file"));
    ASSERT_TRUE(symlink);
    EXPECT_TRUE(symlink->isSymbolicLink);
    EXPECT_FALSE(symlink->isRegularFile);
    EXPECT_EQ(files.info(file + "-absent"), std::nullopt);
    EXPECT_EQ(files.homeDirectoryPath(), folder.path().string());
}

TEST_F(ProbeFilesFixture, ResolvesOneLevelOfLinkToARegularFile) {
    const std::string file = write("file", "abc");
    fs::create_directory(folder.path() / "sub");
    const std::string standardized = (folder.path() / "file").string();
    const std::string relative = link("sub/relative", "../sub/./../file");
    const std::string twice = link("twice", relative);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {file, file},
        {relative, standardized},
        {link("absolute", folder.path() / "sub" / ".." / "file"), standardized},
        {twice, std::nullopt},
        {link("dangling", "nowhere"), std::nullopt},
        {link("folder", "sub"), std::nullopt},
        {(folder.path() / "sub").string(), std::nullopt},
        {file + "-absent", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(files.resolvedRegularFilePath(path), expected) << path;
}

}  // namespace
}  // namespace lumorra::mackit
