/*
 * Checks how RemoteLocalFileSystem::scan turns a path into a flat list of items: what it leaves
 * out, how it names the top, how deep it goes and how it hands out pages. Each test builds a tree
 * under a temporary home and calls service(), which constructs the object on first use and then
 * returns the same one, so successive pages in a test come from one instance. `unreadable` is
 * handed over at that first call, so tests fill it beforehand, while `rootName` is read through a
 * lambda and may change later.
 */
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/files/FixedFileAccess.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using protocol::testing::thrownCode;
using Rel = std::vector<std::string>;

// The parent folder must already exist, because ofstream creates only the file. Existing content
// is replaced, and the default text gives a one-byte file.
void write(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Keeps the scan's order and any repeats, so it suits checks on order.
std::vector<Rel> relsOf(const std::vector<RemoteFileScanItem>& items) {
    std::vector<Rel> rels;
    for (const RemoteFileScanItem& item : items) rels.push_back(item.rel);
    return rels;
}

// Drops order and repeats: a comparison through this set shows which items were found, not how
// often or in which sequence.
std::set<Rel> relSet(const std::vector<RemoteFileScanItem>& items) {
    const std::vector<Rel> rels = relsOf(items);
    return {rels.begin(), rels.end()};
}

class RemoteLocalFileSystemScanTest : public ::testing::Test {
protected:
    RemoteLocalFileSystem& service() {
        if (!service_) {
            RemoteLocalFileSystem::Services services;
            services.clock = &clock;
            services.access = std::make_shared<lumorra::testing::FixedFileAccess>(unreadable);
            services.ownBundle = [] { return std::optional<fs::path>(); };
            service_.emplace(
                platform::PlatformPaths(home, temporary.sharedRoot(), temporary.temporaryRoot()),
                [this] { return home / "Downloads" / "Lumorra"; }, [] { return std::vector<RemoteFileVolume>(); },
                [this] { return rootName; }, 2.0, std::move(services));
        }
        return *service_;
    }

    // Returns only the page at offset 0. Pages hold 400 items, so a test that expects the whole
    // tree here has to stay within that number.
    std::vector<RemoteFileScanItem> scanAll(const fs::path& path) { return service().scan(path.string(), 0).items; }

    lumorra::testing::TemporaryHome temporary;
    // Canonical, so that a link in the temporary path cannot make expected and resolved paths
    // differ. It reads `temporary`, which therefore has to be declared first.
    fs::path home = fs::canonical(temporary.path());
    std::optional<std::string> rootName;
    std::set<fs::path> unreadable;
    lumorra::testing::ManualClock clock;
    // Declared last so that it is destroyed first: it was given a pointer to `clock` and lambdas
    // that read the other members.
    std::optional<RemoteLocalFileSystem> service_;
};

TEST_F(RemoteLocalFileSystemScanTest, SingleFile) {
    write(home / "report.pdf", "12345");
    write(home / "secret.pdf");
    unreadable.insert(home / "secret.pdf");
    const std::vector<RemoteFileScanItem> items = scanAll(home / "report.pdf");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (RemoteFileScanItem{{"report.pdf"}, false, 5, RemoteLocalFileSystem::modifiedMs(home / "report.pdf")}));
    EXPECT_EQ(thrownCode([&] { scanAll(home / "secret.pdf"); }), "permission_denied");
    EXPECT_EQ(thrownCode([&] { scanAll(home / "none"); }), "not_found");
}

TEST_F(RemoteLocalFileSystemScanTest, FolderTree) {
    const fs::path top = home / "Project";
    fs::create_directories(top / "Example.app" / "Contents");
    write(top / "Example.app" / "Contents" / "Info.plist");
    write(top / ".hidden", "abc");
    // This name, with an identifier and the .part ending, is left out of the scan, while
    // .lumorra-notes.txt is listed: the shared prefix alone does not hide a file.
    write(top / ".lumorra-0A1B2C3D-0000-0000-0000-000000000000.part");
    write(top / ".lumorra-notes.txt");
    fs::create_directories(home / "Elsewhere");
    write(home / "Elsewhere" / "outside.txt");
    // Links below the top are neither listed nor followed, whether they lead to a folder or a
    // file, so outside.txt must not turn up either.
    fs::create_directory_symlink(home / "Elsewhere", top / "folder-link");
    fs::create_symlink(top / ".hidden", top / "file-link");
    const std::vector<RemoteFileScanItem> items = scanAll(top);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), (RemoteFileScanItem{{"Project"}, true, 0, RemoteLocalFileSystem::modifiedMs(top)}));
    EXPECT_EQ(relSet(items), (std::set<Rel>{{"Project"},
                                            {"Project", "Example.app"},
                                            {"Project", "Example.app", "Contents"},
                                            {"Project", "Example.app", "Contents", "Info.plist"},
                                            {"Project", ".hidden"},
                                            {"Project", ".lumorra-notes.txt"}}));
    // A folder comes before its contents.
    const std::vector<Rel> order = relsOf(items);
    // A missing rel would give the list's length instead of an index; the set comparison above has
    // already shown that both rels are present.
    const auto at = [&](const Rel& rel) { return std::find(order.begin(), order.end(), rel) - order.begin(); };
    EXPECT_LT(at({"Project", "Example.app"}), at({"Project", "Example.app", "Contents"}));
    for (const RemoteFileScanItem& item : items) {
        if (item.rel == Rel{"Project", ".hidden"}) {
            EXPECT_EQ(item.size, 3u);
        }
    }
}

