#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/files/SystemFileNameOrder.h"
#include "LumorraPlatform/testing/files/FixedFileAccess.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "files/RemoteFilePageRule.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using protocol::testing::thrownCode;
using Names = std::vector<std::string>;
using std::chrono::seconds;

void write(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

Names namesOf(const std::vector<RemoteFileEntry>& entries) {
    Names names;
    for (const RemoteFileEntry& entry : entries) names.push_back(entry.name);
    return names;
}

class RemoteLocalFileSystemListingTest : public ::testing::Test {
protected:
    RemoteLocalFileSystemListingTest() {
        for (const char* folder : {"Desktop", "Downloads", "Documents", "Pictures", "Movies"})
            fs::create_directories(home / folder);
    }

    RemoteLocalFileSystem& service() {
        if (!service_) {
            RemoteLocalFileSystem::Services services;
            services.clock = &clock;
            services.access = std::make_shared<lumorra::testing::FixedFileAccess>(unreadable);
            // The C locale's collation is byte order; a person's locale is what the order is for.
            services.order = std::make_shared<platform::SystemFileNameOrder>("en");
            services.ownBundle = [] { return std::optional<fs::path>(); };
            service_.emplace(
                platform::PlatformPaths(home, temporary.sharedRoot(), temporary.temporaryRoot()),
                [this] { return home / "Downloads" / "Lumorra"; }, [this] { return volumes; },
                [this] { return rootName; }, 2.0, std::move(services));
        }
        return *service_;
    }

    // A folder of `count` small files.
    fs::path folderOf(int count, const std::string& name = "many") {
        const fs::path folder = home / "Documents" / name;
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) write(folder / ("f" + std::to_string(100000 + i)));
        return folder;
    }

    lumorra::testing::TemporaryHome temporary;
    fs::path home = fs::canonical(temporary.path());
    std::vector<RemoteFileVolume> volumes;
    std::optional<std::string> rootName;
    std::set<fs::path> unreadable;
    lumorra::testing::ManualClock clock;
    std::optional<RemoteLocalFileSystem> service_;
};

