#include "LumorraRemoteMac/files/HostFileReceiveDirectory.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;

class HostFileReceiveDirectoryTest : public ::testing::Test {
protected:
    fs::path current() const { return HostFileReceiveDirectory::current(defaults, paths, std::nullopt); }
    std::optional<std::string> stored() const { return defaults.string(std::string(HostFileReceiveDirectory::defaultsKey)); }
    void store(const std::string& value) { defaults.setString(std::string(HostFileReceiveDirectory::defaultsKey), value); }
    std::string refusal(const fs::path& folder,
                        const HostFileReceiveDirectory::WritableCheck& writable = HostFileReceiveDirectory::isWritable) {
        try {
            HostFileReceiveDirectory::set(folder, defaults, paths, std::nullopt, writable);
        } catch (const HostFileReceiveDirectoryError& error) {
            return error.code();
        }
        return "";
    }

    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
    platform::PlatformPaths paths = lumorra::testing::pathsIn(temporary);
    lumorra::testing::MemoryUserDefaults defaults;
};

TEST_F(HostFileReceiveDirectoryTest, FallsBackToTheDefaultFolder) {
    const fs::path fallback = home / "Downloads" / "Lumorra";
    EXPECT_EQ(current(), fallback);
    for (const std::string& value : std::initializer_list<std::string>{"~/Documents", "Documents", "/etc/lumorra"}) {
        store(value);
        EXPECT_EQ(current(), fallback) << value;
        EXPECT_EQ(stored(), value);  // read, never repaired
    }
    defaults.setBoolean(std::string(HostFileReceiveDirectory::defaultsKey), true);
    EXPECT_EQ(current(), fallback);
    store((home / "Gone").string());  // existence is not checked here
    EXPECT_EQ(current(), home / "Gone");
}

TEST_F(HostFileReceiveDirectoryTest, SetValidatesInOrderAndStoresTheStandardPath) {
    fs::create_directories(home / "Inbox");
    fs::create_directories(home / ".lumorra" / "inbox");
    std::ofstream(home / "file.txt") << "x";

    EXPECT_EQ(refusal(home / ".lumorra" / "inbox"), "forbidden");
    EXPECT_EQ(refusal(home / "file.txt"), "not_found");
    EXPECT_EQ(refusal(home / "Missing"), "not_found");
    EXPECT_EQ(stored(), std::nullopt);

    EXPECT_EQ(refusal(home / "Inbox" / ".." / "Inbox" / ""), "");
    EXPECT_EQ(stored(), (home / "Inbox").string());
    EXPECT_EQ(current(), home / "Inbox");

    HostFileReceiveDirectory::reset(defaults);
    EXPECT_EQ(current(), home / "Downloads" / "Lumorra");
}

TEST_F(HostFileReceiveDirectoryTest, AStoredForbiddenFolderYieldsTheDefaultAndStaysStored) {
    fs::create_directories(home / ".lumorra" / "inbox");
    const std::string forbidden = (home / ".lumorra" / "inbox").string();
    store(forbidden);
    EXPECT_EQ(current(), home / "Downloads" / "Lumorra");
    EXPECT_EQ(stored(), forbidden);
}

TEST_F(HostFileReceiveDirectoryTest, SetDropsParentSegments) {
    fs::create_directories(home / "x");
    fs::create_directories(home / "y");
    EXPECT_EQ(refusal(fs::path(home.string() + "/x/../y")), "");
    EXPECT_EQ(stored(), (home / "y").string());
}

TEST_F(HostFileReceiveDirectoryTest, AReadOnlyFolderIsRefused) {
    fs::create_directories(home / "ReadOnly");
    fs::create_directories(home / ".lumorra" / "inbox");
    std::vector<fs::path> asked;
    const auto readOnly = [&](const fs::path& folder) {
        asked.push_back(folder);
        return false;
    };
    EXPECT_EQ(refusal(home / "ReadOnly", readOnly), "permission_denied");
    EXPECT_EQ(stored(), std::nullopt);
    // Writability is asked last, of the folder as given.
    EXPECT_EQ(refusal(home / ".lumorra" / "inbox", readOnly), "forbidden");
    EXPECT_EQ(refusal(home / "Missing", readOnly), "not_found");
    EXPECT_EQ(asked, std::vector<fs::path>{home / "ReadOnly"});

    EXPECT_TRUE(HostFileReceiveDirectory::isWritable(home));
    EXPECT_FALSE(HostFileReceiveDirectory::isWritable(home / "Missing"));
}

}  // namespace
}  // namespace lumorra::host
