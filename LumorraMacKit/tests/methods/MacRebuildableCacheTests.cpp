/*
 * Tests the on-disk cache of rebuildable files and the storage inventory that measures it along
 * with other folders. Tests lay out files with chosen sizes and times, run prune, clear or usage,
 * and then look at what is left on disk. Entries are regular files in a category folder, named
 * with 64 characters and ".cache"; other things found there must be neither counted nor deleted.
 * All times derive from one fixed moment per test, so age limits can be checked to the second.
 */
#include "LumorraMacKit/methods/MacRebuildableCache.h"
#include "LumorraMacKit/methods/MacStorageInventory.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Category = MacRebuildableCache::Category;
using std::chrono::days;
using std::chrono::minutes;

constexpr std::int64_t MiB = 1 << 20;

// The members depend on their order: root is built from home, so home has to be declared first.
class MacRebuildableCacheTest : public ::testing::Test {
protected:
    // A file of `size` bytes last touched at `when`.
    static fs::path makeFile(const fs::path& path, std::int64_t size, core::WallPoint when) {
        fs::create_directories(path.parent_path());
        // Creates an empty file and then stretches it, which gives large sizes without writing
        // their content.
        std::ofstream(path).close();
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        // Splits the time into whole seconds and the nanoseconds left over: 1.5 s after the epoch
        // becomes 1 and 500000000.
        const auto since = when.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec stamp{seconds.count(),
                             static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
        const timespec times[2] = {stamp, stamp};
        // The stamp comes last, because creating and resizing the file set its times to the
        // present.
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    // Repeats one letter 64 times for a valid name, so letters also decide how paths sort.
    fs::path entry(Category category, char letter, std::int64_t size, core::WallPoint when) const {
        return makeFile(root / MacRebuildableCache::name(category) / (std::string(64, letter) + ".cache"), size, when);
    }

    lumorra::testing::TemporaryHome home;
    fs::path root = MacRebuildableCache::defaultRoot(home.path() / "Library" / "Caches");
    core::WallPoint now = std::chrono::system_clock::now();
};

TEST_F(MacRebuildableCacheTest, PruneKeepsTheNewestWithinEveryLimit) {
    // Only paper gets its own limits; audio keeps the default ones.
    MacRebuildableCache cache(root, {{Category::paper, {4 * MiB, 4 * MiB, days(30)}}});
    const fs::path newest = entry(Category::paper, 'a', 2 * MiB, now - days(1));
    const fs::path middle = entry(Category::paper, 'b', 2 * MiB, now - days(2));
    const fs::path oldest = entry(Category::paper, 'c', 2 * MiB, now - days(3));
    const fs::path large = entry(Category::paper, 'd', 5 * MiB, now - minutes(1));  // over the item limit
    const fs::path future = entry(Category::audio, 'e', MiB, now + days(1));      // dated ahead counts as young
    const fs::path stale = entry(Category::audio, 'f', MiB, now - days(8));       // over seven days

    // Paper holds 11 MiB against a budget of 4. The 5 MiB file goes for its own size and must not
    // use up budget, or the newest files would go too. Then a and b fill the 4 MiB exactly, and c
    // would make it 6.
    cache.prune(now);
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(middle));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_FALSE(fs::exists(large));
    EXPECT_TRUE(fs::exists(future));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(cache.usage(), (MacRebuildableCache::Usage{4 * MiB, MiB}));
}

TEST_F(MacRebuildableCacheTest, CreatesMissingFoldersOwnerOnly) {
    // Under the usual umask every missing level, the intermediate ones included, is made 0700.
    const mode_t previous = ::umask(022);
    MacRebuildableCache cache(root);
    EXPECT_EQ(cache.usage(), (MacRebuildableCache::Usage{0, 0}));
    ::umask(previous);
    // The folders above the root count too, since the temporary home starts without them.
    for (const fs::path& folder : {home.path() / "Library", home.path() / "Library" / "Caches", root.parent_path(),
                                   root, root / "paper", root / "audio"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
}

TEST_F(MacRebuildableCacheTest, LimitsHoldAtTheirEdges) {
    const auto paper = MacRebuildableCache::defaultLimit(Category::paper);
    const struct {
        const char* what;
        std::int64_t size;
        std::chrono::seconds age;
        bool kept;
    } cases[] = {
        {"exactly the age limit", 1, paper.age, true},
        {"a second older", 1, paper.age + std::chrono::seconds(1), false},
        {"exactly the item limit", paper.itemBytes, std::chrono::seconds(0), true},
        {"a byte over the item limit", paper.itemBytes + 1, std::chrono::seconds(0), false},
    };
    // Each case runs with its file alone in the cache, so the total budget can't decide the
    // result.
    for (const auto& c : cases) {
        MacRebuildableCache cache(root);
        const fs::path path = entry(Category::paper, 'a', c.size, now - c.age);
        cache.prune(now);
        EXPECT_EQ(fs::exists(path), c.kept) << c.what;
        fs::remove(path);
    }

    // Entries filling the budget exactly are all kept.
    MacRebuildableCache cache(root);
    std::vector<fs::path> full;
    // The quotient is the number of full-size entries the budget can hold, one letter for each.
    for (char letter = 'a'; letter < 'a' + paper.bytes / paper.itemBytes; ++letter)
        full.push_back(entry(Category::paper, letter, paper.itemBytes, now - days(1)));
    cache.prune(now);
    for (const fs::path& path : full) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(MacRebuildableCacheTest, EqualTimesKeepThePathThatSortsFirst) {
    MacRebuildableCache cache(root, {{Category::paper, {4 * MiB, 4 * MiB, days(30)}}});
    // Two files of 3 MiB can't share a budget of 4, and their times are equal, so the path alone
    // decides which stays.
    const fs::path first = entry(Category::paper, 'a', 3 * MiB, now - days(1));
    const fs::path second = entry(Category::paper, 'b', 3 * MiB, now - days(1));
    cache.prune(now);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(MacRebuildableCacheTest, NamesCountCharactersAndLinksAreNeverEntries) {
    MacRebuildableCache cache(root);
    // 64 characters of two bytes each: an entry. 64 bytes of 32 characters: not one.
    std::string wide;
    // These two bytes are one character in UTF-8. The long name has 128 bytes and the short one
    // 64, so a check that counted bytes would get both wrong.
    for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";
    std::string narrow;
    for (int i = 0; i < 32; ++i) narrow += "\xC3\xA9";
    const fs::path accented = makeFile(root / "paper" / (wide + ".cache"), 10, now);
    const fs::path halfWide = makeFile(root / "paper" / (narrow + ".cache"), 20, now);
    // A link with an entry's name to a large file: not counted, not pruned, not cleared, its target untouched.
    const fs::path target = makeFile(home.path() / "elsewhere" / "big", 8 * MiB, now);
    const fs::path link = root / "paper" / (std::string(64, 'l') + ".cache");
    fs::create_symlink(target, link);

    // The 10 bytes are the accented entry alone; the short name's 20 and the link's 8 MiB are left
    // out.
    EXPECT_EQ(cache.usage(), (MacRebuildableCache::Usage{10, 0}));
    cache.prune(now);
    EXPECT_TRUE(fs::is_symlink(link));
    cache.clear();
    EXPECT_FALSE(fs::exists(accented));
    EXPECT_TRUE(fs::exists(halfWide));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(target), static_cast<std::uintmax_t>(8 * MiB));
}

TEST_F(MacRebuildableCacheTest, AFailedClearHasStillAdvancedTheEpoch) {
    // The test relies on a permission error, which root would not get.
    if (::geteuid() == 0) GTEST_SKIP() << "root removes files from a read-only folder";
    MacRebuildableCache cache(root);
    entry(Category::paper, 'a', 1, now);
    const fs::path audio = entry(Category::audio, 'b', 1, now);
    // Reading and entering the folder still work, so the entry is found, but removing it needs
    // write permission on the folder.
    fs::permissions(root / "paper", fs::perms::owner_read | fs::perms::owner_exec);
    const std::uint64_t epoch = cache.epoch();
    EXPECT_THROW(cache.clear(), core::FileError);
    // Write permission is given back before the checks, so the temporary home can be removed
    // afterwards.
    fs::permissions(root / "paper", fs::perms::owner_all);
    EXPECT_EQ(cache.epoch(), epoch + 1);
    // The failure in the paper folder ended the clear before the audio entry was deleted.
    EXPECT_TRUE(fs::exists(audio));
}

TEST_F(MacRebuildableCacheTest, ClearDeletesOnlyEntries) {
    MacRebuildableCache cache(root);
    const fs::path paper = entry(Category::paper, 'a', 10, now);
    const fs::path audio = entry(Category::audio, 'b', 20, now);
    // Three near misses: an unrelated name, a name one character short, and a folder with a
    // perfect entry name.
    const fs::path notes = makeFile(root / "paper" / "notes.txt", 30, now);
    const fs::path shortName = makeFile(root / "paper" / (std::string(63, 'c') + ".cache"), 40, now);
    const fs::path folder = root / "audio" / (std::string(64, 'd') + ".cache");
    fs::create_directories(folder);
    EXPECT_EQ(cache.usage(), (MacRebuildableCache::Usage{10, 20}));

    const std::uint64_t epoch = cache.epoch();
    cache.clear();
    EXPECT_EQ(cache.epoch(), epoch + 1);
    EXPECT_FALSE(fs::exists(paper));
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(shortName));
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(cache.usage(), (MacRebuildableCache::Usage{0, 0}));
}

TEST_F(MacRebuildableCacheTest, AFileInPlaceOfACategoryFolderFailsEveryOperation) {
    MacRebuildableCache cache(root);
    // Takes the path where the audio folder belongs, so the cache can't use it as a folder.
    makeFile(root / "audio", 1, now);
    EXPECT_THROW(cache.usage(), core::FileError);
    EXPECT_THROW(cache.clear(), core::FileError);
    EXPECT_THROW(cache.prune(now), core::FileError);
    EXPECT_THROW(MacStorageInventory::read(cache, home.path(), now), core::FileError);
    // The file is left as it was, not replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(root / "audio"));
}

TEST_F(MacRebuildableCacheTest, InventoryMeasuresEachGroupWithoutFollowingLinks) {
    MacRebuildableCache cache(root);
    entry(Category::paper, 'a', 5 * MiB, now);  // pruned before measuring
    entry(Category::audio, 'b', 7, now);
    const fs::path harness = home.path() / ".lumorra" / "computer-harness";
    const fs::path support = home.path() / "Library" / "Application Support" / "Lumorra";
    // Each file's size is a different power of two, so a wrong total shows which file was missed
    // or put in the wrong group.
    makeFile(harness / "qvt" / "a", 1, now);
    makeFile(harness / "sessions" / "deep" / "b", 2, now);
    makeFile(harness / "runtime" / "c", 4, now);
    makeFile(support / "AgentBridge" / "versions" / "1" / "d", 8, now);
    makeFile(support / "AgentBridge-Debug" / "versions" / "e", 16, now);
    makeFile(home.path() / ".lumorra" / "logs" / "f", 32, now);
    makeFile(support / "AgentBridge" / "logs" / "g", 64, now);
    // Links are never followed: neither a linked folder nor a link inside a measured one counts.
    makeFile(home.path() / "big" / "h", 1000, now);
    // The 1000 bytes behind the links are more than all the small files together, so following any
    // link would stand out.
    fs::create_directory_symlink(home.path() / "big", harness / "accounts");
    fs::create_directory_symlink(home.path() / "big", harness / "qvt" / "more");
    fs::create_symlink(home.path() / "big" / "h", harness / "qvt" / "file");

    const MacStorageInventory inventory = MacStorageInventory::read(cache, home.path(), now);
    // The paper entry is gone, leaving 0 and 7 for the cache. Then 1 + 2 = 3 for qvt and sessions,
    // 4 + 8 + 16 = 28 for the runtime and both sets of versions, and 32 + 64 = 96 for the logs.
    EXPECT_EQ(inventory, (MacStorageInventory{{0, 7}, 3, 28, 96}));
    // A folder that doesn't exist measures zero and is not an error.
    EXPECT_EQ(MacStorageInventory::size(home.path() / "missing"), 0);
}

}  // namespace
}  // namespace lumorra::mackit