TEST(RemoteFilePageRuleTest, EstimateAndCut) {
    EXPECT_EQ(RemoteFilePageRule::estimatedLength(""), 2);
    EXPECT_EQ(RemoteFilePageRule::estimatedLength("\"/\\\x01\x1f a\xc3\xa9"), 2 + 2 + 2 + 2 + 6 + 6 + 1 + 1 + 2);
    RemoteFileEntry withTarget{"ab", true, 0, 0, RemoteFileRootKind::volume(), "/x"};
    EXPECT_EQ(RemoteFilePageRule::entryCost(withTarget), 96 + 4 + 5);
    EXPECT_EQ(RemoteFilePageRule::itemCost(RemoteFileScanItem{{"a", "bc"}, false, 0, 0}), 64 + 3 + 3 + 4 + 3);

    // Names sized so that two entries cost exactly the budget, and one alone more than all of it.
    const std::int64_t half = 153'600 / 2;
    const std::vector<RemoteFileEntry> entries{
        {std::string(static_cast<std::size_t>(half - 98), 'a')},
        {std::string(static_cast<std::size_t>(half - 98), 'b')},
        {"c"},
        {std::string(200'000, 'd')},
        {"e"},
    };
    const auto cut = [&](std::int64_t offset) {
        return RemoteFilePageRule::cut(std::span<const RemoteFileEntry>(entries), offset, RemoteFilePageRule::entryCost).size();
    };
    EXPECT_EQ(cut(0), 2u);
    EXPECT_EQ(cut(2), 1u);  // "c" and the giant do not fit together
    EXPECT_EQ(cut(3), 1u);  // the giant alone
    EXPECT_EQ(cut(4), 1u);
    EXPECT_EQ(cut(5), 0u);
}

TEST_F(RemoteLocalFileSystemListingTest, PagesOfAThousand) {
    const std::string folder = folderOf(1000).string();
    RemoteLocalFileSystem& files = service();
    EXPECT_EQ(thrownCode([&] { files.list(folder, -1); }), "protocol");
    std::vector<std::pair<std::size_t, std::optional<std::int64_t>>> seen;
    std::optional<std::int64_t> offset = 0;
    Names all;
    while (offset) {
        const RemoteFilePage page = files.list(folder, *offset);
        EXPECT_EQ(page.total, 1000);
        EXPECT_EQ(page.path, folder);
        EXPECT_EQ(page.offset, *offset);
        seen.emplace_back(page.entries.size(), page.nextOffset());
        for (const RemoteFileEntry& entry : page.entries) all.push_back(entry.name);
        offset = page.nextOffset();
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::optional<std::int64_t>>>{
                        {400, 400}, {400, 800}, {200, std::nullopt}}));
    EXPECT_EQ(all.front(), "f100000");
    EXPECT_EQ(all.back(), "f100999");
    const RemoteFilePage past = files.list(folder, 1000);
    EXPECT_TRUE(past.entries.empty());
    EXPECT_EQ(past.total, 1000);
    EXPECT_EQ(past.nextOffset(), std::nullopt);
}

TEST_F(RemoteLocalFileSystemListingTest, Escapes) {
    fs::create_directories(home / ".ssh");
    fs::create_directory_symlink(home / ".ssh", home / "Downloads" / "keys");
    RemoteLocalFileSystem& files = service();
    const struct {
        std::string path;
        std::string code;
    } cases[] = {
        {(home / ".ssh").string(), "forbidden"},
        {"/proc", "forbidden"},
        {(home / "Downloads" / "keys").string(), "forbidden"},
        {"/x/../y", "forbidden"},
        {"a/b", "invalid_name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownCode([&] { files.list(c.path, 0); }), c.code) << c.path;
        EXPECT_EQ(thrownCode([&] { files.scan(c.path, 0); }), c.code) << c.path;
    }
    EXPECT_EQ(thrownCode([&] { files.list((home / "Missing").string(), 0); }), "not_found");
    write(home / "Documents" / "file");
    EXPECT_EQ(thrownCode([&] { files.list((home / "Documents" / "file").string(), 0); }), "not_found");
}

TEST_F(RemoteLocalFileSystemListingTest, Entries) {
    const fs::path folder = home / "Documents";
    fs::create_directories(home / ".ssh");
    for (const char* name : {"file10", "file2", "a", ".hidden", "File3"}) write(folder / name, "12");
    fs::create_directories(folder / "B");
    fs::create_directories(folder / ".dotdir");
    fs::create_directory_symlink(home / "Pictures", folder / "pics");
    fs::create_symlink(folder / "file2", folder / "two");
    fs::create_symlink(home / "gone", folder / "broken");
    fs::create_directory_symlink(home / ".ssh", folder / "keys");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::vector<RemoteFileEntry> entries = service().list(folder.string(), 0).entries;
    EXPECT_EQ(namesOf(entries), (Names{"B", "pics", "a", "file2", "File3", "file10", "two"}));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(entries[1].size, 0u);
    EXPECT_EQ(entries[1].modifiedMs, RemoteLocalFileSystem::modifiedMs(home / "Pictures"));
    EXPECT_FALSE(entries[6].isDirectory);
    EXPECT_EQ(entries[6].size, 2u);
    EXPECT_FALSE(entries[6].kind);
    EXPECT_FALSE(entries[6].target);
}

TEST_F(RemoteLocalFileSystemListingTest, SecondPagesComeFromTheCacheForThirtySeconds) {
    const fs::path folder = folderOf(401);
    const std::string path = folder.string();
    RemoteLocalFileSystem& files = service();
    EXPECT_EQ(files.list(path, 0).total, 401);
    write(folder / "zzz");
    EXPECT_EQ(files.list(path, 400).total, 401);
    EXPECT_EQ(files.list(path + "/", 400).total, 402);  // another path text
    EXPECT_EQ(files.list(path, 400).total, 402);        // which replaced the cache
    write(folder / "zzz2");
    clock.advance(seconds(29));
    EXPECT_EQ(files.list(path, 400).total, 402);
    clock.advance(seconds(1));
    EXPECT_EQ(files.list(path, 400).total, 403);
    write(folder / "zzz3");
    EXPECT_EQ(files.list(path, 0).total, 404);
}

TEST_F(RemoteLocalFileSystemListingTest, ChangesThroughTheServiceEmptyBothCaches) {
    const fs::path folder = folderOf(401);
    const std::string path = folder.string();
    RemoteLocalFileSystem& files = service();
    write(folder / "victim");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"mkdir", [&] { files.makeDirectory(path, "made"); }},
        {"rename", [&] { files.rename(path, "victim", "renamed"); }},
        {"receive", [&] { files.receiveDirectory(path, {"sub", "f"}); }},
        {"failed delete", [&] { EXPECT_NE(thrownCode([&] { files.remove({path + "/none"}); }), ""); }},
        {"delete", [&] { files.remove({path + "/renamed"}); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const std::int64_t before = files.list(path, 0).total;
        const std::int64_t scanned = files.scan(path, 0).total;
        // Two, so that a change that also removes one still changes the count.
        write(folder / ("new-" + std::string(c.name)));
        write(folder / ("new2-" + std::string(c.name)));
        c.change();
        EXPECT_NE(files.list(path, 400).total, before);
        EXPECT_NE(files.scan(path, 400).total, scanned);
    }
}

TEST_F(RemoteLocalFileSystemListingTest, VirtualTopLevel) {
    fs::create_directories(home / "mnt" / "Data");
    fs::create_directories(home / "mnt" / "ReadOnly");
    fs::create_directories(home / "mnt" / "Slash");
    fs::create_directory_symlink(home / "mnt" / "Data", home / "mnt" / "DataAgain");
    volumes = {
        {home / "mnt" / "Data", "Data", false},
        {home / "mnt" / "ReadOnly", "RO", true},
        {"/System/Volumes/Data", "Data", false},
        {"/", "Root", false},
        {home / "mnt" / "DataAgain", "Again", false},
        {home / "Desktop", "Desk", false},
        {home / "mnt" / "Slash", "a/b", false},
        {home / "mnt" / "Missing", "Missing", false},
    };
    RemoteLocalFileSystem& files = service();
    const RemoteFilePage page = files.list("", 0);
    EXPECT_EQ(namesOf(page.entries), (Names{"Desktop", "Downloads", "Documents", "Pictures", "Movies", "Macintosh HD",
                                            "Data", "a_b"}));
    EXPECT_EQ(page.total, 8);
    ASSERT_EQ(page.entries.size(), 8u);
    EXPECT_EQ(page.entries[0].kind, RemoteFileRootKind::desktop());
    EXPECT_EQ(page.entries[4].kind, RemoteFileRootKind::movies());
    EXPECT_EQ(page.entries[5].kind, RemoteFileRootKind::volume());
    EXPECT_EQ(page.entries[5].target, "/");
    EXPECT_EQ(page.entries[6].target, (home / "mnt" / "Data").string());
    EXPECT_TRUE(page.entries[6].isDirectory);
    EXPECT_EQ(files.rootTargets().size(), 8u);
    EXPECT_EQ(files.list("", 6).entries.size(), 2u);
    EXPECT_EQ(files.list("", 6).offset, 6);
    EXPECT_TRUE(files.list("", 9).entries.empty());

    rootName = "";
    EXPECT_EQ(files.list("", 5).entries.front().name, "Macintosh HD");
    rootName = "System";
    EXPECT_EQ(files.list("", 5).entries.front().name, "System");
}

TEST_F(RemoteLocalFileSystemListingTest, VirtualTopLevelIsOnePage) {
    volumes.clear();
    for (int i = 0; i < 450; ++i) {
        const fs::path mount = home / "mnt" / std::to_string(i);
        fs::create_directories(mount);
        volumes.push_back({mount, "V" + std::to_string(i), false});
    }
    const RemoteFilePage page = service().list("", 0);
    EXPECT_EQ(page.entries.size(), 456u);
    EXPECT_EQ(page.total, 456);
    EXPECT_EQ(page.nextOffset(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