TEST_F(RemoteLocalFileSystemScanTest, ALinkAtTheTopIsFollowedUnderItsOwnName) {
    fs::create_directories(home / "Real" / "sub");
    write(home / "Real" / "sub" / "f");
    fs::create_directory_symlink(home / "Real", home / "Shortcut");
    // The rels begin with the link's name, not with "Real". Each folder has a single child, so the
    // exact order can be compared.
    EXPECT_EQ(relsOf(scanAll(home / "Shortcut")),
              (std::vector<Rel>{{"Shortcut"}, {"Shortcut", "sub"}, {"Shortcut", "sub", "f"}}));
}

TEST_F(RemoteLocalFileSystemScanTest, DepthLimit) {
    fs::path deep = home / "top";
    for (int level = 1; level <= 62; ++level) deep /= "d";  // 63 names with the top's own
    fs::create_directories(deep / "d" / "d");               // 64, then 65
    write(deep / "f");                                      // 64 names
    write(deep / "d" / "d" / "g");                          // 66
    const std::vector<RemoteFileScanItem> items = scanAll(home / "top");
    EXPECT_EQ(items.size(), 65u);  // the top, 62 folders, the file and the folder at 64
    // The count alone does not show where the cut falls. A longest rel of 64 names shows that
    // items at the limit are kept and those with 65 or 66 are dropped.
    std::size_t longest = 0;
    for (const RemoteFileScanItem& item : items) longest = std::max(longest, item.rel.size());
    EXPECT_EQ(longest, 64u);
}

TEST_F(RemoteLocalFileSystemScanTest, ProtectedFoldersAreNotEntered) {
    fs::create_directories(home / "Library" / "Keychains" / "inner");
    write(home / "Library" / "Keychains" / "login.db");
    fs::create_directories(home / "Library" / "Preferences");
    // Keychains itself is missing from the result, not just its contents, and meeting it does not
    // fail the scan: its sibling is still listed.
    EXPECT_EQ(relSet(scanAll(home / "Library")),
              (std::set<Rel>{{"Library"}, {"Library", "Preferences"}}));
}

TEST_F(RemoteLocalFileSystemScanTest, TopNames) {
    RemoteLocalFileSystem& files = service();
    EXPECT_EQ(thrownCode([&] { files.scan("/", -1); }), "protocol");
    EXPECT_EQ(thrownCode([&] { files.scan("", 0); }), "forbidden");
    // Takes effect although the object already exists. An empty name cannot serve as the first
    // name of a rel, so the scan of "/" is refused.
    rootName = "";
    EXPECT_EQ(thrownCode([&] { files.scan("/", 0); }), "invalid_name");
    // The fallback is used only when no name is available. An empty name is passed through
    // unchanged, which leaves it to scan to refuse it.
    EXPECT_EQ(RemoteLocalFileSystem::scanTopName("/", [] { return std::optional<std::string>(); }), "Macintosh HD");
    EXPECT_EQ(RemoteLocalFileSystem::scanTopName("/", [] { return std::optional<std::string>("Disk"); }), "Disk");
    EXPECT_EQ(RemoteLocalFileSystem::scanTopName("/", [] { return std::optional<std::string>(""); }), "");
    // Below the root the last path component is the name, with the trailing slash ignored and the
    // volume's name unused.
    EXPECT_EQ(RemoteLocalFileSystem::scanTopName("/a/b/", [] { return std::optional<std::string>("Disk"); }), "b");
}

TEST_F(RemoteLocalFileSystemScanTest, PagesFromTheCache) {
    const fs::path top = home / "Many";
    fs::create_directories(top);
    // 899 files and the folder itself make 900 items, handed out as 400, 400 and 100.
    for (int i = 0; i < 899; ++i) write(top / ("f" + std::to_string(i)));
    RemoteLocalFileSystem& files = service();
    const RemoteFileScanPage first = files.scan(top.string(), 0);
    EXPECT_EQ(first.items.size(), 400u);
    EXPECT_EQ(first.total, 900);
    EXPECT_EQ(first.nextOffset(), 400);
    // Added between two pages: the total stays 900 at offsets 400 and 800, because those pages
    // come from the list built at offset 0. Otherwise items could shift between pages.
    write(top / "late");
    const RemoteFileScanPage second = files.scan(top.string(), 400);
    EXPECT_EQ(second.items.size(), 400u);
    EXPECT_EQ(second.total, 900);
    const RemoteFileScanPage third = files.scan(top.string(), 800);
    EXPECT_EQ(third.items.size(), 100u);
    EXPECT_EQ(third.nextOffset(), std::nullopt);
    // Offset 0 scans afresh, so the late file now counts: 900 + 1.
    EXPECT_EQ(files.scan(top.string(), 0).total, 901);
}

}  // namespace
}  // namespace lumorra::protocol
